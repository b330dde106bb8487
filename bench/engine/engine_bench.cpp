// Speed of the default scenario (the dq position loop, ode4, 1e-5 s): simulated seconds per wall
// second through the plug-ins and the stand-in host, and the same loop with the model functions
// called directly as the floor. Both record the scenario's logged signals every 1e-4 s.
//
//   build/bin/engine_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// On a shared machine the times scatter; the run path's instruction count is repeatable and
// serves for comparing two builds:
//
//   valgrind --tool=callgrind --toggle-collect='qelengine::Engine::advanceTo*'
//       build/bin/qelsim run --stop-time 0.02 --out /tmp/qel-callgrind --quiet   (one line)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>

#include "app/run/run_plan.h"
#include "app/run/scenario.h"
#include "app/run/simulation.h"
#include "bench/engine/direct_loop.h"
#include "host/engine/engine.h"
#include "host/loader.h"

namespace {

constexpr int64_t kStepsPerIteration = 10000;   // 0.1 s simulated

qelsim::run::RunPlan defaultPlan() {
    return qelsim::run::buildRunPlan(qelsim::run::defaultScenario(), QEL_PLUGIN_DIR, {});
}

void reportRate(benchmark::State& state, double stepSize) {
    const double simulated = static_cast<double>(state.iterations() * kStepsPerIteration) * stepSize;
    state.counters["sim_s_per_s"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations() * kStepsPerIteration);
}

void BM_DefaultScenarioThroughPlugins(benchmark::State& state) {
    const qelsim::run::RunPlan plan = defaultPlan();
    qelengine::Engine engine(plan.model);
    engine.initialize();
    // The log is allocated up front for a whole run; a new run starts whenever one is full.
    constexpr int64_t kRunSteps = 100 * kStepsPerIteration;
    engine.beginRun(kRunSteps);
    for (auto _ : state) {
        if (engine.stepIndex() == engine.stopStep()) {
            state.PauseTiming();
            engine.beginRun(engine.stepIndex() + kRunSteps);
            state.ResumeTiming();
        }
        engine.advanceTo(engine.stepIndex() + kStepsPerIteration);
    }
    reportRate(state, plan.model.stepSize);
}
BENCHMARK(BM_DefaultScenarioThroughPlugins)->Unit(benchmark::kMillisecond);

void BM_DefaultScenarioDirect(benchmark::State& state) {
    const qelsim::run::RunPlan plan = defaultPlan();
    qelbench::DirectLoop loop(plan.model, kStepsPerIteration / plan.model.logEvery + 1);

    // The floor is only a floor if it is the same loop: its states must follow the engine's.
    {
        qelengine::Engine engine(plan.model);
        engine.initialize();
        engine.beginRun(20000);
        engine.advanceTo(20000);
        qelbench::DirectLoop check(plan.model, 20000 / plan.model.logEvery + 1);
        check.advance(20000);
        const auto engineStates = engine.pluginBlock(0)->contStates();
        if (!std::equal(engineStates.begin(), engineStates.end(), check.states())) {
            state.SkipWithError("the direct loop does not reproduce the engine's states");
            return;
        }
    }
    for (auto _ : state) loop.advance(kStepsPerIteration);
    reportRate(state, plan.model.stepSize);
}
BENCHMARK(BM_DefaultScenarioDirect)->Unit(benchmark::kMillisecond);

// Changing a plug-in block's model argument between advances: checked as a scenario is, written
// into the block's structure in place and taken by its parameter call, without loading anything
// again. Two valid values in turn, so that every call changes the value.
void BM_SimulationSetPluginArgument(benchmark::State& state) {
    qelsim::run::SimulationOptions options;
    options.pluginDir = QEL_PLUGIN_DIR;
    qelsim::run::Simulation simulation(qelsim::run::defaultScenario(), options);
    simulation.advanceTo(1e-3);
    const std::array<qelsim::run::Setting, 2> settings = {
        qelsim::run::makeSetting("controller.speedGain", 3.0, "bench"),
        qelsim::run::makeSetting("controller.speedGain", 4.0, "bench")};
    size_t next = 0;
    for (auto _ : state) {
        simulation.set(settings[next]);
        next = 1 - next;
    }
}
BENCHMARK(BM_SimulationSetPluginArgument)->Unit(benchmark::kMicrosecond);

}  // namespace
