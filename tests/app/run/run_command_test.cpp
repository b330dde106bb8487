// qelsim run as a user runs it: a process with arguments, files it writes, messages it prints.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include <matio.h>

#include "app/run/scenario.h"
#include "app/run/state_file.h"
#include "test_files.h"

namespace qelsim::run {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::string quoted(const std::string& word) {
    std::string text = "'";
    for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

Result qelsimRun(const fs::path& dir, const std::vector<std::string>& args) {
    std::string command = quoted(QELSIM) + " run";
    for (const std::string& arg : args) command += " " + quoted(arg);
    command += " >" + quoted((dir / "stdout.txt").string()) + " 2>" + quoted((dir / "stderr.txt").string()) + " </dev/null";
    const int status = std::system(command.c_str());
    Result result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(dir / "stdout.txt");
    result.err = readFile(dir / "stderr.txt");
    return result;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        result.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
}

TEST(RunCommand, DefaultScenarioWritesSignalsPlotAndSummary) {
    const fs::path dir = freshFolder();
    const fs::path out = dir / "results";
    const Result result = qelsimRun(dir, {"--out", out.string(), "--stop-time", "0.05"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("dq_position_loop: 0.05 s simulated"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("position: reference 90 deg"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("results in " + out.string()), std::string::npos) << result.out;

    const std::vector<std::string> csv = lines(readFile(out / "signals.csv"));
    ASSERT_EQ(csv.size(), 502u);   // header, then 0 to 0.05 s every 1e-4 s
    EXPECT_EQ(csv[0].rfind("time,positionReference.out,motor.measuredAngle,positionError.out,motor.measuredSpeed,"
                           "currentsDq.out[0],currentsDq.out[1],motor.measuredCurrent[0],",
                           0),
              0u)
        << csv[0];
    EXPECT_EQ(csv[1].rfind("0,0,0,", 0), 0u) << csv[1];
    EXPECT_EQ(csv.back().rfind("0.05,90,", 0), 0u) << csv.back();

    mat_t* mat = Mat_Open((out / "signals.mat").c_str(), MAT_ACC_RDONLY);
    ASSERT_NE(mat, nullptr);
    matvar_t* time = Mat_VarRead(mat, "time");
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->dims[0], 501u);
    EXPECT_EQ(static_cast<const double*>(time->data)[500], 0.05);
    matvar_t* signals = Mat_VarRead(mat, "signals");
    ASSERT_NE(signals, nullptr);
    matvar_t* motor = Mat_VarGetStructFieldByName(signals, "motor", 0);
    ASSERT_NE(motor, nullptr);
    matvar_t* current = Mat_VarGetStructFieldByName(motor, "measuredCurrent", 0);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->dims[0], 501u);
    EXPECT_EQ(current->dims[1], 3u);
    // A built-in block's signal has the unit of the input it feeds: the step into the position
    // controller is in degrees (the characters are UTF-16 code units).
    matvar_t* units = Mat_VarRead(mat, "units");
    ASSERT_NE(units, nullptr);
    matvar_t* referenceUnits = Mat_VarGetStructFieldByName(units, "positionReference", 0);
    ASSERT_NE(referenceUnits, nullptr);
    matvar_t* referenceUnit = Mat_VarGetStructFieldByName(referenceUnits, "out", 0);
    ASSERT_NE(referenceUnit, nullptr);
    std::string unit;
    for (size_t i = 0; i < referenceUnit->nbytes / 2; ++i) unit += static_cast<char>(static_cast<const uint16_t*>(referenceUnit->data)[i]);
    EXPECT_EQ(unit, "deg");
    Mat_VarFree(units);
    Mat_VarFree(signals);
    Mat_VarFree(time);
    Mat_Close(mat);

    const std::string png = readFile(out / "plot.png");
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    const Json summary = Json::parse(readFile(out / "summary.json"));
    EXPECT_EQ(summary["scenario"], "dq_position_loop");
    EXPECT_EQ(summary["solver"], "ode4");
    EXPECT_EQ(summary["steps"], 5000);
    EXPECT_EQ(summary["analysis"][0]["name"], "position");
    EXPECT_EQ(summary["finalValues"]["positionReference.out"], 90.0);
    for (const Json& signal : summary["signals"]) {
        if (signal["name"] == "positionReference.out") {
            EXPECT_EQ(signal["unit"], "deg");
        }
    }

    // Nothing else (the four, report.html and the marker of a run's results): no temporary file left behind.
    EXPECT_EQ(filesIn(out).size(), 6u);
    EXPECT_TRUE(fs::exists(out / "report.html"));
    EXPECT_EQ(readFile(out / ".qelsim-results"), "qelsim run results\n");
}

TEST(RunCommand, NoReportLeavesTheReportOut) {
    const fs::path dir = freshFolder();
    const fs::path out = dir / "out";
    const Result result = qelsimRun(dir, {"--out", out.string(), "--stop-time", "0.01", "--no-report"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(filesIn(out).size(), 5u);
    EXPECT_FALSE(fs::exists(out / "report.html"));
    EXPECT_NE(result.out.find("/ (signals.csv, signals.mat, plot.png, summary.json)\n"), std::string::npos) << result.out;
}

// Where the plug-ins come from, as for Python and Octave: --plugin-dir, else QEL_PLUGIN_DIR, else
// the build tree.
TEST(RunCommand, PluginFolderFromTheCommandLineThenTheEnvironmentThenTheBuildTree) {
    const fs::path dir = freshFolder();
    const fs::path empty = dir / "no plug-ins";
    fs::create_directories(empty);
    const struct {
        const char* name;
        const char* environment;   // nullptr: unset
        bool option;               // --plugin-dir of the build tree
        bool runs;
    } cases[] = {
        {"environment only", "empty", false, false},
        {"command line before environment", "empty", true, true},
        {"empty variable is no choice", "", false, true},
        {"neither: the build tree", nullptr, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.environment == nullptr) {
            unsetenv("QEL_PLUGIN_DIR");
        } else {
            setenv("QEL_PLUGIN_DIR", std::string(c.environment) == "empty" ? empty.c_str() : "", 1);
        }
        std::vector<std::string> args = {"--out", (dir / "out").string(), "--stop-time", "0.001", "--quiet", "--no-report"};
        if (c.option) args.insert(args.end(), {"--plugin-dir", QEL_PLUGIN_DIR});
        fs::remove_all(dir / "out");
        const Result result = qelsimRun(dir, args);
        unsetenv("QEL_PLUGIN_DIR");
        EXPECT_EQ(result.exitCode == 0, c.runs) << result.err;
        if (!c.runs) {
            EXPECT_NE(result.err.find(empty.string() + "/"), std::string::npos) << result.err;
        }
    }
}

TEST(RunCommand, SettingsOnTheCommandLineChangeTheRun) {
    const fs::path dir = freshFolder();
    const Result result = qelsimRun(dir, {"--out", (dir / "out").string(), "--stop-time", "0.03", "--set",
                                          "positionReference.final=45", "positionReference.time=0.01", "--solver", "ode1",
                                          "--quiet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const Json summary = Json::parse(readFile(dir / "out" / "summary.json"));
    EXPECT_EQ(summary["finalValues"]["positionReference.out"], 45.0);
    EXPECT_EQ(summary["analysis"][0]["stepTime"], 0.01);
    EXPECT_EQ(summary["solver"], "ode1");
    EXPECT_TRUE(result.out.empty()) << result.out;
}

// Running to 2T in one go, and to T with --save-state then on to 2T with --resume, give the
// same signals, bit for bit (the shortest decimal forms of equal doubles are equal texts).
TEST(RunCommand, SaveAndResumeContinueBitForBit) {
    const fs::path dir = freshFolder();
    const std::string state = (dir / "state.mat").string();
    Result whole = qelsimRun(dir, {"--out", (dir / "whole").string(), "--stop-time", "0.08", "--quiet"});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    Result first = qelsimRun(dir, {"--out", (dir / "first").string(), "--stop-time", "0.04", "--save-state", state, "--quiet"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_TRUE(fs::exists(state));
    Result second = qelsimRun(dir, {"--out", (dir / "second").string(), "--stop-time", "0.08", "--resume", state, "--quiet"});
    ASSERT_EQ(second.exitCode, 0) << second.err;

    const std::vector<std::string> wholeRows = lines(readFile(dir / "whole" / "signals.csv"));
    const std::vector<std::string> firstRows = lines(readFile(dir / "first" / "signals.csv"));
    const std::vector<std::string> secondRows = lines(readFile(dir / "second" / "signals.csv"));
    ASSERT_EQ(wholeRows.size(), 802u);
    ASSERT_EQ(firstRows.size(), 402u);
    ASSERT_EQ(secondRows.size(), 402u);   // from 0.04 s, which the first run also ends with
    for (size_t row = 0; row < firstRows.size(); ++row) ASSERT_EQ(firstRows[row], wholeRows[row]) << "row " << row;
    for (size_t row = 1; row < secondRows.size(); ++row) ASSERT_EQ(secondRows[row], wholeRows[row + 400]) << "row " << row;
    EXPECT_EQ(secondRows[0], wholeRows[0]);

    // A state cannot continue into the past, nor into another model.
    Result backwards = qelsimRun(dir, {"--out", (dir / "back").string(), "--stop-time", "0.03", "--resume", state});
    EXPECT_NE(backwards.exitCode, 0);
    EXPECT_NE(backwards.err.find("--stop-time: the run to continue already reached 0.04 s"), std::string::npos) << backwards.err;
    Result other = qelsimRun(dir, {std::string(QEL_SCENARIO_DIR) + "/current_loop.json", "--out", (dir / "other").string(),
                                   "--resume", state});
    EXPECT_NE(other.exitCode, 0);
    EXPECT_NE(other.err.find(state + ": the state was saved by a run of another scenario"), std::string::npos) << other.err;
    EXPECT_FALSE(fs::exists(dir / "back"));
    EXPECT_FALSE(fs::exists(dir / "other"));
}

// A run that goes to NaN (an inertia too small for the step: the argument check lets any positive
// value through) keeps and writes what it computed up to then, says so, saves no state
// and exits with its own status.
TEST(RunCommand, DivergedRunWritesItsSignalsAndExitsWithThree) {
    const fs::path dir = freshFolder();
    const std::string state = (dir / "state.mat").string();
    const Result result = qelsimRun(dir, {std::string(QEL_SCENARIO_DIR) + "/velocity_loop.json", "--out", (dir / "out").string(),
                                          "--set", "motor.inertia=1e-300", "--stop-time", "0.03", "--save-state", state});
    EXPECT_EQ(result.exitCode, 3) << result.err;
    const std::vector<std::string> errorLines = lines(result.err);
    ASSERT_FALSE(errorLines.empty());
    EXPECT_EQ(errorLines[0].rfind("qelsim run: the simulation diverged: motor: state ", 0), 0u) << result.err;
    EXPECT_NE(result.out.find("DIVERGED"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("overshoot 0 %"), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(state));
    const Json summary = Json::parse(readFile(dir / "out" / "summary.json"));
    EXPECT_EQ(summary["status"], "diverged");
    EXPECT_EQ(summary["message"].get<std::string>().rfind("motor: state ", 0), 0u);
    const std::vector<std::string> rows = lines(readFile(dir / "out" / "signals.csv"));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_TRUE(rows.back().find("nan") != std::string::npos || rows.back().find("inf") != std::string::npos) << rows.back();
    EXPECT_TRUE(fs::exists(dir / "out" / "plot.png"));
}

// The summary says what was run: enough to run it again.
TEST(RunCommand, SummaryRecordsWhatWasRun) {
    const fs::path dir = freshFolder();
    const std::string state = (dir / "state.mat").string();
    const std::string scenario = std::string(QEL_SCENARIO_DIR) + "/velocity_loop.json";
    Result first = qelsimRun(dir, {scenario, "--out", (dir / "first").string(), "--stop-time", "0.2", "--save-state", state,
                                   "--set", "controller.speedGain=0.5", "--quiet"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const Json summary = Json::parse(readFile(dir / "first" / "summary.json"));
    EXPECT_EQ(summary["status"], "completed");
    EXPECT_EQ(summary["run"]["scenarioFile"], scenario);
    EXPECT_EQ(summary["run"]["scenarioSha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(summary["run"]["settings"], Json::array({"controller.speedGain=0.5"}));
    EXPECT_EQ(summary["run"]["program"].get<std::string>().rfind("qelsim ", 0), 0u);
    ASSERT_EQ(summary["run"]["plugins"].size(), 2u);
    EXPECT_EQ(summary["run"]["plugins"][0]["sha256"].get<std::string>().size(), 64u);
    // Each logged signal carries its port's unit from the block's description.
    bool speedSeen = false;
    for (const Json& signal : summary["signals"]) {
        if (signal["name"] != "motor.measuredSpeed") continue;
        EXPECT_EQ(signal["unit"], "rev/min");
        speedSeen = true;
    }
    EXPECT_TRUE(speedSeen) << summary["signals"].dump();
    // The load step at 0.25 s lies beyond this run.
    EXPECT_FALSE(summary["analysis"][0].contains("disturbanceTime"));

    // Resumed after the speed step: no step to analyse, the load step is.
    Result second = qelsimRun(dir, {scenario, "--out", (dir / "second").string(), "--stop-time", "0.4", "--resume", state,
                                    "--set", "controller.speedGain=0.5", "--quiet"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const Json resumed = Json::parse(readFile(dir / "second" / "summary.json"));
    EXPECT_EQ(resumed["startTime"], 0.2);
    EXPECT_EQ(resumed["run"]["resumedFrom"], state);
    EXPECT_TRUE(resumed["analysis"][0]["stepTime"].is_null());
    EXPECT_TRUE(resumed["analysis"][0]["riseTime"].is_null());
    EXPECT_TRUE(resumed["analysis"][0]["overshootPercent"].is_null());
    EXPECT_EQ(resumed["analysis"][0]["disturbanceTime"], 0.25);
}

// Bad input of every kind: a non-zero exit, one line that names the item and where it is, and
// no output file.
TEST(RunCommand, BadInputIsRefusedWithOneLineAndNoFiles) {
    const fs::path dir = freshFolder();
    writeFile(dir / "profile.csv", "time,speed\n0,0\n1,100\n");
    struct Case {
        const char* name;
        std::function<void(Json&)> change;   // applied to the default scenario
        std::vector<std::string> extra;      // more arguments
        const char* message;
        std::string text = "";               // without a change: the scenario file's text
    };
    const std::vector<Case> cases = {
        {"malformed JSON", nullptr, {}, "bad.json:1:14: malformed JSON", "{\"name\": \"x\",, }"},
        {"nested 200000 deep", nullptr, {}, "bad.json:1: nested deeper than 64 levels",
         std::string(200000, '[') + std::string(200000, ']')},
        {"duplicate key", nullptr, {}, "bad.json:3: name: duplicate key (first at line 2)", "{\n\"name\": \"a\",\n\"name\": \"b\"}"},
        {"number out of range", nullptr, {}, "bad.json:2: number out of range: 1e400", "{\"stopTime\":\n1e400}"},
        {"element index that does not fit", [](Json& d) { d["analysis"][0]["measured"] = "motor.measuredAngle[4294967296]"; }, {},
         "analysis[0].measured: element index 4294967296 is out of range in 'motor.measuredAngle[4294967296]'"},
        {"element index beyond the signal", [](Json& d) { d["analysis"][0]["measured"] = "motor.measuredAngle[1]"; }, {},
         "analysis[0].measured: 'motor.measuredAngle[1]': motor.measuredAngle has 1 elements"},
        {"set value not a number", [](Json&) {}, {"--set", "controller.speedGain=abc"},
         "qelsim run: --set controller.speedGain=abc: controller.speedGain = \"abc\": must be a number"},
        {"stop time shorter than a step", [](Json&) {}, {"--stop-time", "1e-7"},
         "qelsim run: --stop-time: 1e-07 s is shorter than one step of 1e-05 s"},
        {"missing scenario", nullptr, {}, "qelsim run: nothere.json: cannot read the scenario file: No such file or directory"},
        {"unknown model", [](Json& d) { d["blocks"]["controller"]["model"] = "Qel_Lib_wexa_torque_controller_sub"; }, {},
         "blocks.controller.model: unknown model 'Qel_Lib_wexa_torque_controller_sub'"},
        {"unknown block", [](Json& d) { d["connections"][4]["from"] = "motr.measuredCurrent"; }, {},
         "connections[4].from: unknown block 'motr'"},
        {"unknown port", [](Json& d) { d["connections"][3]["to"] = "controller.speedMeasurd"; }, {},
         "connections[3].to: block 'controller' (Qel_Lib_wexa_position_controller_dq_sub) has no input 'speedMeasurd'"},
        {"unknown argument", [](Json& d) { d["blocks"]["controller"]["arguments"]["gain"] = 1; }, {},
         "controller.gain: unknown argument of Qel_Lib_wexa_position_controller_dq_sub"},
        {"arguments not an object", [](Json& d) { d["blocks"]["controller"]["arguments"] = 1; }, {},
         "blocks.controller.arguments: expected an object of named arguments"},
        {"width mismatch", [](Json& d) { d["connections"][3]["from"] = "motor.measuredCurrent"; }, {},
         "connection motor.measuredCurrent -> controller.speedMeasured: width 3 does not match width 1"},
        {"unconnected input", [](Json& d) { d["connections"].erase(3); }, {}, "input controller.speedMeasured is not connected"},
        {"non-positive step", [](Json& d) { d["stepSize"] = -1e-5; }, {}, "stepSize: must be a positive number, got -1e-05"},
        {"non-positive stop time", [](Json& d) { d["stopTime"] = 0; }, {}, "stopTime: must be a positive number, got 0"},
        {"missing CSV file", [](Json& d) { d["blocks"]["zero"] = Json{{"type", "csv"}, {"file", "nothere.csv"}, {"column", "speed"}}; },
         {}, "nothere.csv: cannot read the CSV file"},
        {"missing CSV column", [](Json& d) { d["blocks"]["zero"] = Json{{"type", "csv"}, {"file", "profile.csv"}, {"column", "sped"}}; },
         {}, "profile.csv:1: no column 'sped' (columns: time, speed)"},
        {"unknown argument set", [](Json&) {}, {"--set", "controller.speedGian=3"},
         "--set controller.speedGian=3: Qel_Lib_wexa_position_controller_dq_sub has no argument 'speedGian'; did you mean "
         "speedGain?"},
        {"wide analysed signal", [](Json& d) { d["analysis"][0]["measured"] = "motor.measuredCurrent"; }, {},
         "analysis[0]: 'motor.measuredCurrent' has 3 elements; name one as motor.measuredCurrent[i]"},
        {"too many plot panels",
         [](Json& d) {
             const Json panel = d["plot"]["panels"][0];
             d["plot"]["panels"] = Json::array();
             for (int i = 0; i < 100; ++i) d["plot"]["panels"].push_back(panel);
         },
         {}, "bad.json: plot: 100 panels need an image"},
        {"metric of a signal that is not there",
         [](Json& d) { d["analysis"].push_back(Json{{"name", "iRms"}, {"rms", "motor.measuredCurent[1]"}}); }, {},
         "analysis[1].rms: block 'motor' (Qel_Lib_motor_dq_sub) has no output 'measuredCurent'"},
        {"metric window beyond the run",
         [](Json& d) { d["analysis"].push_back(Json{{"rms", "motor.measuredSpeed"}, {"window", Json::array({0.4, 0.6})}}); }, {},
         "analysis[1].window: ends at 0.6 s, after the run's stop time 0.5 s"},
        {"metric window beyond a shorter run", [](Json& d) {
             d["analysis"].push_back(Json{{"peak", "motor.measuredSpeed"}, {"window", Json::array({0.1, 0.2})}}); },
         {"--stop-time", "0.15"}, "analysis[1].window: ends at 0.2 s, after the run's stop time 0.15 s"},
        {"metric window backwards",
         [](Json& d) { d["analysis"].push_back(Json{{"rms", "motor.measuredSpeed"}, {"window", Json::array({0.3, 0.2})}}); }, {},
         "analysis[1].window: expected [start, end] in seconds, 0 <= start < end"},
        {"metric of a wide signal", [](Json& d) { d["analysis"].push_back(Json{{"ripple", "motor.measuredCurrent"}}); }, {},
         "analysis ripple.motor.measuredCurrent: 'motor.measuredCurrent' has 3 elements"},
        {"two kinds in one metric",
         [](Json& d) { d["analysis"].push_back(Json{{"rms", "motor.measuredSpeed"}, {"peak", "motor.measuredSpeed"}}); }, {},
         "analysis[1]: give one of rms, peak, ripple, energy, not both rms and peak"},
        {"unit that is not text", [](Json& d) { d["blocks"]["positionReference"]["unit"] = Json::array({"deg"}); }, {},
         "blocks.positionReference.unit: expected a"},
        {"missing state file", [](Json&) {}, {"--resume", "nostate.mat"}, "nostate.mat: cannot read the state file: No such file or directory"},
        {"non-positive stop option", [](Json&) {}, {"--stop-time", "-2"}, "--stop-time: must be a positive number of seconds, got -2"},
        {"unknown solver option", [](Json&) {}, {"--solver", "ode45"}, "--solver: unknown solver 'ode45' (expected ode4 or ode1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path scenarioFile = dir / "bad.json";
        if (c.change) {
            Scenario scenario = defaultScenario();
            c.change(scenario.document);
            writeFile(scenarioFile, scenario.document.dump(2));
        } else if (!c.text.empty()) {
            writeFile(scenarioFile, c.text);
        } else {
            scenarioFile = "nothere.json";
        }
        const fs::path out = dir / "out";
        std::vector<std::string> args = {scenarioFile.string(), "--out", out.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result result = qelsimRun(dir, args);
        EXPECT_NE(result.exitCode, 0);
        const std::vector<std::string> errorLines = lines(result.err);
        ASSERT_FALSE(errorLines.empty());
        EXPECT_EQ(errorLines[0].rfind("qelsim run: ", 0), 0u) << result.err;
        EXPECT_NE(errorLines[0].find(c.message), std::string::npos) << result.err;
        EXPECT_TRUE(filesIn(out).empty()) << "files left in " << out;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
    // A metric's fault names the line of the value, as every other fault does.
    Scenario scenario = defaultScenario();
    scenario.document["analysis"].push_back(Json{{"rms", "motor.measuredSpeed"}, {"window", Json::array({0.1, 0.7})}});
    const std::string text = scenario.document.dump(2);
    writeFile(dir / "bad.json", text);
    const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.find("\"window\"")), '\n') + 1;
    const Result placed = qelsimRun(dir, {(dir / "bad.json").string(), "--out", (dir / "out").string()});
    EXPECT_EQ(lines(placed.err).at(0), "qelsim run: " + (dir / "bad.json").string() + ":" + std::to_string(line) +
                                           ": analysis[1].window: ends at 0.7 s, after the run's stop time 0.5 s");
}

// Every file a run reads is safe from what it writes, and what cannot be written is found before
// the run: a non-zero exit, one line naming the option or folder and both paths, the inputs as
// they were, and no output folder.
TEST(RunCommand, OutputsThatWouldReplaceInputsOrCannotBeWrittenAreRefusedBeforeTheRun) {
    const fs::path dir = freshFolder();
    Scenario base = defaultScenario();
    base.document["blocks"]["zero"] = Json{{"type", "csv"}, {"file", "profile.csv"}, {"column", "speed"}};
    const std::string scenarioText = base.document.dump(2);
    const std::string profileText = "time,speed\n0,0\n1,0\n";
    const fs::path state = dir / "state.mat";
    writeFile(dir / "plain.txt", "not a folder");
    fs::create_directories(dir / "notes");
    writeFile(dir / "notes" / "notes.txt", "mine");
    struct Case {
        const char* name;
        std::string scenario;                 // the scenario's file, within dir
        std::vector<std::string> args;        // after it; --out is dir/out unless given
        std::string message;
    };
    const std::string out = (dir / "out").string();
    const std::vector<Case> cases = {
        {"state onto the scenario", "run.json", {"--save-state", (dir / "run.json").string()},
         "--save-state: " + (dir / "run.json").string() + " is the scenario " + (dir / "run.json").string()},
        {"state onto the scenario by another name", "run.json", {"--save-state", (dir / "." / "run.json").string()},
         "--save-state: " + (dir / "." / "run.json").string() + " is the scenario " + (dir / "run.json").string()},
        {"state onto a CSV input", "run.json", {"--save-state", (dir / "profile.csv").string()},
         "--save-state: " + (dir / "profile.csv").string() + " is the CSV input " + (dir / "profile.csv").string()},
        {"state onto a folder", "run.json", {"--save-state", dir.string()}, "--save-state: " + dir.string() + " is a folder"},
        {"state in a missing folder", "run.json", {"--save-state", (dir / "none" / "s.mat").string()},
         (dir / "none" / "s.mat").string() + ": cannot create the file: No such file or directory"},
        {"state inside the output folder", "run.json", {"--save-state", out + "/s.mat"},
         "--save-state: " + out + "/s.mat lies in the output folder " + out},
        {"output folder holding the scenario", "out/summary.json", {},
         "--out: the output folder " + out + " holds the scenario " + out + "/summary.json"},
        {"output folder holding a CSV input", "out/run.json", {},
         "--out: the output folder " + out + " holds the scenario " + out + "/run.json"},
        {"output folder under a file", "run.json", {"--out", (dir / "plain.txt" / "out").string()},
         (dir / "plain.txt" / "out").string() + ": cannot create the output folder: Not a directory"},
        {"output folder that is a file", "run.json", {"--out", (dir / "plain.txt").string()},
         (dir / "plain.txt").string() + ": the output folder is not a folder"},
        {"output folder holding other files", "run.json", {"--out", (dir / "notes").string()},
         (dir / "notes").string() + ": the output folder holds 'notes.txt', which is not a result of a run"},
    };
    writeFile(dir / "base.json", scenarioText);
    writeFile(dir / "profile.csv", profileText);
    ASSERT_EQ(qelsimRun(dir, {(dir / "base.json").string(), "--out", (dir / "first").string(), "--stop-time", "0.02",
                              "--save-state", state.string(), "--quiet"})
                  .exitCode,
              0);
    const std::string stateBytes = readFile(state);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "out");
        fs::create_directories((dir / c.scenario).parent_path());
        writeFile(dir / c.scenario, scenarioText);
        writeFile((dir / c.scenario).parent_path() / "profile.csv", profileText);
        std::vector<std::string> args = {(dir / c.scenario).string()};
        bool outGiven = false;
        for (const std::string& arg : c.args) outGiven = outGiven || arg == "--out";
        if (!outGiven) args.insert(args.end(), {"--out", out});
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--quiet");
        const Result result = qelsimRun(dir, args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err.rfind("qelsim run: " + c.message, 0), 0u) << result.err;
        EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
        EXPECT_EQ(readFile(dir / c.scenario), scenarioText);
        EXPECT_EQ(readFile((dir / c.scenario).parent_path() / "profile.csv"), profileText);
        EXPECT_EQ(readFile(state), stateBytes);
        if (c.scenario.rfind("out/", 0) != 0) {
            EXPECT_FALSE(fs::exists(dir / "out"));
        }
        fs::remove(dir / c.scenario);
    }
    // A state file that is the scenario under another name and folder (a hard link): told by
    // device and inode, not by the path.
    fs::create_directories(dir / "links");
    writeFile(dir / "run.json", scenarioText);
    fs::create_hard_link(dir / "run.json", dir / "links" / "state.mat");
    const Result linked = qelsimRun(dir, {(dir / "run.json").string(), "--out", out, "--save-state", (dir / "links" / "state.mat").string(), "--quiet"});
    EXPECT_EQ(linked.exitCode, 1);
    EXPECT_EQ(linked.err, "qelsim run: --save-state: " + (dir / "links" / "state.mat").string() + " is the scenario " + (dir / "run.json").string() +
                              "; save the state into another file\n");
    EXPECT_EQ(readFile(dir / "run.json"), scenarioText);
    fs::remove_all(dir / "links");
    fs::remove(dir / "run.json");
    // Nothing of the refused runs is left beside the folders.
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
    }
}

// A resumed run may continue its own state file: the state is read whole before anything is
// written, and the file then holds the later state, from which the next run goes on.
TEST(RunCommand, AResumedRunMaySaveItsStateIntoTheFileItResumedFrom) {
    const fs::path dir = freshFolder();
    const std::string state = (dir / "state.mat").string();
    ASSERT_EQ(qelsimRun(dir, {"--out", (dir / "a").string(), "--stop-time", "0.02", "--save-state", state, "--quiet"}).exitCode, 0);
    const std::string first = readFile(state);
    const Result result = qelsimRun(dir, {"--out", (dir / "b").string(), "--stop-time", "0.04", "--resume", state,
                                          "--save-state", state, "--quiet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(readFile(state), first);
    // The file holds the state at 0.04 s now.
    const Result again = qelsimRun(dir, {"--out", (dir / "c").string(), "--stop-time", "0.04", "--resume", state, "--quiet"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("already reached 0.04 s"), std::string::npos) << again.err;
    EXPECT_EQ(qelsimRun(dir, {"--out", (dir / "c").string(), "--stop-time", "0.06", "--resume", state, "--quiet"}).exitCode, 0);
}

// A --set array costs memory in proportion to its length: 60,000 values (all a command line holds)
// under a limit of 600 MB of address space are read and refused for their width, where reading
// them in time and memory growing with the square of the length took gigabytes.
TEST(RunCommand, ALongSetArrayIsReadInLinearMemory) {
    const fs::path dir = freshFolder();
    std::string values = "[0";
    for (int i = 1; i < 60000; ++i) values += ",0";
    values += "]";
#ifdef __SANITIZE_ADDRESS__
    // The address sanitizer reserves terabytes of address space for itself: no limit there (the
    // other builds hold the bound).
    const std::string limit;
#else
    const std::string limit = "ulimit -v 600000; ";
#endif
    const std::string command = limit + "exec " + quoted(QELSIM) + " run --set " + quoted("motor.inertia=" + values) +
                                " --out " + quoted((dir / "out").string()) + " --quiet 2>" + quoted((dir / "stderr.txt").string());
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const std::string err = readFile(dir / "stderr.txt");
    EXPECT_NE(err.find(": must be one number, not an array"), std::string::npos) << err.substr(0, 200);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// A write that fails part-way (here a file size limit, as a full disk or a quota would) fails
// the run with the file and the reason, and leaves the results of the run before as they were:
// a write of the signals while the run goes (on the outputs' own thread: the CSV file flushes
// its first 256 kB) or as the file is finished, and a write of the plot (a short run whose
// signal files stay under the limit).
TEST(RunCommand, AFailedWriteLeavesTheEarlierResultsAsTheyWere) {
    const fs::path dir = freshFolder();
    const fs::path out = dir / "out";
    ASSERT_EQ(qelsimRun(dir, {"--out", out.string(), "--stop-time", "0.02", "--quiet"}).exitCode, 0);
    std::vector<std::string> before;
    for (const char* name : {"signals.csv", "signals.mat", "plot.png", "summary.json", "report.html"}) before.push_back(readFile(out / name));
    struct Case {
        const char* stopTime;
        int blocks;   // the limit in blocks of 512 bytes
        const char* failing;
    };
    for (const Case& limit : {Case{"0.2", 1, "signals.csv"}, Case{"0.2", 100, "signals.csv"}, Case{"0.2", 600, "signals.csv"},
                              Case{"0.02", 100, "plot.png"}}) {
        SCOPED_TRACE(std::string(limit.stopTime) + " s, " + std::to_string(limit.blocks) + " blocks");
        // No trap of SIGXFSZ here: qelsim turns the limit into a failed write of its own.
        const std::string command = "ulimit -f " + std::to_string(limit.blocks) + "; exec " + quoted(QELSIM) +
                                    " run --out " + quoted(out.string()) + " --stop-time " + limit.stopTime + " --quiet 2>" +
                                    quoted((dir / "stderr.txt").string());
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        // The first line: a sanitizer build reports its leak suppressions after it.
        const std::vector<std::string> err = lines(readFile(dir / "stderr.txt"));
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err[0], "qelsim run: " + (out / limit.failing).string() + ": cannot write the file: File too large");
        size_t i = 0;
        for (const char* name : {"signals.csv", "signals.mat", "plot.png", "summary.json", "report.html"}) {
            EXPECT_EQ(readFile(out / name), before[i++]) << name;
        }
        EXPECT_EQ(filesIn(dir).size(), 8u);   // the five results, their marker, stdout.txt and stderr.txt
    }
}

// A run killed before it committed leaves its fresh folder (and, killed while swapping, the old
// folder aside) and the temporary state file; the next run into the same folder or file removes
// them, or puts back the old folder when the swap left none. Those of runs still going stay.
TEST(RunCommand, LeftoversOfKilledRunsAreCleanedUp) {
    const fs::path dir = freshFolder();
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    const std::string alive = std::to_string(getpid());
    // Leftovers are told by the marker every fresh folder holds from the start, not by name alone.
    for (const std::string& leftover : {"out.part-" + dead + "-0badf00d", "out.part-" + dead + "-12345678-old",
                                        "out.part-" + alive + "-00000001", "other.part-" + dead + "-00000001"}) {
        fs::create_directories(dir / leftover);
        writeFile(dir / leftover / ".qelsim-results", "qelsim run results\n");
    }
    writeFile(dir / ("out.part-" + dead + "-0badf00d") / "signals.csv", "partial");
    writeFile(dir / ("out.part-" + dead + "-12345678-old") / "summary.json", "{}");
    writeFile(dir / (".state.mat.part-" + dead), "partial state");
    // A user's folders that merely look like leftovers: one unmarked, one marked as another kind.
    fs::create_directories(dir / ("out.part-" + dead + "-mine"));
    writeFile(dir / ("out.part-" + dead + "-mine") / "notes.txt", "mine");
    fs::create_directories(dir / ("out.part-" + dead + "-sweep"));
    writeFile(dir / ("out.part-" + dead + "-sweep") / ".qelsim-results", "qelsim sweep results\n");
    fs::create_directories(dir / (".state.mat.part-" + dead + "1"));
    // No out folder: the old one aside comes back, then the run replaces it.
    ASSERT_EQ(qelsimRun(dir, {"--out", (dir / "out").string(), "--stop-time", "0.02", "--save-state", (dir / "state.mat").string(),
                              "--quiet"})
                  .exitCode,
              0);
    EXPECT_FALSE(fs::exists(dir / (".state.mat.part-" + dead)));
    EXPECT_TRUE(fs::exists(dir / "state.mat"));
    EXPECT_FALSE(fs::exists(dir / ("out.part-" + dead + "-0badf00d")));
    EXPECT_FALSE(fs::exists(dir / ("out.part-" + dead + "-12345678-old")));
    EXPECT_TRUE(fs::exists(dir / ("out.part-" + alive + "-00000001")));
    EXPECT_TRUE(fs::exists(dir / ("other.part-" + dead + "-00000001")));
    EXPECT_EQ(readFile(dir / ("out.part-" + dead + "-mine") / "notes.txt"), "mine");
    EXPECT_TRUE(fs::exists(dir / ("out.part-" + dead + "-sweep") / ".qelsim-results"));
    EXPECT_TRUE(fs::is_directory(dir / (".state.mat.part-" + dead + "1")));
    EXPECT_EQ(filesIn(dir / "out").size(), 6u);
    EXPECT_NE(readFile(dir / "out" / "summary.json"), "{}");
}


// Every model argument is checked against its width and range before anything runs; all problems
// come together, one line each with the place of the value, and nothing is written.
TEST(RunCommand, ArgumentProblemsAreReportedTogetherBeforeTheRun) {
    const fs::path dir = freshFolder();
    const std::string threeBad = R"({
  "stopTime": 0.05,
  "blocks": {
    "motor": {"model": "Qel_Lib_motor_dq_sub", "arguments": {
      "inertia": -1,
      "resistnce": 0.4}},
    "controller": {"model": "Qel_Lib_wexa_position_controller_dq_sub", "arguments": {
      "speedIntegralTime": 0}},
    "reference": {"type": "step", "time": 0.01, "final": 90},
    "zero": {"type": "constant", "value": 0}
  },
  "connections": [
    {"from": "reference", "to": "controller.positionReference"},
    {"from": "zero", "to": ["controller.speedFeedForward", "controller.currentFeedForward", "motor.loadTorque"]},
    {"from": "motor.measuredAngle", "to": "controller.positionMeasured"},
    {"from": "motor.measuredSpeed", "to": "controller.speedMeasured"},
    {"from": "motor.measuredCurrent", "to": "controller.phaseCurrents"},
    {"from": "motor.electricalAngle", "to": "controller.electricalAngle"},
    {"from": "controller.phaseOutputs", "to": "motor.phaseVoltage"}
  ]
}
)";
    const std::string three = (dir / "three.json").string();
    writeFile(three, threeBad);
    std::string table = "[0.1";
    for (int i = 1; i < 120; ++i) table += i == 7 ? ", \"nan\"" : ", 0";
    table += "]";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> expected;   // the whole standard error, line by line
    };
    const Case cases[] = {
        {"three bad arguments", {three},
         {"qelsim run: " + three + ":5: motor.inertia = -1: must be > 0",
          "qelsim run: " + three + ":6: motor.resistnce: unknown argument of Qel_Lib_motor_dq_sub; did you mean resistance?",
          "qelsim run: " + three + ":8: controller.speedIntegralTime = 0: must be > 0"}},
        {"zero inertia set", {"--set", "motor.inertia=0"}, {"qelsim run: --set motor.inertia=0: motor.inertia = 0: must be > 0"}},
        {"negative inertia set", {"--set", "motor.inertia=-1"},
         {"qelsim run: --set motor.inertia=-1: motor.inertia = -1: must be > 0"}},
        {"settings with the file's problems",
         {three, "--set", "motor.intertia=1", "--set", "motor.angleErrorTable=[1,2]", "--set",
          "controller.currentGain=inf"},
         {"qelsim run: --set motor.intertia=1: Qel_Lib_motor_dq_sub has no argument 'intertia'; did you mean inertia?",
          "qelsim run: " + three + ":5: motor.inertia = -1: must be > 0",
          "qelsim run: " + three + ":6: motor.resistnce: unknown argument of Qel_Lib_motor_dq_sub; did you mean resistance?",
          "qelsim run: --set motor.angleErrorTable=[1,2]: motor.angleErrorTable = 2 values: must have 120 values",
          "qelsim run: " + three + ":8: controller.speedIntegralTime = 0: must be > 0",
          "qelsim run: --set controller.currentGain=inf: controller.currentGain = inf: must be a finite number"}},
        {"one element of the table", {"--set", "motor.angleErrorTable=" + table},
         // A long --set is named by its start, so that the line stays one short line.
         {"qelsim run: --set motor.angleErrorTable=[0.1, 0, 0, 0, 0, ... (" + std::to_string(table.size() + 22) +
          " characters): motor.angleErrorTable[7] = nan: must be a finite number"}},
        {"an array for a number", {"--set", "controller.speedGain=[1]"},
         {"qelsim run: --set controller.speedGain=[1]: controller.speedGain = [1]: must be one number, not an array"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "out";
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", out.string()});
        const Result result = qelsimRun(dir, args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(lines(result.err), c.expected) << result.err;
        EXPECT_FALSE(fs::exists(out)) << out << " was created";
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

// A state that is damaged or belongs to another run is refused with one line saying which,
// before anything runs; none crashes the program.
TEST(RunCommand, DamagedOrForeignStatesAreRefused) {
    const fs::path dir = freshFolder();
    const fs::path state = dir / "state.mat";
    ASSERT_EQ(qelsimRun(dir, {"--out", (dir / "first").string(), "--stop-time", "0.02", "--save-state", state.string(), "--quiet"}).exitCode, 0);
    const std::string good = readFile(state);
    ASSERT_GT(good.size(), 1000u);
    const std::string damaged = "the state file is damaged: its content does not match its checksum";
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<std::string> extra;
        std::string message;
    };
    std::vector<Case> cases;
    for (size_t length : {size_t{0}, size_t{100}, size_t{128}, size_t{221}, good.size() / 2, good.size() - 1}) {
        const bool headerWhole = length >= 128;
        cases.push_back({"cut to " + std::to_string(length) + " bytes", good.substr(0, length), {},
                         headerWhole ? damaged : "not a state saved by this version of qelsim run"});
    }
    for (size_t offset : {size_t{50}, size_t{130}, size_t{221}, size_t{600}, good.size() / 2, good.size() - 8}) {
        std::string flipped = good;
        flipped[offset] = static_cast<char>(flipped[offset] ^ 0x10);
        cases.push_back({"byte " + std::to_string(offset) + " changed", flipped, {}, damaged});
    }
    cases.push_back({"a longer file", good + "x", {}, damaged});
    cases.push_back({"another scenario", good, {"--set", "motor.inertia=0.001"},
                     "the state was saved by a run of another scenario or with other --set values"});
    cases.push_back({"another solver", good, {"--solver", "ode1"},
                     "the state was saved by a run with solver ode4, this run uses ode1 (give --solver ode4 to continue it)"});
    cases.push_back({"a MAT file that is no state", readFile(dir / "first" / "signals.mat"), {},
                     "not a state saved by this version of qelsim run (no checksum in its header)"});
    const fs::path bad = dir / "bad.mat";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(bad, c.bytes);
        std::vector<std::string> args = {"--out", (dir / "out").string(), "--stop-time", "0.04", "--resume", bad.string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result result = qelsimRun(dir, args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err.rfind("qelsim run: " + bad.string() + ": " + c.message, 0), 0u) << result.err;
        EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    // The good file still continues the run.
    writeFile(bad, good);
    EXPECT_EQ(qelsimRun(dir, {"--out", (dir / "out").string(), "--stop-time", "0.04", "--resume", bad.string(), "--quiet"}).exitCode, 0);
}

// A made-up file that passes the checksum reaches the MAT reading itself: bytes of a real state
// changed one at a time (every fifth, three ways) and the file sealed again are refused with an
// Error or read, never read past what is there (the sanitizer build checks the reads) and
// never make matio allocate what the file cannot hold (such a file takes seconds to refuse).
TEST(StateFile, ChangedAndResealedFilesNeverReadOutOfBounds) {
    const fs::path dir = freshFolder();
    const fs::path state = dir / "state.mat";
    ASSERT_EQ(qelsimRun(dir, {"--out", (dir / "first").string(), "--stop-time", "0.02", "--save-state", state.string(), "--quiet"}).exitCode, 0);
    const std::string good = readFile(state);
    const StateOrigin origin{scenarioDigest(defaultScenario().document), "ode4"};
    ASSERT_EQ(readStateFile(state, origin).step, 2000);
    const fs::path bad = dir / "bad.mat";
    int refused = 0;
    for (size_t offset = 128; offset < good.size(); offset += 5) {
        {
            constexpr uint8_t kChanges[] = {0x01, 0x80, 0xff};
            std::string changed = good;
            changed[offset] = static_cast<char>(changed[offset] ^ kChanges[offset % 3]);
            writeFile(bad, changed);
            sealStateFile(bad);
            try {
                readStateFile(bad, origin);
            } catch (const Error&) {
                ++refused;
            }

        }
    }
    EXPECT_GT(refused, 0);
}

TEST(RunCommand, EveryShippedScenarioRunsFromTheCommandLine) {
    const fs::path dir = freshFolder();
    for (const char* name :
         {"current_loop", "velocity_loop", "position_loop", "dq_current_loop", "dq_velocity_loop", "minimal_dq_position"}) {
        SCOPED_TRACE(name);
        const Result result = qelsimRun(dir, {std::string(QEL_SCENARIO_DIR) + "/" + name + ".json", "--out",
                                              (dir / name).string(), "--stop-time", "0.02", "--quiet"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(filesIn(dir / name).size(), 6u);
    }
}

}  // namespace
}  // namespace qelsim::run
