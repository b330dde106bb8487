// A run whose states or signals stop being finite numbers ends with the block, the signal and
// the time named, and keeps the rows recorded before.
#include "app/common/block_catalog.h"
#include "app/run/run_plan.h"
#include "app/run/scenario.h"
#include "host/engine/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace qelengine {
namespace {

// The default scenario with a motor of no inertia: its speed derivative is 0/0 from the start.
// The scenario reader refuses that value, so it is put into the model the engine is given.
TEST(Divergence, StateThatIsNotFiniteEndsTheRunWithBlockStateAndTime) {
    qelsim::run::RunPlan plan = qelsim::run::buildRunPlan(qelsim::run::defaultScenario(), QEL_PLUGIN_DIR, {});
    bool inertiaSet = false;
    for (BlockConfig& block : plan.model.blocks) {
        const qelsim::BlockInfo* info = block.builtin ? nullptr : qelsim::findBlock(block.plugin.stem().string());
        if (info == nullptr) continue;
        block.stateNames.assign(info->stateNames.begin(), info->stateNames.end());
        for (size_t a = 0; a < info->arguments.size(); ++a) {
            if (block.name == "motor" && info->arguments[a].name == "inertia") {
                block.arguments[a] = {0.0};
                inertiaSet = true;
            }
        }
    }
    ASSERT_TRUE(inertiaSet);
    Engine engine(plan.model);
    engine.initialize();
    engine.beginRun(plan.stopStep);
    try {
        engine.advanceTo(plan.stopStep);
        engine.finishRun();
        FAIL() << "the run ended as a success";
    } catch (const DivergenceError& error) {
        EXPECT_EQ(error.block(), "motor");
        EXPECT_EQ(error.signal().rfind("state ", 0), 0u) << error.signal();
        EXPECT_GT(error.step(), 0);
        EXPECT_LT(error.time(), 1e-3);
        EXPECT_EQ(error.time(), engine.timeOfStep(error.step()));
        EXPECT_EQ(std::string(error.what()), "motor: " + error.signal() + " is not finite at t = " +
                                                 describeTime(error.time()) + " s");
        // The rows before are whole and finite; the last is the step where the run diverged.
        const SignalLog& log = engine.log();
        ASSERT_GE(log.time.size(), 2u);
        EXPECT_EQ(log.time.back(), error.time());
        for (size_t row = 0; row + 1 < log.time.size(); ++row) {
            EXPECT_LT(log.time[row], error.time());
            for (int column = 0; column < log.columns; ++column) EXPECT_TRUE(std::isfinite(log.at(row, column)));
        }
        // The run is over: neither advancing nor finishing adds a row.
        const size_t rows = log.time.size();
        engine.advanceTo(plan.stopStep);
        engine.finishRun();
        EXPECT_EQ(engine.log().time.size(), rows);
    }
}

}  // namespace
}  // namespace qelengine
