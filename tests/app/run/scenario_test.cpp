/*
 * Exercises the path from scenario JSON to a RunPlan: parseScenario checks the text and records
 * where each value sits, parseSetting and applySetting overlay command-line settings, and
 * buildRunPlan resolves blocks, plug-ins under QEL_PLUGIN_DIR, wiring and units. Most tests start
 * from defaultScenario, edit its JSON through withChange, and check the message of the thrown
 * Error. Some tests pin only the start of a message (rfind at 0), others a substring, and the
 * settings test the whole text. Each case builds from a fresh copy, so edits never carry over
 * between cases.
 */
#include "app/run/run_plan.h"
#include "app/run/scenario.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "test_files.h"

namespace qelsim::run {
namespace {

using Json = nlohmann::ordered_json;

// Copies the default scenario and edits its JSON document before any plan is built, so each table
// case starts clean.
Scenario withChange(const std::function<void(Json&)>& change) {
    Scenario scenario = defaultScenario();
    change(scenario.document);
    return scenario;
}

// Returns the message of the Error that buildRunPlan throws, or an empty string when the plan
// builds. Only Error is caught, so any other exception escapes and fails the test.
std::string planError(const Scenario& scenario, const RunOverrides& overrides = {}) {
    try {
        buildRunPlan(scenario, QEL_PLUGIN_DIR, overrides);
    } catch (const Error& error) {
        return error.what();
    }
    // An accepted scenario yields "", which then fails the caller's prefix and substring checks.
    return "";
}

TEST(Scenario, DefaultScenarioBuildsAPlan) {
    const RunPlan plan = buildRunPlan(defaultScenario(), QEL_PLUGIN_DIR, {});
    EXPECT_EQ(plan.name, "dq_position_loop");
    EXPECT_EQ(plan.model.blocks.front().plugin, std::filesystem::path(QEL_PLUGIN_DIR) / "Qel_Lib_motor_dq_sub_msp.mexa64");
    EXPECT_EQ(plan.model.blocks.front().arguments.size(), 17u);
    // One argument of the motor block is a 120-number table, the length the "short table" case
    // below insists on.
    EXPECT_EQ(plan.model.blocks.front().arguments[11].size(), 120u);
    // 50000 steps; with the 1e-5 s step implied by the override test, that is a stop time of 0.5.
    EXPECT_EQ(plan.stopStep, 50000);
    EXPECT_EQ(plan.model.logEvery, 10);
    EXPECT_EQ(plan.model.solver, qelengine::Solver::ode4);
    ASSERT_EQ(plan.analysis.size(), 1u);
}

TEST(Scenario, OverridesReplaceStopTimeAndSolver) {
    RunOverrides overrides;
    overrides.stopTime = 0.02;
    overrides.solver = "ode1";
    const RunPlan plan = buildRunPlan(defaultScenario(), QEL_PLUGIN_DIR, overrides);
    // 0.02 / 2000 gives a step of 1e-5, which is why a logInterval of 1.5e-5 is later refused as
    // not a whole number of steps.
    EXPECT_EQ(plan.stopStep, 2000);
    EXPECT_EQ(plan.model.solver, qelengine::Solver::ode1);
}

TEST(Scenario, MalformedJsonNamesLineAndColumn) {
    try {
        parseScenario("{\n  \"name\": \"x\",\n  \"stopTime\": ,\n}", "broken.json", ".");
        FAIL() << "accepted";
    } catch (const Error& error) {
        // A starts-with check: file, line, column and kind are pinned, but not the library's
        // wording after them.
        EXPECT_EQ(std::string(error.what()).rfind("broken.json:3:15: malformed JSON: ", 0), 0u) << error.what();
    }
}

// Text the JSON library alone would let through, or would fail on without a place.
TEST(Scenario, BadTextIsRefusedWithFileAndLine) {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const struct {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"nested 200000 deep", deep, "s.json:1: nested deeper than 64 levels"},
        {"nested in an object", "{\n \"a\":\n" + std::string(70, '[') + std::string(70, ']') + "}", "s.json:3: nested deeper than 64 levels"},
        {"duplicate key", "{\n  \"stopTime\": 1,\n  \"name\": \"x\",\n  \"stopTime\": 2\n}",
         "s.json:4: stopTime: duplicate key (first at line 2)"},
        {"duplicate key deeper", "{\"blocks\": {\n \"m\": {},\n \"m\": {}}}", "s.json:3: blocks.m: duplicate key (first at line 2)"},
        {"number out of range", "{\n  \"stopTime\":\n    1e400\n}", "s.json:3: number out of range: 1e400"},
        {"negative number out of range", "{\"x\": [1,\n -2e999]}", "s.json:2: number out of range: -2e999"},
        {"malformed", "{\n  \"name\": \"x\",,\n}", "s.json:2:15: malformed JSON: "},
        {"not an object", "[1, 2]", "s.json: the scenario must be a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parseScenario(c.text, "s.json", ".");
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
}

TEST(Scenario, EveryValueKnowsItsLineAndSettingsTheirOption) {
    Scenario scenario = parseScenario(
        "{\n  \"stopTime\": 0.1,\n  \"blocks\": {\n    \"ref\": {\"type\": \"step\",\n      \"time\": 1, \"final\": 2},\n"
        "    \"gain\": {\"type\": \"gain\", \"gain\": [\n 1,\n 2]}\n  },\n  \"log\": [\"a\",\n   \"b\"]\n}\n",
        "s.json", ".");
    EXPECT_EQ(scenario.placeOf("stopTime"), "s.json:2");
    EXPECT_EQ(scenario.placeOf("blocks.ref.final"), "s.json:5");
    EXPECT_EQ(scenario.placeOf("blocks.gain.gain[1]"), "s.json:8");
    EXPECT_EQ(scenario.placeOf("log[1]"), "s.json:11");
    EXPECT_EQ(scenario.placeOf("blocks.ref.initial"), "s.json:4");   // missing: where its block is
    // A key absent at the top level has no line, so only the file name is given.
    EXPECT_EQ(scenario.placeOf("solver"), "s.json");
    applySetting(scenario, parseSetting("gain.gain=3"));
    // A setting replaces the value's place with its own text, and the elements under it report the
    // same place.
    EXPECT_EQ(scenario.placeOf("blocks.gain.gain"), "--set gain.gain=3");
    EXPECT_EQ(scenario.placeOf("blocks.gain.gain[1]"), "--set gain.gain=3");
    // Sibling keys of a changed value keep their file lines.
    EXPECT_EQ(scenario.placeOf("blocks.gain.type"), "s.json:6");
}

TEST(Scenario, BadItemsAreNamedWithTheirPlace) {
    const struct {
        const char* name;
        std::function<void(Json&)> change;
        const char* message;
    } cases[] = {
        {"unknown model", [](Json& d) { d["blocks"]["motor"]["model"] = "Qel_Lib_none"; },
         "blocks.motor.model: unknown model 'Qel_Lib_none'"},
        {"unknown argument", [](Json& d) { d["blocks"]["motor"]["arguments"]["inertiaa"] = 1; },
         "motor.inertiaa: unknown argument of Qel_Lib_motor_dq_sub; did you mean inertia?"},
        {"out of range", [](Json& d) { d["blocks"]["motor"]["arguments"]["polePairs"] = 0; }, "motor.polePairs = 0: must be > 0"},
        {"short table", [](Json& d) { d["blocks"]["motor"]["arguments"]["angleErrorTable"].erase(0); },
         "motor.angleErrorTable = 119 values: must have 120 values"},
        {"array for a scalar", [](Json& d) { d["blocks"]["motor"]["arguments"]["inertia"] = Json::array({1, 2}); },
         "motor.inertia = [1,2]: must be one number, not an array"},
        {"text for a number", [](Json& d) { d["blocks"]["controller"]["arguments"]["speedGain"] = "fast"; },
         "controller.speedGain = \"fast\": must be a number"},
        {"unknown block", [](Json& d) { d["connections"][0]["from"] = "nowhere"; },
         "connections[0].from: unknown block 'nowhere'"},
        {"unknown port", [](Json& d) { d["connections"][2]["to"][0] = "controller.positionMeasurd"; },
         "connections[2].to[0]: block 'controller' (Qel_Lib_wexa_position_controller_dq_sub) has no input 'positionMeasurd'"},
        {"unnamed port of a block with several", [](Json& d) { d["connections"][3]["from"] = "motor"; },
         "connections[3].from: block 'motor' (Qel_Lib_motor_dq_sub) has 5 outputs: name one of"},
        {"unknown key", [](Json& d) { d["stoptime"] = 1; }, "stoptime: unknown key"},
        {"negative stop time", [](Json& d) { d["stopTime"] = -1; }, "stopTime: must be a positive number, got -1"},
        {"zero step", [](Json& d) { d["stepSize"] = 0; }, "stepSize: must be a positive number, got 0"},
        {"log interval off the steps", [](Json& d) { d["logInterval"] = 1.5e-5; }, "logInterval: must be a whole number of steps"},
        {"unknown solver", [](Json& d) { d["solver"] = "rk45"; }, "solver: unknown solver 'rk45' (expected ode4 or ode1)"},
        {"unknown block type", [](Json& d) { d["blocks"]["zero"]["type"] = "noise"; }, "blocks.zero.type: unknown block type 'noise'"},
        {"unknown parameter", [](Json& d) { d["blocks"]["positionReference"]["slope"] = 1; },
         "blocks.positionReference.slope: unknown parameter of a step block (parameters: time, initial, final)"},
        {"missing parameter", [](Json& d) { d["blocks"]["positionReference"].erase("final"); },
         "blocks.positionReference.final: missing parameter of a step block"},
        {"bad block name", [](Json& d) { d["blocks"]["bad-name"] = Json{{"type", "constant"}, {"value", 0}}; },
         "blocks.bad-name: a block name must be letters, digits and '_'"},
        {"unit that is not text", [](Json& d) { d["blocks"]["zero"]["unit"] = 3; }, "blocks.zero.unit: expected a"},
        {"analysis unit that is not text", [](Json& d) { d["analysis"][0]["unit"] = Json::array({"deg"}); },
         "analysis[0].unit: expected a"},
        {"missing CSV file", [](Json& d) { d["blocks"]["zero"] = Json{{"type", "csv"}, {"file", "none.csv"}, {"column", "x"}}; },
         "blocks.zero: ./none.csv: cannot read the CSV file"},
    };
    // Each case edits one item and expects both the fixed scenario prefix and its own message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = planError(withChange(c.change));
        // Errors from the built-in scenario start with "default scenario", the place it has
        // instead of a file name.
        EXPECT_EQ(error.rfind("default scenario", 0), 0u) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// A built-in block's signal takes the unit it is given, else that of the plug-in inputs it feeds,
// else (gain, sum, dq) that of what feeds it; an analysis without a unit takes its signal's.
TEST(Scenario, BuiltInBlocksTakeTheirUnitsFromTheirFieldOrTheirWiring) {
    // Each case names a logged signal and the unit buildRunPlan must give it; an empty string
    // means no unit could be chosen.
    const struct {
        const char* name;
        std::function<void(Json&)> change;
        const char* signal;
        const char* unit;
    } cases[] = {
        {"a step into the position input", [](Json&) {}, "positionReference.out", "deg"},
        {"the block's own unit first", [](Json& d) { d["blocks"]["positionReference"]["unit"] = "turns/1000"; },
         "positionReference.out", "turns/1000"},
        {"a constant into inputs of two units has none", [](Json& d) { d["log"].push_back("zero"); }, "zero.out", ""},
        {"the shipped position error", [](Json&) {}, "positionError.out", "deg"},
        {"a gain takes the unit it is fed", [](Json& d) {
             // A gain with no unit field takes the rev/min of motor.measuredSpeed that feeds it.
             d["blocks"]["scaled"] = Json{{"type", "gain"}, {"gain", 2}};
             d["connections"].push_back(Json{{"from", "motor.measuredSpeed"}, {"to", "scaled"}});
             d["log"].push_back("scaled");
         }, "scaled.out", "rev/min"},
        {"a sum of a gain and a step", [](Json& d) {
             // The gain passes on the deg of measuredAngle, the step takes deg from the position
             // input it also feeds, so both sum inputs agree and the sum keeps deg.
             d["blocks"]["scaled"] = Json{{"type", "gain"}, {"gain", 2}};
             d["blocks"]["error"] = Json{{"type", "sum"}, {"signs", "+-"}};
             d["connections"].push_back(Json{{"from", "positionReference"}, {"to", "error.in1"}});
             d["connections"].push_back(Json{{"from", "motor.measuredAngle"}, {"to", "scaled"}});
             d["connections"].push_back(Json{{"from", "scaled"}, {"to", "error.in2"}});
             d["log"].push_back("error");
         }, "error.out", "deg"},
        {"a sum of different units has none", [](Json& d) {
             // A step in deg minus a speed in rev/min gives no single unit, so the sum's unit is
             // empty.
             d["blocks"]["error"] = Json{{"type", "sum"}, {"signs", "+-"}};
             d["connections"].push_back(Json{{"from", "positionReference"}, {"to", "error.in1"}});
             d["connections"].push_back(Json{{"from", "motor.measuredSpeed"}, {"to", "error.in2"}});
             d["log"].push_back("error");
         }, "error.out", ""},
        {"dq: the unit of its currents, not of the angle", [](Json&) {}, "currentsDq.out", "A"},
        {"a plug-in output keeps its described unit", [](Json&) {}, "motor.measuredSpeed", "rev/min"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunPlan plan = buildRunPlan(withChange(c.change), QEL_PLUGIN_DIR, {});
        // The plan lists only logged signals, which is why some cases push their block onto "log".
        // ASSERT stops the case if the signal is missing.
        const auto found = std::find_if(plan.logged.begin(), plan.logged.end(), [&](const LoggedSignal& s) { return s.name == c.signal; });
        ASSERT_NE(found, plan.logged.end());
        EXPECT_EQ(found->unit, c.unit);
    }
    // With its unit removed, the first analysis must take deg from the signal it reads.
    Scenario scenario = withChange([](Json& d) { d["analysis"][0].erase("unit"); });
    EXPECT_EQ(buildRunPlan(scenario, QEL_PLUGIN_DIR, {}).analysis[0].unit, "deg");
}

TEST(Scenario, SettingsChangeArgumentsAndParameters) {
    Scenario scenario = defaultScenario();
    // A setting value becomes a one-element vector, as plug-in arguments are vectors of numbers.
    applySetting(scenario, parseSetting("controller.positionGain=55"));
    applySetting(scenario, parseSetting("positionReference.final=-45.5"));
    applySetting(scenario, parseSetting("motor.inertia=3e-4"));
    const RunPlan plan = buildRunPlan(scenario, QEL_PLUGIN_DIR, {});
    // Blocks stay in the default scenario's order: motor first, controller second,
    // positionReference third. Arguments are indexed by their position in the plug-in's list.
    EXPECT_EQ(plan.model.blocks[1].arguments[2], std::vector<double>{55.0});
    EXPECT_EQ(plan.model.blocks[0].arguments[3], std::vector<double>{3e-4});
    EXPECT_EQ(plan.model.blocks[2].builtin->number("final"), -45.5);
}

TEST(Scenario, CsvBlockReadsItsColumnBesideTheScenario) {
    // The inner braces close both streams, so the files are flushed before loadScenarioFile reads
    // them.
    const auto dir = freshFolder();
    {
        std::ofstream profile(dir / "profile.csv");
        profile << "t,speed,angle\n0,0,0\n0.1,60,1\n0.2,60,2\n";
        std::ofstream scenario(dir / "s.json");
        Json document = defaultScenario().document;
        // The file name is relative, and loadScenarioFile resolves it against the folder of s.json
        // rather than the working directory.
        document["blocks"]["positionReference"] = Json{{"type", "csv"}, {"file", "profile.csv"}, {"column", "angle"},
                                                       {"timeColumn", "t"}, {"interpolation", "hold"}};
        scenario << document.dump();
    }
    const RunPlan plan = buildRunPlan(loadScenarioFile(dir / "s.json"), QEL_PLUGIN_DIR, {});
    const auto& reference = *plan.model.blocks[2].builtin;
    // A csv block becomes a table block holding the time column and the chosen column as numbers.
    EXPECT_EQ(reference.kind->name, "table");
    EXPECT_EQ(reference["times"].numbers, (std::vector<double>{0.0, 0.1, 0.2}));
    EXPECT_EQ(reference["values"].numbers, (std::vector<double>{0.0, 1.0, 2.0}));
    // "hold" is stored as the number 1 in the built block's parameters.
    EXPECT_EQ(reference.number("interpolation"), 1.0);   // hold
}

TEST(Scenario, BadSettingsAreRefused) {
    const struct {
        const char* setting;
        const char* message;
    } cases[] = {
        {"controller.nope=1", "--set controller.nope=1: Qel_Lib_wexa_position_controller_dq_sub has no argument 'nope'"},
        {"controller.speedgian=1",
         "--set controller.speedgian=1: Qel_Lib_wexa_position_controller_dq_sub has no argument 'speedgian'; did you mean speedGain?"},
        {"nobody.x=1", "--set nobody.x=1: the scenario has no block 'nobody'"},
        {"controllerpositionGain=1", "--set controllerpositionGain=1: expected block.name=value"},
        {"positionReference.slope=1", "--set positionReference.slope=1: a step block has no parameter 'slope'"},
        {"controller.speedGain=", "--set controller.speedGain=: the value is empty"},
        {"controller.speedGain=1e400", "--set controller.speedGain=1e400: number out of range: 1e400"},
        // A long value is shown by its start, so that the message stays one readable line.
        {"nobody.x=[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]",
         "--set nobody.x=[1,2,3,4,5,6,7,8,9,10,11,12,13,... (61 characters): the scenario has no block 'nobody'"},
        {"nobody.x=a\nb", "--set nobody.x=a?b: the scenario has no block 'nobody'"},
    };
    // Here the whole message is compared, since settings come from the command line and carry no
    // file place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // Each setting is tried on a fresh default scenario, so a refused one cannot leave a
        // change behind.
        Scenario scenario = defaultScenario();
        try {
            // The first six messages come from applySetting checking names against the scenario;
            // the empty value and out-of-range number come from parsing the value.
            applySetting(scenario, parseSetting(c.setting));
            FAIL() << "accepted";
        } catch (const Error& error) {
            // In the long case the setting is 61 characters (9 for "nobody.x=" plus 52 for the
            // list). Only the first 40 are shown before "...", and a newline in the value is shown
            // as '?'.
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace qelsim::run
