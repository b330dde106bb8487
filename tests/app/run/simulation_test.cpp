// The simulation API as a script drives it: run, continue, read signals, save and restore.
// The plug-ins keep per-process state, so each test holds one Simulation at a time.
#include "app/run/simulation.h"

#include <gtest/gtest.h>

#include <bit>
#include <algorithm>
#include <cstring>
#include <functional>

#include "app/common/number_format.h"
#include "test_files.h"

namespace qelsim::run {
namespace {

SimulationOptions options(std::vector<std::string> settings = {}) {
    SimulationOptions result;
    result.pluginDir = QEL_PLUGIN_DIR;
    for (const std::string& setting : settings) result.settings.push_back(parseSetting(setting));
    return result;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

qelengine::SignalLog runInOneGo(double time) {
    Simulation simulation(defaultScenario(), options());
    simulation.advanceTo(time);
    return simulation.log();
}

TEST(Simulation, ContinuingGivesTheSameSignalsAsOneRun) {
    const qelengine::SignalLog whole = runInOneGo(0.08);
    ASSERT_EQ(whole.time.size(), 801u);
    {
        // Read between the advances: the first segment is finished and then continued.
        Simulation simulation(defaultScenario(), options());
        simulation.advanceTo(0.04);
        EXPECT_EQ(simulation.log().time.size(), 401u);
        simulation.advanceTo(0.08);
        EXPECT_TRUE(sameBits(simulation.log().time, whole.time));
        EXPECT_TRUE(sameBits(simulation.log().values, whole.values));
    }
    {
        // Not read between the advances.
        Simulation simulation(defaultScenario(), options());
        simulation.advanceTo(0.02);
        simulation.advanceTo(0.05);
        simulation.advanceTo(0.08);
        EXPECT_TRUE(sameBits(simulation.log().values, whole.values));
        EXPECT_EQ(simulation.timing().steps, 8000);
    }
}

// Streamed rows are the rows a kept log holds, each once, in chunks of a bounded size, also
// across segments finished in between; the summary read from the kept columns is the same.
TEST(Simulation, StreamedRowsAreTheKeptLog) {
    nlohmann::ordered_json keptSummary;
    qelengine::SignalLog whole;
    {
        Simulation simulation(defaultScenario(), options());
        simulation.advanceTo(0.6);
        whole = simulation.log();
        keptSummary = simulation.summary();
    }
    qelengine::SignalLog streamed;
    size_t largestChunk = 0;
    Simulation simulation(defaultScenario(), options());
    simulation.streamRows([&](const SignalRows& rows) {
        streamed.columns = rows.columns;
        largestChunk = std::max(largestChunk, rows.size());
        streamed.time.insert(streamed.time.end(), rows.time.begin(), rows.time.end());
        streamed.values.insert(streamed.values.end(), rows.values.begin(), rows.values.end());
    });
    simulation.advanceTo(0.1);
    simulation.finish();
    simulation.advanceTo(0.2);
    simulation.advanceTo(0.6);   // past the analysed rows' buffer: the rest go to the disk
    nlohmann::ordered_json summary = simulation.summary();
    EXPECT_EQ(streamed.columns, whole.columns);
    EXPECT_TRUE(sameBits(streamed.time, whole.time));
    EXPECT_TRUE(sameBits(streamed.values, whole.values));
    EXPECT_LE(largestChunk, 2001u);   // a chunk of 20000 steps logged every 10th, and its first
    for (auto* s : {&summary, &keptSummary}) {
        s->erase("wallSeconds");
        s->erase("simulatedSecondsPerWallSecond");
    }
    EXPECT_EQ(summary.dump(), keptSummary.dump());
    EXPECT_THROW(simulation.log(), Error);
}

TEST(Simulation, RestoringASavedStateContinuesBitForBit) {
    const qelengine::SignalLog whole = runInOneGo(0.08);
    qelengine::EngineState state;
    {
        Simulation simulation(defaultScenario(), options());
        simulation.advanceTo(0.04);
        state = simulation.saveState();
    }
    Simulation simulation(defaultScenario(), options());
    simulation.restoreState(state);
    EXPECT_EQ(simulation.time(), 0.04);
    simulation.advanceTo(0.08);
    const qelengine::SignalLog& rest = simulation.log();
    ASSERT_EQ(rest.time.size(), 401u);
    const size_t offset = 400 * static_cast<size_t>(whole.columns);
    EXPECT_TRUE(sameBits(rest.values, std::vector<double>(whole.values.begin() + static_cast<std::ptrdiff_t>(offset), whole.values.end())));
    EXPECT_EQ(simulation.timing().steps, 4000);
}

std::string messageOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

// A state file continues only a simulation of the same scenario, settings and solver; the one it
// came from continues bit for bit.
TEST(Simulation, StateFileContinuesOnlyTheRunItCameFrom) {
    const qelengine::SignalLog whole = runInOneGo(0.04);
    const std::filesystem::path file = freshFolder() / "state.mat";
    {
        Simulation simulation(defaultScenario(), options());
        simulation.advanceTo(0.02);
        simulation.saveStateFile(file);
    }
    const std::string other = file.string() + ": the state was saved by a run of another scenario or with other --set values";
    EXPECT_EQ(messageOf([&] { Simulation(defaultScenario(), options({"motor.inertia=3e-4"})).restoreStateFile(file); }).rfind(other, 0), 0u);
    SimulationOptions ode1 = options();
    ode1.overrides.solver = "ode1";
    EXPECT_EQ(messageOf([&] { Simulation(defaultScenario(), ode1).restoreStateFile(file); }),
              file.string() + ": the state was saved by a run with solver ode4, this run uses ode1 (give --solver ode4 to continue it)");
    // A later stop time is the same run.
    SimulationOptions later = options();
    later.overrides.stopTime = 0.5;
    Simulation simulation(defaultScenario(), later);
    simulation.restoreStateFile(file);
    simulation.advanceTo(0.04);
    EXPECT_EQ(simulation.log().values.back(), whole.values.back());
}

// A plot that cannot be drawn is refused when the simulation is built, not after it ran.
TEST(Simulation, PlotLayoutIsCheckedBeforeTheRun) {
    Scenario scenario = defaultScenario();
    const nlohmann::ordered_json panel = scenario.document["plot"]["panels"][0];
    scenario.document["plot"]["panels"] = nlohmann::ordered_json::array();
    for (int i = 0; i < 100; ++i) scenario.document["plot"]["panels"].push_back(panel);
    EXPECT_EQ(messageOf([&] { Simulation(scenario, options()); }).rfind("default scenario: plot: 100 panels need an image", 0), 0u);
}

TEST(Simulation, SignalsByNameAndSettings) {
    Simulation simulation(defaultScenario(), options({"positionReference.final=45", "positionReference.time=0.01"}));
    simulation.advanceTo(0.03);
    EXPECT_EQ(simulation.time(), 3000 * 1e-5);
    const std::vector<double> reference = simulation.signal("positionReference.out");
    ASSERT_EQ(reference.size(), 301u);
    EXPECT_EQ(reference.front(), 0.0);
    EXPECT_EQ(reference.back(), 45.0);
    const std::vector<double> current = simulation.signal("motor.measuredCurrent[1]");
    const qelengine::SignalLog& log = simulation.log();
    const auto& names = simulation.plan().columnNames;
    const int column = static_cast<int>(std::find(names.begin(), names.end(), "motor.measuredCurrent[1]") - names.begin());
    EXPECT_EQ(current[200], log.at(200, column));
    EXPECT_EQ(simulation.signal("time").back(), 3000 * 1e-5);
    EXPECT_EQ(simulation.summary()["analysis"][0]["stepTime"], 0.01);
    // The plot's title was written for the scenario's own values; the line under it names the
    // settings this run was made with, also those changed on the way.
    EXPECT_EQ(simulation.plan().plotSettings, "set: positionReference.final=45, positionReference.time=0.01");
    simulation.set(parseSetting("loadTorque.final=1.5"));
    EXPECT_EQ(simulation.plan().plotSettings,
              "set: positionReference.final=45, positionReference.time=0.01, loadTorque.final=1.5 (from t = " +
                  formatNumber(simulation.time()) + " s)");

    EXPECT_EQ(messageOf([&] { simulation.signal("motor.measuredCurrent"); }).rfind("no logged signal 'motor.measuredCurrent' (logged: ", 0), 0u);
    EXPECT_EQ(messageOf([&] { simulation.advanceTo(0.02); }), "cannot run to 0.02 s: the simulation is at 0.030000000000000002 s, with steps of 1e-05 s");
    EXPECT_EQ(messageOf([&] { simulation.restoreState(qelengine::EngineState{}, "s.mat"); }),
              "s.mat: a state can be restored only before the simulation runs");
}

TEST(Simulation, OnlyOneAtATimeInAProcess) {
    {
        Simulation first(defaultScenario(), options());
        try {
            Simulation second(defaultScenario(), options());
            ADD_FAILURE() << "a second simulation was built";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), "another simulation exists in this process; run one at a time");
        }
        Simulation moved(std::move(first));
        moved.advanceTo(1e-3);
    }
    // A failed build gives the slot back too.
    EXPECT_THROW(Simulation(defaultScenario(), options({"nobody.x=1"})), Error);
    Simulation again(defaultScenario(), options());
    again.advanceTo(1e-3);
    EXPECT_EQ(again.step(), 100);
}

// A value set between advances is taken in place from the step where it is set: the run goes on
// exactly as a simulation built with that value does from the state there.
TEST(Simulation, SetTakesEffectFromTheCurrentStepAsIfBuiltWithIt) {
    const std::vector<std::string> changes = {"controller.speedGain=2.5", "positionReference.final=45", "zero.value=0.25"};
    qelengine::SignalLog whole;
    nlohmann::ordered_json settings;
    {
        Simulation changed(defaultScenario(), options());
        changed.advanceTo(0.006);
        for (const std::string& change : changes) changed.set(parseSetting(change));
        changed.advanceTo(0.03);
        whole = changed.log();
        settings = changed.summary()["run"]["settings"];
    }
    qelengine::EngineState state;
    {
        Simulation before(defaultScenario(), options());
        before.advanceTo(0.006);
        state = before.saveState();
    }
    qelengine::SignalLog tail;
    {
        Simulation built(defaultScenario(), options(changes));
        built.restoreState(state);
        built.advanceTo(0.03);
        tail = built.log();
    }
    ASSERT_EQ(whole.time.size(), 301u);
    ASSERT_EQ(tail.time.size(), 241u);
    const std::vector<double> wholeTail(whole.values.end() - static_cast<std::ptrdiff_t>(tail.values.size()), whole.values.end());
    EXPECT_TRUE(sameBits(wholeTail, tail.values));
    // And the change did change the run.
    EXPECT_FALSE(sameBits(whole.values, runInOneGo(0.03).values));
    EXPECT_EQ(settings[0], "controller.speedGain=2.5 (from t = 0.006 s)");
}

// A refused value leaves the simulation as it was: it runs on as if nothing had been asked.
TEST(Simulation, RefusedSettingsLeaveTheSimulationAsItWas) {
    const struct {
        const char* setting;
        const char* message;
    } cases[] = {
        {"controller.speedIntegralTime=-1", "--set controller.speedIntegralTime=-1: controller.speedIntegralTime = -1: must be "},
        {"controller.nope=1", "--set controller.nope=1: Qel_Lib_wexa_position_controller_dq_sub has no argument 'nope'"},
        {"zero.value=[1, 2]",
         "--set zero.value=[1, 2]: connection zero.out -> controller.speedFeedForward: width 2 does not match width 1"},
        {"positionError.signs=+-+", "--set positionError.signs=+-+: block 'positionError' would have 3 inputs instead of 2"},
        {"positionReference.time=x", "--set positionReference.time=x: blocks.positionReference.time: expected a number"},
    };
    const qelengine::SignalLog untouched = runInOneGo(0.04);
    Simulation simulation(defaultScenario(), options());
    simulation.advanceTo(0.01);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(messageOf([&] { simulation.set(parseSetting(c.setting)); }).rfind(c.message, 0), 0u)
            << messageOf([&] { simulation.set(parseSetting(c.setting)); });
    }
    simulation.advanceTo(0.04);
    EXPECT_TRUE(sameBits(simulation.log().values, untouched.values));
    EXPECT_TRUE(simulation.summary()["run"]["settings"].empty());
}

