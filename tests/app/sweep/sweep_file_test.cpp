// The sweep file and its design: which values each point gets, and the messages for bad files.
#include "app/sweep/sweep_file.h"
#include "app/sweep/point_runner.h"
#include "app/run/simulation.h"

#include "app/common/error.h"
#include "app/common/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace qelsim::sweep {
namespace {

// Scenario directory fixed at build time; every scenario and sweep file the tests read is resolved
// against it, so relative paths inside sweep text such as "../dq_velocity_loop.json" land beside
// the sweeps folder.
const std::filesystem::path kScenarios = QEL_SCENARIO_DIR;

// Parses sweep text as if it were a file named study.json in the sweeps folder, so error messages
// start with "study.json" and relative scenario paths resolve from there.
Sweep parse(const std::string& text) { return parseSweep(text, "study.json", kScenarios / "sweeps", std::nullopt); }

TEST(SweepDesign, GridIsTheFullProductWithTheLastParameterFastest) {
    const Sweep sweep = parse(R"({
        "scenario": "../dq_velocity_loop.json",
        "grid": {
            "controller.speedGain": {"from": 1, "to": 100, "count": 3, "scale": "log"},
            "loadTorque.final": [0.5, 1.5],
            "controller.currentGain": {"from": 2, "to": 3, "count": 3}
        }})");
    // Three log values times two listed values times three linear values gives 3 * 2 * 3 = 18
    // points.
    ASSERT_EQ(sweep.points, 18);
    // Point indices count in mixed radix with the last parameter as the lowest digit, so point 0
    // takes the first value of every parameter.
    EXPECT_EQ(pointValues(sweep, 0), (std::vector<double>{1, 0.5, 2}));
    EXPECT_EQ(pointValues(sweep, 1), (std::vector<double>{1, 0.5, 2.5}));
    // Index 3 is 0*6 + 1*3 + 0: the third parameter has wrapped once, so the second parameter
    // moves to 1.5 while the first stays at 1.
    EXPECT_EQ(pointValues(sweep, 3), (std::vector<double>{1, 1.5, 2}));
    // Index 6 is 1*6 + 0 + 0, the first step of the slowest parameter; a log range from 1 to 100
    // in three values has 10 in the middle.
    EXPECT_EQ(pointValues(sweep, 6)[0], 10.0);
    // The ends of a range are the given numbers exactly, also on a logarithmic scale.
    EXPECT_EQ(pointValues(sweep, 17), (std::vector<double>{100, 1.5, 3}));
    // Only a range with "scale": "log" sets logScale; the plain from/to range and the explicit
    // list do not.
    EXPECT_TRUE(sweep.parameters[0].logScale);
    EXPECT_FALSE(sweep.parameters[2].logScale);
    // Without metrics named, every figure of the scenario's analysis is collected.
    EXPECT_EQ(sweep.metrics.front(), "speed.stepTime");
    EXPECT_EQ(sweep.metrics.back(), "speed.recoveryTime");
}

