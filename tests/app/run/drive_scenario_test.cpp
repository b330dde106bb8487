// Scenarios with the drive's built-in kinds: a bad parameter is refused before the run, in one
// line naming the parameter and its line in the file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/run/run_plan.h"
#include "app/run/scenario.h"
#include "host/engine/drive_blocks.h"
#include "host/engine/engine.h"

namespace qelsim::run {
namespace {

// A switched inverter driving a machine, with one parameter line left for the case.
std::string scenarioText(const std::string& motorLine, const std::string& inverterLine) {
    return "{\n"
           "  \"name\": \"drive\",\n"
           "  \"stopTime\": 0.01,\n"
           "  \"stepSize\": 1e-05,\n"
           "  \"blocks\": {\n"
           "    \"motor\": {\"type\": \"pmsm\",\n" +
           motorLine +
           "      \"resistance\": 0.4},\n"
           "    \"inverter\": {\"type\": \"inverter\", \"mode\": \"switched\",\n" +
           inverterLine +
           "      \"onStateDrop\": 0.8},\n"
           "    \"references\": {\"type\": \"constant\", \"value\": [1, 0, -1]},\n"
           "    \"load\": {\"type\": \"constant\", \"value\": 0}\n"
           "  },\n"
           "  \"connections\": [\n"
           "    {\"from\": \"references\", \"to\": \"inverter.references\"},\n"
           "    {\"from\": \"motor.currents\", \"to\": \"inverter.currents\"},\n"
           "    {\"from\": \"inverter.voltages\", \"to\": \"motor.voltages\"},\n"
           "    {\"from\": \"load\", \"to\": \"motor.loadTorque\"}\n"
           "  ]\n"
           "}\n";
}

std::string planError(const std::string& text) {
    try {
        buildRunPlan(parseScenario(text, "drive.json", "."), QEL_PLUGIN_DIR, {});
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

TEST(DriveScenario, BadParametersAreRefusedWithTheirLine) {
    const struct {
        const char* name;
        const char* motorLine;
        const char* inverterLine;
        const char* message;
    } cases[] = {
        {"DC-link voltage of zero", "", "      \"dcVoltage\": 0,\n", "drive.json:9: blocks.inverter.dcVoltage: must be > 0, got 0"},
        {"negative DC-link voltage", "", "      \"dcVoltage\": -48,\n", "drive.json:9: blocks.inverter.dcVoltage: must be > 0, got -48"},
        {"carrier period of two steps", "", "      \"carrierFrequency\": 50000,\n",
         "drive.json:9: blocks.inverter.carrierFrequency: the carrier period of 2e-05 s spans fewer than 4 steps of 1e-05 s"},
        {"dead time of half a period", "", "      \"deadTime\": 5e-05,\n",
         "drive.json:9: blocks.inverter.deadTime: 5e-05 s is not shorter than half a carrier period (5e-05 s)"},
        {"Ld of zero", "      \"ld\": 0,\n", "", "drive.json:7: blocks.motor.ld: must be > 0, got 0"},
        {"negative Lq", "      \"lq\": -0.001,\n", "", "drive.json:7: blocks.motor.lq: must be > 0, got -0.001"},
        {"pole pairs not whole", "      \"polePairs\": 2.5,\n", "", "drive.json:7: blocks.motor.polePairs: must be >= 1, whole, got 2.5"},
        {"a usable drive", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = planError(scenarioText(c.motorLine, c.inverterLine));
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
}

// The machine's energy account over the first 50 ms of the shipped switched velocity loop (the
// speed step, the acceleration, phase currents crossing zero in dead intervals, Coulomb friction
// leaving standstill) at a given step: input energy less copper, friction and load energy and the
// energy stored. Zero for the exact solution of what the engine integrates.
struct Account {
    double input;
    double residual;
};

Account driveEnergyAccount(double stepSize) {
    RunPlan plan = buildRunPlan(loadScenarioFile(QEL_SCENARIO_DIR "/pmsm_velocity_switched.json"), QEL_PLUGIN_DIR, {});
    plan.model.stepSize = stepSize;
    int motor = -1;
    for (size_t b = 0; b < plan.model.blocks.size(); ++b) {
        if (plan.model.blocks[b].name == "motor") motor = static_cast<int>(b);
    }
    qelengine::Engine engine(plan.model);
    engine.initialize();
    const int64_t steps = std::llround(0.05 / stepSize);
    engine.beginRun(steps);
    engine.advanceTo(steps);
    engine.finishRun();
    const std::span<const double> e = engine.outputValues({motor, qelengine::drive::kEnergy});
    return {e[0], e[0] - e[1] - e[2] - e[3] - e[4] - e[5]};
}

// Signs that flip inside a step (a current's in a dead interval or at the on-state drop, the
// speed's in the friction) are held over each solver span, so the account keeps ode4's order:
// each halving of the step shrinks the residual about 16-fold (a sign evaluated in every stage
// left it first order: 2-fold). The finer steps' rounding (about 1e-13 J) sets the finest step.
TEST(DriveScenario, EnergyResidualOfTheSwitchedLoopShrinksAtFourthOrder) {
    const double stepSizes[] = {1e-5, 5e-6, 2.5e-6};
    Account accounts[3];
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(stepSizes[k]);
        accounts[k] = driveEnergyAccount(stepSizes[k]);
        EXPECT_GT(accounts[k].input, 5.0);   // joules: the account has something to balance
        EXPECT_LT(std::fabs(accounts[k].residual), 1e-9 * accounts[k].input);
    }
    for (int k = 0; k + 1 < 3; ++k) {
        SCOPED_TRACE(stepSizes[k]);
        const double order = std::log2(accounts[k].residual / accounts[k + 1].residual);
        EXPECT_GT(order, 3.3);
        EXPECT_LT(order, 4.6);
    }
}

}  // namespace
}  // namespace qelsim::run
