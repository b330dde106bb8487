// The order in which a scenario lists its blocks and connections must not change its results: the
// shipped scenarios, their block lists permuted, give the same signals bit for bit.
#include "app/run/run_plan.h"
#include "app/run/scenario.h"
#include "host/engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace qelengine {
namespace {

const std::string kScenarioDir = QEL_SCENARIO_DIR;

// The same model with its blocks in another order: block `order[k]` of `model` becomes block k.
// The connections are listed the other way round too; the logged columns keep their order.
ModelConfig permuted(const ModelConfig& model, const std::vector<int>& order) {
    std::vector<int> newIndex(order.size());
    for (size_t k = 0; k < order.size(); ++k) newIndex[static_cast<size_t>(order[k])] = static_cast<int>(k);
    auto moved = [&](PortRef port) { return PortRef{newIndex[static_cast<size_t>(port.block)], port.port}; };
    ModelConfig result = model;
    result.blocks.clear();
    for (int old : order) result.blocks.push_back(model.blocks[static_cast<size_t>(old)]);
    result.connections.clear();
    for (auto c = model.connections.rbegin(); c != model.connections.rend(); ++c) {
        result.connections.push_back({moved(c->from), moved(c->to)});
    }
    for (PortRef& port : result.logged) port = moved(port);
    return result;
}

SignalLog run(const ModelConfig& model, int64_t stopStep) {
    Engine engine(model);
    engine.initialize();
    engine.beginRun(stopStep);
    engine.advanceTo(stopStep);
    engine.finishRun();
    return engine.log();
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(ScenarioOrder, PermutedBlocksGiveTheSameSignals) {
    const char* scenarios[] = {"current_loop",  "dq_current_loop", "dq_position_loop",
                               "dq_velocity_loop", "position_loop", "velocity_loop"};
    for (const char* name : scenarios) {
        SCOPED_TRACE(name);
        const qelsim::run::RunPlan plan = qelsim::run::buildRunPlan(
            qelsim::run::loadScenarioFile(kScenarioDir + "/" + name + ".json"), QEL_PLUGIN_DIR, {});
        const ModelConfig& model = plan.model;
        const SignalLog listed = run(model, plan.stopStep);

        const int count = static_cast<int>(model.blocks.size());
        std::vector<int> reversed(static_cast<size_t>(count));
        std::iota(reversed.rbegin(), reversed.rend(), 0);
        std::vector<int> rotated(static_cast<size_t>(count));
        std::iota(rotated.begin(), rotated.end(), 0);
        std::rotate(rotated.begin(), rotated.begin() + count / 2, rotated.end());
        for (const auto& order : {reversed, rotated}) {
            const SignalLog other = run(permuted(model, order), plan.stopStep);
            EXPECT_TRUE(sameBits(other.time, listed.time));
            EXPECT_TRUE(sameBits(other.values, listed.values)) << "order starting with " << model.blocks[static_cast<size_t>(order[0])].name;
        }
    }
}

}  // namespace
}  // namespace qelengine