// A range whose ends and steps are round numbers gives those numbers exactly, so that a point is
// named and reproduced by the short text a user would type; values with no short form stay as
// computed (the shipped gain grid's, whose points earlier results hold).
TEST(SweepDesign, RoundRangesGiveRoundNumbers) {
    // Each case pairs a range object with the exact doubles it must produce; EXPECT_EQ on the
    // vectors compares bit for bit, so any rounding drift fails.
    const struct {
        const char* range;
        std::vector<double> values;
    } cases[] = {
        {R"({"from": 2, "to": 16, "count": 4, "scale": "log"})", {2, 4, 8, 16}},
        {R"({"from": 1e-6, "to": 1e6, "count": 7, "scale": "log"})", {1e-6, 1e-4, 1e-2, 1, 1e2, 1e4, 1e6}},
        {R"({"from": -16, "to": -2, "count": 4, "scale": "log"})", {-16, -8, -4, -2}},
        {R"({"from": 0.01, "to": 0.05, "count": 5})", {0.01, 0.02, 0.03, 0.04, 0.05}},
        {R"({"from": -1, "to": 1, "count": 11})", {-1, -0.8, -0.6, -0.4, -0.2, 0, 0.2, 0.4, 0.6, 0.8, 1}},
        {R"({"from": 0.1, "to": 1, "count": 10})", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}},
        {R"({"from": 2, "to": 20, "count": 3, "scale": "log"})", {2, 6.32455532033676, 20}},
    };
    // Each range is spliced into a one-parameter grid on motor.inertia, so values[0..] are exactly
    // the range's points.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        // The default scenario is used here because no "scenario" key is given.
        const Sweep sweep = parse(std::string(R"({"grid": {"motor.inertia": )") + c.range + "}}");
        // The last case is not round: a log range of three values has the geometric mean in the
        // middle, sqrt(2 * 20) = sqrt(40), about 6.3246, which is kept as computed.
        EXPECT_EQ(sweep.parameters[0].values, c.values);
    }
    // The point's setting is the very double of the design, recorded in its shortest text.
    const Sweep sweep = parse(R"({"grid": {"motor.inertia": {"from": 2, "to": 16, "count": 4, "scale": "log"}}})");
    // Point 1 of the log range 2..16 in four values is 4, the second value.
    const std::vector<run::Setting> settings = pointSettings(sweep, pointValues(sweep, 1));
    ASSERT_EQ(settings.size(), 1u);
    // The setting carries the double itself, not a reparsed string, so it must equal 4.0 exactly.
    EXPECT_EQ(std::get<double>(settings[0].value), 4.0);
    EXPECT_EQ(run::settingText(settings[0]), "motor.inertia=4");
    // The shipped gain sweep is read from disk to check that its non-round values survive text
    // round trips.
    const Sweep gains = loadSweepFile(kScenarios / "sweeps" / "dq_velocity_gains.json");
    for (const double gain : gains.parameters[0].values) {
        double read = 0.0;
        // Each value must print to text that reads back to the identical double; otherwise a point
        // named by its text could not be reproduced.
        ASSERT_TRUE(readNumber(formatNumber(gain), read));
        EXPECT_EQ(read, gain);
    }
    // A non-round grid value prints with its full shortest round-trip digits rather than being
    // shortened.
    EXPECT_EQ(formatNumber(gains.parameters[0].values[1]), "2.9355985352441394");
}

