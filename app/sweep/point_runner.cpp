#include "app/sweep/point_runner.h"

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include "app/run/metrics.h"
#include "app/run/plot.h"
#include "app/run/run_plan.h"
#include "app/run/signal_files.h"
#include "host/engine/engine.h"

namespace qelsim::sweep {
namespace {

using Clock = std::chrono::steady_clock;

run::RunOverrides overridesOf(const Sweep& sweep) {
    run::RunOverrides overrides;
    overrides.stopTime = sweep.stopTime;
    if (sweep.solver) overrides.solver = *sweep.solver == "ode1" ? qelengine::Solver::ode1 : qelengine::Solver::ode4;
    return overrides;
}

// The value of one metric: "<analysis>.<figure>" or "final.<signal>[<element>]".
std::optional<double> metricValue(const std::string& metric, const run::RunPlan& plan, const qelengine::SignalLog& log,
                                  const std::vector<run::StepMetrics>& steps) {
    if (metric.starts_with("final.")) {
        std::string column = metric.substr(6);
        for (size_t c = 0; c < plan.columnNames.size(); ++c) {
            // A one-value signal's column is its bare name; "name[0]" names it too.
            if (plan.columnNames[c] == column || plan.columnNames[c] + "[0]" == column) {
                return log.time.empty() ? std::nullopt : std::optional<double>(log.at(log.time.size() - 1, static_cast<int>(c)));
            }
        }
        throw run::InputError("metric " + metric + ": the run logs no such value");
    }
    const size_t dot = metric.rfind('.');
    const std::string name = metric.substr(0, dot);
    const std::string figure = metric.substr(dot + 1);
    for (const run::StepMetrics& m : steps) {
        if (m.name != name) continue;
        if (figure == "stepTime") return m.stepTime;
        if (figure == "initialValue") return m.initialValue;
        if (figure == "targetValue") return m.targetValue;
        if (figure == "finalReference") return m.finalReference;
        if (figure == "finalMeasured") return m.finalMeasured;
        if (figure == "band") return m.band;
        if (figure == "riseTime") return m.riseTime;
        if (figure == "overshootPercent") return m.overshootPercent;
        if (figure == "settlingTime") return m.settlingTime;
        if (figure == "stepError") return m.stepError;
        if (figure == "steadyStateError") return m.steadyStateError;
        if (figure == "peakDeviation") return m.peakDeviation;
        if (figure == "recoveryTime") return m.recoveryTime;
    }
    throw run::InputError("metric " + metric + ": the run has no such figure");
}

// As qelsim run leaves them: every file under a temporary name first, renamed together at the end.
void writeOutputs(const std::filesystem::path& dir, const run::RunPlan& plan, const qelengine::SignalLog& log,
                  const nlohmann::ordered_json& summary) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) throw run::InputError(dir.string() + ": cannot create the folder: " + error.message());
    std::vector<run::PendingFile> files;
    files.emplace_back(dir / "signals.csv");
    run::writeSignalsCsv(files.back().path(), plan, log);
    files.emplace_back(dir / "signals.mat");
    run::writeSignalsMat(files.back().path(), plan, log);
    files.emplace_back(dir / "plot.png");
    run::writePlot(files.back().path(), plan, log);
    files.emplace_back(dir / "summary.json");
    {
        std::ofstream out(files.back().path());
        out << summary.dump(2) << "\n";
        if (!out) throw run::InputError((dir / "summary.json").string() + ": cannot write the file");
    }
    for (run::PendingFile& file : files) file.commit();
}

}  // namespace

PointRunner::PointRunner(const Sweep& sweep, std::filesystem::path pluginDir) : sweep_(sweep), pluginDir_(std::move(pluginDir)) {
    // Holding a reference to each plug-in keeps it mapped between the points' engines, which open
    // and close it again; a plug-in that cannot be opened is reported by the first point.
    const run::RunPlan plan = run::buildRunPlan(sweep_.base, pluginDir_, overridesOf(sweep_));
    for (const qelengine::BlockConfig& block : plan.model.blocks) {
        if (block.plugin.empty()) continue;
        if (void* handle = dlopen(block.plugin.c_str(), RTLD_NOW | RTLD_LOCAL)) handles_.push_back(handle);
    }
}

PointRunner::~PointRunner() {
    for (void* handle : handles_) dlclose(handle);
}

PointResult PointRunner::run(std::span<const double> values, const std::optional<std::filesystem::path>& outputs) {
    PointResult result;
    try {
        const run::Scenario scenario = pointScenario(sweep_, values);
        run::RunPlan plan = run::buildRunPlan(scenario, pluginDir_, overridesOf(sweep_));
        std::unique_ptr<qelengine::Engine> engine;
        try {
            engine = std::make_unique<qelengine::Engine>(plan.model);
        } catch (const qelengine::EngineError& error) {
            throw run::InputError(plan.origin + ": " + error.what());
        }
        run::assignColumns(plan, *engine);
        const Clock::time_point start = Clock::now();
        engine->initialize();
        engine->beginRun(plan.stopStep);
        engine->advanceTo(plan.stopStep);
        engine->finishRun();
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();

        const qelengine::SignalLog& log = engine->log();
        std::vector<run::StepMetrics> steps;
        for (const run::AnalysisConfig& config : plan.analysis) steps.push_back(run::analyseStep(log, config));
        for (const std::string& metric : sweep_.metrics) {
            std::optional<double> value = metricValue(metric, plan, log, steps);
            if (value && !std::isfinite(*value)) value.reset();
            result.metrics.push_back(value);
        }
        if (outputs) {
            const run::RunTiming timing{engine->timeOfStep(plan.stopStep), result.seconds, plan.stopStep};
            writeOutputs(*outputs, plan, log, run::summaryJson(plan, log, steps, timing));
        }
        // A run that blew up still ends; its last logged values say so.
        if (!log.time.empty()) {
            for (size_t c = 0; c < plan.columnNames.size(); ++c) {
                if (!std::isfinite(log.at(log.time.size() - 1, static_cast<int>(c)))) {
                    result.message = "the run diverged: " + plan.columnNames[c] + " is " +
                                     run::formatNumber(log.at(log.time.size() - 1, static_cast<int>(c))) + " at the end";
                    return result;
                }
            }
        }
        result.ok = true;
    } catch (const std::exception& error) {
        result.ok = false;
        result.message = error.what();
        result.metrics.assign(sweep_.metrics.size(), std::nullopt);
    }
    return result;
}

}  // namespace qelsim::sweep