// Settings reach the model as the doubles they are, whatever text they would print as.
TEST(Simulation, SettingsKeepTheirNumbersExactly) {
    for (const double value : {1e-16, 5e-324, 1.0000000000000002, 0.1, -0.0, 3.0}) {
        SCOPED_TRACE(formatNumberFull(value));
        SimulationOptions given = options();
        given.settings.push_back(makeSetting("positionReference.final", value, "test"));
        Simulation simulation(defaultScenario(), given);
        const double taken = simulation.plan().model.blocks[2].builtin->number("final");
        EXPECT_EQ(std::bit_cast<uint64_t>(taken), std::bit_cast<uint64_t>(value));
    }
}

// An exception from the progress report (an interrupt) stops the run at the step reached, which
// is then the last row; the simulation continues from there as if it had been asked to stop.
TEST(Simulation, AnInterruptedRunStandsWhereItStoppedAndContinues) {
    struct Interrupt {};
    const qelengine::SignalLog whole = runInOneGo(0.3);
    Simulation simulation(defaultScenario(), options());
    EXPECT_THROW(simulation.advanceTo(0.3, [](int64_t) { throw Interrupt{}; }), Interrupt);
    EXPECT_GT(simulation.time(), 0.0);
    EXPECT_LT(simulation.time(), 0.3);
    EXPECT_EQ(simulation.log().time.back(), simulation.time());
    simulation.advanceTo(0.3);
    EXPECT_TRUE(sameBits(simulation.log().values, whole.values));
}

}  // namespace
}  // namespace qelsim::run