// Monte Carlo draws must be a pure function of seed and point index, with no state carried from
// one read to the next.
TEST(SweepDesign, MonteCarloPointsDependOnlyOnSeedAndIndex) {
    const std::string text = R"({
        "monteCarlo": {"seed": SEED, "points": 4000, "parameters": {
            "motor.inertia": {"tolerance": 0.3},
            "motor.resistance": {"uniform": [0.3, 0.5]},
            "loadTorque.final": {"normal": [2, 0.5]},
            "motor.encoderErrorAmplitude": {"tolerance": 0.6, "distribution": "normal"}
        }}})";
    // Swaps the four-character SEED placeholder for a seed and parses afresh, so each call builds
    // an independent Sweep.
    auto withSeed = [&](const char* seed) {
        std::string t = text;
        t.replace(t.find("SEED"), 4, seed);
        return parse(t);
    };
    // 4000 points with seed 7 serve both the repeatability checks and the statistics below.
    const Sweep sweep = withSeed("7");
    // The same point read later, or from another parse, has the same values bit for bit.
    const std::vector<double> last = pointValues(sweep, 3999);
    // A separate parse with the same seed must give the same last point, which rules out state
    // shared between Sweep objects.
    EXPECT_EQ(pointValues(withSeed("7"), 3999), last);
    EXPECT_EQ(pointValues(sweep, 3999), last);
    // A different seed must change the draw; a single point is enough to catch a seed that is
    // ignored.
    EXPECT_NE(pointValues(withSeed("8"), 3999), last);

    // The default scenario is the base: inertia 2e-4, encoder error amplitude 0.02.
    std::vector<double> sum(4, 0.0), squares(4, 0.0);
    // Collects the uniform resistance draws to check that no two of the 4000 points repeat a
    // value.
    std::set<double> distinct;
    for (int64_t i = 0; i < sweep.points; ++i) {
        const std::vector<double> v = pointValues(sweep, i);
        // A uniform tolerance of 0.3 around the base inertia 2e-4 keeps draws in [1.4e-4, 2.6e-4),
        // closed at the low end and open at the high end.
        EXPECT_GE(v[0], 0.0002 * 0.7);
        EXPECT_LT(v[0], 0.0002 * 1.3);
        // The explicit uniform [0.3, 0.5] range has the same half-open bounds.
        EXPECT_GE(v[1], 0.3);
        EXPECT_LT(v[1], 0.5);
        distinct.insert(v[1]);
        for (size_t j = 0; j < 4; ++j) {
            sum[j] += v[j];
            squares[j] += v[j] * v[j];
        }
    }
    // Equal values would mean points repeat, so all 4000 draws must differ.
    EXPECT_EQ(distinct.size(), 4000u);
    const double n = 4000.0;
    auto mean = [&](size_t j) { return sum[j] / n; };
    // Population standard deviation from sums: sqrt(E[x^2] - mean^2).
    auto sd = [&](size_t j) { return std::sqrt(squares[j] / n - mean(j) * mean(j)); };
    // Loose bounds: about four standard errors of 4000 draws.
    EXPECT_NEAR(mean(0), 0.0002, 0.0002 * 0.3 * 0.04);
    // Uniform width 0.2 gives sd 0.2/sqrt(12), about 0.058, and standard error about 0.0009; the
    // bound of 0.006 is several times that.
    EXPECT_NEAR(mean(1), 0.4, 0.2 * 0.03);
    // Normal [2, 0.5] has standard error 0.5/sqrt(4000), about 0.0079; the bound 0.035 is about
    // four of them.
    EXPECT_NEAR(mean(2), 2.0, 0.5 * 0.07);
    // The sd estimate's own error is about 0.5/sqrt(8000), about 0.0056, so 0.025 allows roughly
    // four.
    EXPECT_NEAR(sd(2), 0.5, 0.5 * 0.05);
    // A normal tolerance spans three standard deviations: 0.02 * 0.6 / 3.
    EXPECT_NEAR(mean(3), 0.02, 0.004 * 0.07);
    // Same relative bounds as the normal parameter above, scaled to sd 0.004.
    EXPECT_NEAR(sd(3), 0.004, 0.004 * 0.05);
}

TEST(SweepDesign, FixedSettingsChangeTheBaseOfEveryPoint) {
    // "set" applies fixed values before the design, so each point varies inertia around 0.0003 and
    // runs with the reference final at 45.
    const Sweep sweep = parse(R"({
        "set": {"motor.inertia": 0.0003, "positionReference.final": 45},
        "monteCarlo": {"seed": 1, "points": 3, "parameters": {"motor.inertia": {"tolerance": 0.1}}}})");
    // The fixed settings land in base, while scenario keeps the file as read with its own final
    // value of 90.
    EXPECT_EQ(sweep.base.document["blocks"]["positionReference"]["final"], 45);
    EXPECT_EQ(sweep.scenario.document["blocks"]["positionReference"]["final"], 90);
    // The tolerance is taken around the value set, not the scenario's own.
    EXPECT_EQ(sweep.parameters[0].distribution.low, 0.0003 - 0.0003 * 0.1);
    // Point 2 is the last of three; its drawn inertia must reach the run setting unchanged.
    const double inertia = pointValues(sweep, 2)[0];
    const std::vector<run::Setting> settings = pointSettings(sweep, pointValues(sweep, 2));
    ASSERT_EQ(settings.size(), 1u);
    // The setting text uses the same shortest number format as formatNumber, so the printed point
    // reproduces the drawn double.
    EXPECT_EQ(run::settingText(settings[0]), "motor.inertia=" + formatNumber(inertia));
    EXPECT_EQ(std::get<double>(settings[0].value), inertia);
}

