/*
 * Runs sweep points inside this process. checkSweepRuns builds the base simulation once, so
 * plug-in and column errors are caught before any point runs. PointRunner keeps the base
 * scenario's plug-ins opened with dlopen for its whole lifetime. run() sets one point's values,
 * runs a fresh Simulation, times it, and reads each sweep metric from the log, the step metrics or
 * the signal figures. Any exception inside run() becomes a PointResult with ok false and every
 * metric empty, so the caller records the point and goes on.
 */
#include "app/sweep/point_runner.h"

#include <dlfcn.h>

#include <chrono>
#include <optional>
#include <ctime>
#include <cmath>

#include "app/common/error.h"
#include "app/common/number_format.h"
#include "app/run/outputs.h"
#include "app/run/run_plan.h"
#include "app/run/simulation.h"

namespace qelsim::sweep {
namespace {

using Clock = std::chrono::steady_clock;

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // Processor time of the whole process, not just this thread, in seconds: tv_sec 2 with tv_nsec
    // 500000000 gives 2.5.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

run::SimulationOptions baseOptions(const Sweep& sweep, const std::filesystem::path& pluginDir) {
    run::SimulationOptions options;
    options.pluginDir = pluginDir;
    // The upfront check and every point start from the sweep's stop-time and solver overrides;
    // only run() adds per-point settings on top.
    options.overrides = sweep.overrides;
    return options;
}

// The log column of "<signal>" or "<signal>[<element>]", if the run logs it.
std::optional<int> columnOf(const std::string& column, const run::RunPlan& plan) {
    for (size_t c = 0; c < plan.columnNames.size(); ++c) {
        // A one-value signal's column is its bare name; "name[0]" names it too.
        if (plan.columnNames[c] == column || plan.columnNames[c] + "[0]" == column) return static_cast<int>(c);
    }
    return std::nullopt;
}

// The same; error naming the metric when not logged.
int metricColumn(const std::string& metric, const std::string& column, const run::RunPlan& plan) {
    if (const std::optional<int> c = columnOf(column, plan)) return *c;
    throw Error("metric " + metric, "the run logs no such value");
}

// Whether a metric names a log column ("final.<column>", "rms.<column>", ...), and which.
std::optional<std::string> columnOfMetric(const std::string& metric) {
    const size_t first = metric.find('.');
    if (first == std::string::npos) return std::nullopt;
    const std::string prefix = metric.substr(0, first);
    // Only the prefix "final" and the names in kSignalMetricKinds count. So
    // "final.motor.current[1]" yields "motor.current[1]", while a metric whose prefix is neither
    // yields nothing.
    bool named = prefix == "final";
    for (const auto& [kind, name] : run::kSignalMetricKinds) named = named || prefix == name;
    if (!named) return std::nullopt;
    return metric.substr(first + 1);
}

// The value of one metric: "<analysis>.<figure>", "final.<signal>[<element>]", a signal metric of
// the scenario "<name>.value" or one of the whole run "rms.<signal>" (peak, ripple, energy).
std::optional<double> metricValue(const std::string& metric, const run::RunPlan& plan, const qelengine::SignalLog& log,
                                  const std::vector<run::StepMetrics>& steps, const std::vector<run::SignalFigure>& signals,
                                  const run::AnalysisWindow& window) {
    const size_t first = metric.find('.');
    const std::string prefix = metric.substr(0, first);
    if (prefix == "final") {
        const int column = metricColumn(metric, metric.substr(first + 1), plan);
        // final reads the last logged row; an empty log gives no value rather than an error.
        return log.time.empty() ? std::nullopt : std::optional<double>(log.at(log.time.size() - 1, column));
    }
    for (const auto& [kind, name] : run::kSignalMetricKinds) {
        if (prefix != name) continue;
        run::SignalMetricConfig config;
        config.kind = kind;
        config.signal.text = metric.substr(first + 1);
        config.column = metricColumn(metric, config.signal.text, plan);
        // The split is at the first dot, so a signal name that contains dots stays whole: with a
        // kind named peak, "peak.motor.current" analyses "motor.current". The analysis uses the
        // window the caller passes in.
        return run::analyseSignal(log, config, window).value;
    }
    // Scenario figures split at the last dot instead, since everything after it is the figure:
    // "speed.step.riseTime" gives name "speed.step" and figure "riseTime".
    const size_t dot = metric.rfind('.');
    const std::string name = metric.substr(0, dot);
    const std::string figure = metric.substr(dot + 1);
    for (const run::SignalFigure& f : signals) {
        // A signal figure answers only to "value"; any other figure falls through to the step
        // metrics with the same name.
        if (f.name == name && figure == "value") return f.value;
    }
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
        if (figure == "iae") return m.iae;
        if (figure == "itae") return m.itae;
        if (figure == "steadyStateError") return m.steadyStateError;
        if (figure == "peakDeviation") return m.peakDeviation;
        if (figure == "recoveryTime") return m.recoveryTime;
    }
    // Reached when nothing matches. Inside run() this is caught, so the point fails with this
    // message.
    throw Error("metric " + metric, "the run has no such figure");
}

}  // namespace

