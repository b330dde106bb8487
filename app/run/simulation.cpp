#include "app/run/simulation.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <cmath>

#include "app/common/files.h"
#include "app/common/number_format.h"
#include "app/run/model_reader.h"
#include "app/run/output_plan.h"
#include "app/run/plot.h"

namespace qelsim::run {
namespace {

// Chunks keep the clock and the caller's progress report off the simulation's own path.
constexpr int64_t kChunkSteps = 20000;
// The log is held in memory for the whole run; a run whose log would not fit is refused.
constexpr double kMaxLogBytes = 4.0 * 1024 * 1024 * 1024;

// The plug-ins keep per-process state, so two simulations at once would corrupt each other.
std::atomic<bool> simulationExists{false};

// A setting that cannot be applied is reported with every other one and with the problems of
// the model arguments, so that one attempt shows them all.
Scenario withSettings(Scenario scenario, const std::vector<std::string>& settings) {
    std::vector<Problem> problems;
    for (const std::string& setting : settings) {
        try {
            applySetting(scenario, setting);
        } catch (const Error& error) {
            problems.push_back({error.place(), error.message()});
        }
    }
    if (!problems.empty()) {
        const std::vector<Problem> more = argumentProblems(scenario);
        problems.insert(problems.end(), more.begin(), more.end());
        throw problemsError(problems);
    }
    return scenario;
}

// Loads, wires and initialises the blocks of `plan`. The engine names blocks and ports; the
// scenario they come from goes in front.
std::unique_ptr<qelengine::Engine> startEngine(RunPlan& plan) {
    try {
        auto engine = std::make_unique<qelengine::Engine>(plan.model);
        assignColumns(plan, *engine);
        checkPlotLayout(plan);
        engine->initialize();
        return engine;
    } catch (const qelengine::EngineError&) {
        rethrowAt(plan.origin);
    }
}

}  // namespace

Simulation::Simulation(Scenario scenario, const SimulationOptions& options)
    : owner_(claimProcess()),
      pluginDir_(options.pluginDir),
      overrides_{options.stopTime, options.solver},
      scenario_(withSettings(std::move(scenario), options.settings)),
      plan_(buildRunPlan(scenario_, pluginDir_, overrides_)) {
    engine_ = startEngine(plan_);
}

Simulation::Owner Simulation::claimProcess() {
    if (simulationExists.exchange(true)) throw Error("", "another simulation exists in this process; run one at a time");
    return Owner{true};
}

Simulation::Owner::~Owner() {
    if (claimed) simulationExists = false;
}

Simulation::Owner::Owner(Owner&& other) noexcept : claimed(std::exchange(other.claimed, false)) {}

Simulation::~Simulation() = default;
Simulation::Simulation(Simulation&&) noexcept = default;

void Simulation::restoreState(const qelengine::EngineState& state, const std::string& origin) {
    if (segments_ > 0) throw Error(origin, "a state can be restored only before the simulation runs");
    try {
        engine_->restoreState(state);
    } catch (const qelengine::EngineError&) {
        rethrowAt(origin);
    }
    firstStep_ = engine_->stepIndex();
}

qelengine::EngineState Simulation::saveState() {
    try {
        return engine_->saveState();
    } catch (const qelengine::EngineError&) {
        rethrowAt(plan_.origin, "saving the state");
    }
}

StateOrigin Simulation::stateOrigin() const {
    return {scenarioDigest(scenario_.document), std::string(qelengine::solverName(plan_.model.solver))};
}

void Simulation::restoreStateFile(const std::filesystem::path& file) {
    restoreState(readStateFile(file, stateOrigin()), file.string());
}

void Simulation::saveStateFile(const std::filesystem::path& file) {
    const qelengine::EngineState state = saveState();
    AtomicFile output(file);
    writeStateFile(output, plan_.name, stateOrigin(), state);
    output.commit();
}

void Simulation::advanceTo(double time, const std::function<void(int64_t)>& progress) {
    const int64_t stop = std::llround(time / plan_.model.stepSize);
    if (!(time > 0.0) || !std::isfinite(time) || stop <= engine_->stepIndex()) {
        throw Error("", "cannot run to " + formatNumber(time) + " s: the simulation is at " + formatNumber(this->time()) +
                            " s, with steps of " + formatNumber(plan_.model.stepSize) + " s");
    }
    const double logBytes = static_cast<double>((stop - engine_->stepIndex()) / plan_.model.logEvery + 2) *
                            static_cast<double>(engine_->log().columns + 1) * sizeof(double);
    if (logBytes > kMaxLogBytes) {
        scenario_.fail("logInterval", "the run would log " + formatNumber(std::ceil(logBytes / 1e9)) +
                                          " GB of signals; raise logInterval or shorten the run");
    }
    if (segments_ > 0) {
        if (!taken_) takeEngineLog();
        // A finished segment's last row is recorded again as the next one's first.
        if (!running_) {
            log_.time.pop_back();
            log_.values.resize(log_.values.size() - static_cast<size_t>(log_.columns));
        }
    }
    const auto start = std::chrono::steady_clock::now();
    try {
        engine_->beginRun(stop);
        ++segments_;
        running_ = true;
        taken_ = false;
        while (engine_->stepIndex() < stop) {
            engine_->advanceTo(std::min(engine_->stepIndex() + kChunkSteps, stop));
            if (progress) progress(engine_->stepIndex());
        }
    } catch (const qelengine::EngineError&) {
        rethrowAt(plan_.origin);
    }
    wallTime_ += std::chrono::steady_clock::now() - start;
}

void Simulation::set(std::string_view setting) {
    const std::string where = "--set " + std::string(setting);
    Scenario changed = scenario_;
    applySetting(changed, setting);
    RunPlan plan = buildRunPlan(changed, pluginDir_, overrides_);
    // The blocks take values at their parameter call only: the engine is built anew from the
    // changed scenario and continues from the state of this one.
    const qelengine::EngineState state = saveState();
    if (segments_ > 0) {
        log();   // the current segment's last row
        if (!taken_) takeEngineLog();
    }
    // The plug-ins keep per-process state: the old engine goes before the new one loads them.
    engine_.reset();
    try {
        engine_ = startEngine(plan);
        try {
            engine_->restoreState(state);
        } catch (const qelengine::EngineError&) {
            rethrowAt(where);
        }
    } catch (...) {
        // Back to the scenario as it was, which ran up to here.
        engine_.reset();
        engine_ = startEngine(plan_);
        engine_->restoreState(state);
        throw;
    }
    scenario_ = std::move(changed);
    plan_ = std::move(plan);
}

void Simulation::takeEngineLog() {
    const qelengine::SignalLog& rows = engine_->log();
    log_.columns = rows.columns;
    log_.time.insert(log_.time.end(), rows.time.begin(), rows.time.end());
    log_.values.insert(log_.values.end(), rows.values.begin(), rows.values.end());
    taken_ = true;
}

double Simulation::time() const { return engine_->timeOfStep(engine_->stepIndex()); }

int64_t Simulation::step() const { return engine_->stepIndex(); }

const qelengine::SignalLog& Simulation::log() {
    if (running_) {
        try {
            engine_->finishRun();
        } catch (const qelengine::EngineError&) {
            rethrowAt(plan_.origin);
        }
        running_ = false;
    }
    if (segments_ <= 1 && !taken_) return engine_->log();
    if (!taken_) takeEngineLog();
    return log_;
}

std::vector<double> Simulation::signal(std::string_view name) {
    const qelengine::SignalLog& rows = log();
    if (name == "time") return rows.time;
    const auto found = std::find(plan_.columnNames.begin(), plan_.columnNames.end(), name);
    if (found == plan_.columnNames.end()) {
        std::string known;
        for (const std::string& column : plan_.columnNames) known += (known.empty() ? "" : ", ") + column;
        throw Error("", "no logged signal '" + std::string(name) + "' (logged: " + known + ")");
    }
    const int column = static_cast<int>(found - plan_.columnNames.begin());
    std::vector<double> values(rows.time.size());
    for (size_t row = 0; row < values.size(); ++row) values[row] = rows.at(row, column);
    return values;
}

std::vector<StepMetrics> Simulation::metrics() {
    const qelengine::SignalLog& rows = log();
    std::vector<StepMetrics> result;
    for (const AnalysisConfig& config : plan_.analysis) result.push_back(analyseStep(rows, config));
    return result;
}

RunTiming Simulation::timing() const {
    const int64_t steps = engine_->stepIndex() - firstStep_;
    return {engine_->timeOfStep(steps), std::chrono::duration<double>(wallTime_).count(), steps};
}

nlohmann::ordered_json Simulation::summary() { return summaryJson(plan_, log(), metrics(), timing()); }

std::string Simulation::summaryText() { return run::summaryText(plan_, log(), metrics(), timing()); }

}  // namespace qelsim::run