TEST(SweepDesign, ToleranceOfAnOmittedArgumentIsTakenAroundItsDefault) {
    // The parse is written out in full here, but the arguments match parse(), only the scenario
    // differs.
    const Sweep sweep = parseSweep(R"({
        "scenario": "../minimal_dq_position.json",
        "monteCarlo": {"seed": 1, "points": 3, "parameters": {"motor.inertia": {"tolerance": 0.1}}}})",
                                   "study.json", kScenarios / "sweeps", std::nullopt);
    // Per the test name this scenario gives no inertia, so the tolerance band of 10% is built
    // around the default 0.0002: 0.00018 to 0.00022.
    EXPECT_EQ(sweep.parameters[0].distribution.low, 0.0002 - 0.0002 * 0.1);
    EXPECT_EQ(sweep.parameters[0].distribution.high, 0.0002 + 0.0002 * 0.1);
}

// Each case must be rejected, and its message must contain the expected text, usually prefixed by
// file and line.
TEST(SweepFile, BadFilesNameTheLineAndWhatIsWrong) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"{\n \"grid\": {\n  \"motor.inertia\": [1,\n", "study.json:4:1: malformed JSON"},
        {"{\n \"grids\": {}\n}", "study.json:2: unknown key 'grids'"},
        {"{\n \"metrics\": [\"position.riseTime\"]\n}", "study.json: give exactly one design: \"grid\" or \"monteCarlo\""},
        {"{\n \"grid\": {\"motor.inertia\": [1]},\n \"monteCarlo\": {}\n}", "study.json: give exactly one design"},
        {"{\n \"grid\": {\n  \"motor.inertiaa\": [1, 2]\n }\n}",
         "study.json:3: motor.inertiaa: Qel_Lib_motor_dq_sub has no argument 'inertiaa'"},
        {"{\n \"grid\": {\n  \"engine.inertia\": [1, 2]\n }\n}", "study.json:3: engine.inertia: the scenario has no block 'engine'"},
        {"{\n \"grid\": {\n  \"positionReference.finale\": [1]\n }\n}",
         "study.json:3: positionReference.finale: a step block has no parameter 'finale'"},
        {"{\n \"grid\": {\n  \"motor.inertia\": []\n }\n}", "study.json:3: the list of values is empty"},
        {"{\n \"grid\": {\n  \"motor.inertia\": [1,\n    \"x\"]\n }\n}", "study.json:4: expected a number"},
        {"{\n \"grid\": {\n  \"motor.inertia\": {\"from\": 1, \"to\": 2,\n   \"count\": 0}\n }\n}",
         "study.json:4: expected a whole number of values, at least 1"},
        {"{\n \"grid\": {\n  \"motor.inertia\": {\"from\": 0, \"to\": 2, \"count\": 3, \"scale\": \"log\"}\n }\n}",
         "study.json:3: a logarithmic range needs both ends of the same sign"},
        {"{\n \"grid\": {\n  \"motor.inertia\": {\"from\": 1, \"count\": 3}\n }\n}", "study.json:3: a range needs \"to\""},
        {"{\n \"grid\": {\"a.b\": [1]}, \"scenario\": \"missing.json\"\n}", "missing.json: cannot read the scenario file: No such file or directory (the base scenario of study.json)"},
        {"{\n \"monteCarlo\": {\"seed\": -1, \"points\": 5, \"parameters\": {\"motor.inertia\": {\"tolerance\": 0.1}}}\n}",
         "study.json:2: expected a whole number, 0 or more"},
        {"{\n \"monteCarlo\": {\"seed\": 1, \"points\": 5,\n  \"parameters\": {\n   \"motor.inertia\": {\"uniform\": [2, 1]}}}\n}",
         "study.json:4: low must be below high"},
        {"{\n \"monteCarlo\": {\"seed\": 1, \"points\": 5,\n  \"parameters\": {\n   \"zero.value\": {\"tolerance\": 0.1}}}\n}",
         "study.json:4: zero.value is 0 in the base scenario"},
        {"{\n \"monteCarlo\": {\"seed\": 1, \"points\": 5,\n  \"parameters\": {\n   \"motor.inertia\": {\"normal\": [1, 0]}}}\n}",
         "study.json:4: the standard deviation must be positive"},
        {"{\n \"grid\": {\"motor.inertia\": [1]},\n \"metrics\": [\n  \"position.riseTime\",\n  \"position.wobble\"\n ]\n}",
         "study.json:5: unknown metric 'position.wobble'"},
        {"{\n \"grid\": {\"motor.inertia\": [1]},\n \"metrics\": [\"final.motor.nothing\"]\n}", "study.json:3: unknown metric"},
        {"{\n \"grid\": {\"motor.inertia\": [1]},\n \"metrics\": [\"position.riseTime\"],\n \"objective\": {\"minimize\": "
         "\"position.settlingTime\"}\n}",
         "study.json:4: 'position.settlingTime' is not one of the sweep's metrics"},
        {"{\n \"grid\": {\"motor.inertia\": [1]},\n \"keep\": \"everything\"\n}", "study.json:3: unknown value 'everything'"},
        {"{\n \"grid\": {\"motor.inertia\": [1]},\n \"set\": {\n  \"motor.mass\": 3}\n}", "study.json:4: motor.mass: Qel_Lib_motor_dq_sub has no argument"},
    };
    // Messages are matched as substrings, so cases can check only the start of a longer message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Acceptance of a bad file is itself a failure, hence FAIL right after parse.
        try {
            parse(c.text);
            FAIL() << "accepted";
        } catch (const Error& error) {
            // Prints the actual message on mismatch so the expected text can be compared.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

// Each metric has the unit its pictures are labelled with; a built-in block's signal has the unit
// of the plug-in input it feeds.
TEST(SweepFile, MetricsCarryTheirUnits) {
    // Mixes step-analysis metrics with final, rms and energy signal metrics, including indexed
    // signals, so each kind's unit rule is checked.
    const Sweep sweep = parse(R"({
        "scenario": "../dq_velocity_loop.json",
        "grid": {"controller.speedGain": [3]},
        "metrics": ["speed.settlingTime", "speed.overshootPercent", "speed.peakDeviation", "speed.iae", "speed.itae",
                    "final.motor.measuredSpeed", "final.speedReference.out", "rms.motor.measuredCurrent[1]", "energy.loadTorque.out",
                    "final.currentsDq.out[0]"]})");
    // Integral errors take the signal unit times seconds: iae is rpm s and itae, weighted by time,
    // is rpm s^2; energy of a torque in N m gives N m s.
    EXPECT_EQ(sweep.metricUnits, (std::vector<std::string>{"s", "%", "rpm", "rpm s", "rpm s^2", "rev/min", "rev/min", "A", "N m s", "A"}));
}