void checkSweepRuns(const Sweep& sweep, const std::filesystem::path& pluginDir) {
    // The simulation is only constructed, never run.
    const run::Simulation simulation(sweep.base, baseOptions(sweep, pluginDir));
    const run::RunPlan& plan = simulation.plan();
    for (const std::string& metric : sweep.metrics) {
        const std::optional<std::string> column = columnOfMetric(metric);
        // Metrics that name no column, and columns the run logs, both pass. The first missing
        // column throws, and the message lists every logged column equal to the signal or starting
        // with the signal followed by "[".
        if (!column || columnOf(*column, plan)) continue;
        const std::string signal = column->substr(0, column->find('['));
        std::string columns;
        for (const std::string& name : plan.columnNames) {
            if (name == signal || name.starts_with(signal + "[")) columns += (columns.empty() ? "" : ", ") + name;
        }
        throw Error(sweep.origin, "metric '" + excerpt(metric) + "': the run logs no such column (" + signal + " is logged as " + columns + ")");
    }
}

PointRunner::PointRunner(const Sweep& sweep, std::filesystem::path pluginDir) : sweep_(sweep), pluginDir_(std::move(pluginDir)) {
    // Holding a reference to each plug-in keeps it mapped between the points' simulations, which
    // open and close it again; a plug-in that cannot be opened is reported by the first point.
    const run::SimulationOptions options = baseOptions(sweep_, pluginDir_);
    // The plan is built only to learn the plug-in paths. handles_ keeps only the opens that
    // succeeded, so the destructor closes exactly those.
    const run::RunPlan plan = run::buildRunPlan(sweep_.base, pluginDir_, options.overrides);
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
        // The same path, and so the same numbers, as `qelsim run --set`.
        run::SimulationOptions options = baseOptions(sweep_, pluginDir_);
        options.settings = pointSettings(sweep_, values);
        run::Simulation simulation(sweep_.base, options);
        // Timing starts after the Simulation is constructed, so seconds and cpuSeconds cover run()
        // alone.
        const Clock::time_point start = Clock::now();
        const double cpuStart = processCpuSeconds();
        simulation.run();
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.cpuSeconds = processCpuSeconds() - cpuStart;
        const qelengine::SignalLog& log = simulation.log();

        const run::RunPlan& plan = simulation.plan();
        const std::vector<run::StepMetrics> steps = simulation.metrics();
        const std::vector<run::SignalFigure> signals = simulation.signalFigures();
        // As the scenario's own figures: a diverged run's last row is left out.
        const size_t rows = log.time.size();
        // The window drops the last row only when the run diverged and logged at least one row. A
        // diverged run of 500 rows gives 499, while 0 rows stays 0 and never wraps below zero.
        const run::AnalysisWindow window{simulation.diverged() && rows > 0 ? rows - 1 : rows, false};
        for (const std::string& metric : sweep_.metrics) {
            std::optional<double> value = metricValue(metric, plan, log, steps, signals, window);
            // A NaN or infinite metric is stored as no value, so a point never carries a
            // non-finite number.
            if (value && !std::isfinite(*value)) value.reset();
            result.metrics.push_back(value);
        }
        // Outputs are written before the divergence checks, so a diverged point still leaves its
        // files behind.
        if (outputs) run::writeResults(*outputs, {plan, log, simulation.summary()});
        if (simulation.diverged()) {
            result.message = "the run diverged: " + simulation.divergence();
            return result;
        }
        // A run that blew up still ends; its last logged values say so.
        if (!log.time.empty()) {
            // Only the final row is checked, column by column. The first non-finite column names
            // the failure, and the metrics already gathered stay in the result.
            for (size_t c = 0; c < plan.columnNames.size(); ++c) {
                const double last = log.at(log.time.size() - 1, static_cast<int>(c));
                if (!std::isfinite(last)) {
                    result.message = "the run diverged: " + plan.columnNames[c] + " is " + formatNumber(last) + " at the end";
                    return result;
                }
            }
        }
        result.ok = true;
    } catch (const std::exception& error) {
        result.ok = false;
        result.message = error.what();
        // Metrics gathered before the throw are replaced with one empty value per sweep metric, so
        // the count always matches sweep_.metrics.
        result.metrics.assign(sweep_.metrics.size(), std::nullopt);
    }
    return result;
}

}  // namespace qelsim::sweep