// The figures a sweep collects beyond the step analysis are those of the same run in one process:
// an integral error of the step, and a signal metric over the whole run.
TEST(SweepMetrics, SignalMetricsAndIntegralErrorsAreTheRunsOwn) {
    // A short stop time of 0.03 keeps both runs quick; the metrics mix two signal metrics with two
    // integral errors of the step.
    const Sweep sweep = parse(R"({
        "scenario": "../dq_velocity_loop.json",
        "stopTime": 0.03,
        "grid": {"controller.speedGain": [3]},
        "metrics": ["rms.motor.measuredCurrent[1]", "peak.controller.phaseOutputs[0]", "speed.iae", "speed.itae"]})");
    // Only the copied metric values leave the block; the runner is destroyed before the reference
    // simulation is built.
    std::vector<std::optional<double>> collected;
    {
        PointRunner runner(sweep, QEL_PLUGIN_DIR);
        const PointResult result = runner.run(pointValues(sweep, 0), std::nullopt);
        ASSERT_TRUE(result.ok) << result.message;
        collected = result.metrics;
    }
    // The reference run repeats the point by hand: same plugin directory, same stop time and the
    // point's one setting.
    run::SimulationOptions options;
    options.pluginDir = QEL_PLUGIN_DIR;
    options.overrides.stopTime = 0.03;
    options.settings = {run::parseSetting("controller.speedGain=3")};
    run::Simulation simulation(sweep.base, options);
    simulation.run();
    double squares = 0.0;
    const std::vector<double> current = simulation.signal("motor.measuredCurrent[1]");
    // RMS over every recorded sample of the whole run, matching the sweep's rms metric exactly.
    for (const double x : current) squares += x * x;
    double peak = 0.0;
    // Peak is the largest absolute value, so negative excursions count.
    for (const double x : simulation.signal("controller.phaseOutputs[0]")) peak = std::max(peak, std::fabs(x));
    const run::StepMetrics step = simulation.metrics().at(0);
    ASSERT_EQ(collected.size(), 4u);
    // Exact equality holds only if the sweep computes the same sum in the same order over the same
    // samples.
    EXPECT_EQ(collected[0], std::sqrt(squares / static_cast<double>(current.size())));
    EXPECT_EQ(collected[1], peak);
    EXPECT_GT(peak, 0.0);
    // The integral errors come from the first step of the run's own analysis.
    EXPECT_EQ(collected[2], step.iae);
    EXPECT_EQ(collected[3], step.itae);
    EXPECT_GT(step.iae.value(), 0.0);
}

// A value of the sweep file reaches the same check as one of qelsim run --set, with the same
// message after its place.
TEST(SweepFile, AnOutOfRangeSettingGivesTheMessageOfQelsimRun) {
    // Captures the message from the command-line path so the sweep path can be compared with it
    // word for word.
    std::string fromCommandLine;
    try {
        run::Scenario scenario = run::defaultScenario();
        // The negative time is accepted when applied and is only rejected when the run plan is
        // built.
        run::applySetting(scenario, run::parseSetting("controller.speedIntegralTime=-1"));
        run::buildRunPlan(scenario, ".", {});
        FAIL() << "--set accepted";
    } catch (const Error& error) {
        // The place names the --set option, while message() holds the text after it.
        EXPECT_EQ(error.place(), "--set controller.speedIntegralTime=-1");
        fromCommandLine = error.message();
    }
    try {
        parse("{\n \"grid\": {\"motor.inertia\": [1]},\n \"set\": {\n  \"controller.speedIntegralTime\": -1}\n}");
        FAIL() << "the sweep file was accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.place(), "study.json:4");
        EXPECT_EQ(error.message(), fromCommandLine);
    }
    // rfind at position 0 is a prefix test: the message must begin with the setting and its value.
    EXPECT_EQ(fromCommandLine.rfind("controller.speedIntegralTime = -1: must be ", 0), 0u) << fromCommandLine;
}

TEST(SweepFile, ShippedSweepsRead) {
    // Both shipped sweep files must parse and give the expected design type.
    const Sweep gains = loadSweepFile(kScenarios / "sweeps" / "dq_velocity_gains.json");
    EXPECT_EQ(gains.design, Sweep::Design::grid);
    EXPECT_EQ(gains.parameters.size(), 2u);
    const Sweep tolerances = loadSweepFile(kScenarios / "sweeps" / "dq_position_tolerances.json");
    EXPECT_EQ(tolerances.design, Sweep::Design::monteCarlo);
    // The tolerance sweep's base is the position-loop scenario named in the file.
    EXPECT_EQ(tolerances.base.document["name"], "dq_position_loop");
}

TEST(SweepShards, EveryPointIsInExactlyOneShard) {
    // Shard counts of 1, 3 and 7 include the trivial case and counts that do not divide 50.
    for (int shards : {1, 3, 7}) {
        for (int64_t i = 0; i < 50; ++i) {
            int holders = 0;
            // Shards are numbered 1 to shards, and each point must report membership in exactly
            // one.
            for (int k = 1; k <= shards; ++k) holders += inShard(i, k, shards) ? 1 : 0;
            EXPECT_EQ(holders, 1) << "point " << i << " of " << shards << " shards";
        }
    }
    // Spot checks pin the numbering: point 0 is in shard 1 and point 5 in the third of three.
    EXPECT_TRUE(inShard(0, 1, 3));
    EXPECT_TRUE(inShard(5, 3, 3));
}

}  // namespace
}  // namespace qelsim::sweep
