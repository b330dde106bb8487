/*
 * Runs one scenario as a Simulation that can run in segments. The constructor applies the
 * settings, builds a RunPlan and starts an engine. advanceTo then steps the engine in chunks, and
 * after each chunk it drains the engine's log into either a kept log_ or a caller's row sink. set
 * changes a value between segments, and finish closes the open segment. log, metrics and summaries
 * call finish first so the last rows are counted. restoreState and streamRows are accepted only
 * before the first segment. A process-wide flag allows one Simulation at a time.
 */
#include "app/run/simulation.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <utility>
#include <cmath>

#include "app/common/files.h"
#include "app/common/number_format.h"
#include "app/common/version.h"
#include "app/run/digest.h"
#include "app/run/kept_rows.h"
#include "app/run/model_reader.h"
#include "app/run/output_plan.h"
#include "app/run/plot.h"

namespace qelsim::run {
namespace {

// A log kept whole grows with the run; one whose rows would not fit is refused. (Streamed rows
// are not kept in memory: their analysed columns go to KeptRows.)
constexpr double kMaxLogBytes = 4.0 * 1024 * 1024 * 1024;

// The plug-ins keep per-process state, so two simulations at once would corrupt each other.
std::atomic<bool> simulationExists{false};

// A setting that cannot be applied is reported with every other one and with the problems of
// the model arguments, so that one attempt shows them all.
Scenario withSettings(Scenario scenario, const std::vector<Setting>& settings) {
    // Each setting is tried even after one fails, and the failures are gathered into one error.
    std::vector<Problem> problems;
    for (const Setting& setting : settings) {
        try {
            applySetting(scenario, setting);
        } catch (const Error& error) {
            problems.push_back({error.place(), error.message()});
        }
    }
    if (!problems.empty()) {
        // The argument problems are added only when a setting failed; otherwise the scenario is
        // returned unchanged in that respect.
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
        // Any EngineError from loading through initialize is rethrown with the plan's origin in
        // front.
        auto engine = std::make_unique<qelengine::Engine>(plan.model);
        assignColumns(plan, *engine);
        checkPlotLayout(plan);
        engine->initialize();
        return engine;
    } catch (const qelengine::EngineError&) {
        rethrowAt(plan.origin);
    }
}

// The settings a run was made with, for a line under the plot's title: a title written for the
// scenario's own values ("500 rpm step") would otherwise describe another run.
std::string settingsLine(const std::vector<std::string>& settings) {
    std::string line;
    // For example, {"a.b=1", "c.d=2"} gives "set: a.b=1, c.d=2"; no settings give an empty line.
    for (const std::string& setting : settings) line += (line.empty() ? "set: " : ", ") + setting;
    return line;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    // Bits are compared instead of values, so a NaN argument matches itself and is not sent again,
    // while a change from 0 to -0 counts as a change.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
               return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
           });
}

// Why a built-in block cannot take `config` while the simulation runs: its output would change
// width, or its inputs would change, and the wiring and the log stay as they are.
std::string builtinWiringProblem(const RunPlan& plan, int block, const qelengine::BuiltinConfig& config) {
    const qelengine::BlockConfig& current = plan.model.blocks[static_cast<size_t>(block)];
    const int inputs = qelengine::builtinNumInputs(config);
    const int currentInputs = qelengine::builtinNumInputs(*current.builtin);
    // A change in input count is reported first, since the block's wiring would no longer fit.
    if (inputs != currentInputs) {
        return "block '" + current.name + "' would have " + std::to_string(inputs) + " inputs instead of " +
               std::to_string(currentInputs) + "; the wiring stays as it is";
    }
    const int width = qelengine::builtinSourceWidth(config);
    const int currentWidth = qelengine::builtinSourceWidth(*current.builtin);
    const std::string output = current.name + "." + std::string(qelengine::kBuiltinOutputName);
    // Only the first connection out of the block is named; a block with no outgoing connection
    // falls through to the log-width message below.
    for (const qelengine::Connection& connection : plan.model.connections) {
        if (connection.from.block != block) continue;
        const qelengine::BlockConfig& to = plan.model.blocks[static_cast<size_t>(connection.to.block)];
        const std::string input = to.builtin ? qelengine::builtinInputName(*to.builtin, connection.to.port)
                                             : to.inputNames.at(static_cast<size_t>(connection.to.port));
        return "connection " + output + " -> " + to.name + "." + input + ": width " + std::to_string(width) +
               " does not match width " + std::to_string(currentWidth) + "; the wiring stays as it is";
    }
    return output + " would have width " + std::to_string(width) + " instead of " + std::to_string(currentWidth) +
           "; the log stays as it is";
}

}  // namespace

Simulation::Simulation(Scenario scenario, const SimulationOptions& options)
    : owner_(claimProcess()),
      chunkSteps_(std::max<int64_t>(1, options.progressSteps)),
      pluginDir_(options.pluginDir),
      overrides_(options.overrides),
      scenario_(withSettings(std::move(scenario), options.settings)),
      plan_(buildRunPlan(scenario_, pluginDir_, overrides_)) {
    // Settings are kept as text so the record, the plot line and later set calls share one list.
    for (const Setting& setting : options.settings) settings_.push_back(settingText(setting));
    plan_.plotSettings = settingsLine(settings_);
    engine_ = startEngine(plan_);
    log_.columns = engine_->log().columns;
}

Simulation::Owner Simulation::claimProcess() {
    // exchange reads and sets the flag in one atomic step, so two constructors racing cannot both
    // see false.
    if (simulationExists.exchange(true)) throw Error("", "another simulation exists in this process; run one at a time");
    return Owner{true};
}

Simulation::Owner::~Owner() {
    // Only the Owner that claimed the flag clears it; the move constructor leaves the moved-from
    // Owner unclaimed, so moving a Simulation keeps the claim.
    if (claimed) simulationExists = false;
}

Simulation::Owner::Owner(Owner&& other) noexcept : claimed(std::exchange(other.claimed, false)) {}

Simulation::~Simulation() = default;
Simulation::Simulation(Simulation&&) noexcept = default;

void Simulation::restoreState(const qelengine::EngineState& state, const std::string& origin) {
    // The state must be loaded before any row is logged, since rows already logged would belong to
    // another history.
    if (segments_ > 0) throw Error(origin, "a state can be restored only before the simulation runs");
    try {
        engine_->restoreState(state);
    } catch (const qelengine::EngineError&) {
        rethrowAt(origin);
    }
    // Timing and analysis count from this step; a firstStep_ above 0 tells the analysis window
    // that the run was resumed.
    firstStep_ = engine_->stepIndex();
    status_.startTime = engine_->timeOfStep(firstStep_);
    resumedFrom_ = origin;
}

qelengine::EngineState Simulation::saveState() {
    // A diverged engine's state is not saved, so a later run cannot resume from it.
    if (status_.diverged) throw Error("", "no state to save: the run diverged (" + status_.message + ")");
    try {
        return engine_->saveState();
    } catch (const qelengine::EngineError&) {
        rethrowAt(plan_.origin, "saving the state");
    }
}

void Simulation::streamRows(RowSink sink) {
    // The sink must be set before any row is produced, or early rows would be in log_ and later
    // ones handed on.
    if (segments_ > 0) throw Error("", "rows can be streamed only from before the simulation runs");
    sink_ = std::move(sink);
    std::vector<int> analysed;
    for (const AnalysisConfig& config : plan_.analysis) {
        // Columns are gathered without duplicates: references at 2 and 5 plus a signal metric on 5
        // give {2, 5}, the only columns KeptRows keeps.
        for (const int column : {config.referenceColumn, config.measuredColumn}) {
            if (std::find(analysed.begin(), analysed.end(), column) == analysed.end()) analysed.push_back(column);
        }
    }
    for (const SignalMetricConfig& config : plan_.signalMetrics) {
        if (std::find(analysed.begin(), analysed.end(), config.column) == analysed.end()) analysed.push_back(config.column);
    }
    // With no analysis, kept_ stays null and streamed rows are kept nowhere.
    if (!analysed.empty()) kept_ = std::make_unique<KeptRows>(std::move(analysed));
}

StateOrigin Simulation::stateOrigin() const {
    // The scenario's digest and the solver name are stored with a state file and passed when one
    // is read.
    return {scenarioDigest(scenario_.document), std::string(qelengine::solverName(plan_.model.solver))};
}

void Simulation::restoreStateFile(const std::filesystem::path& file) {
    restoreState(readStateFile(file, stateOrigin()), file.string());
}

void Simulation::saveStateFile(const std::filesystem::path& file) {
    const qelengine::EngineState state = saveState();
    // The state is written to a temporary file and committed only after writing finishes.
    AtomicFile output(file);
    writeStateFile(output, plan_.name, stateOrigin(), state);
    output.commit();
}

void Simulation::advanceTo(double time, const std::function<void(int64_t)>& progress) {
    if (status_.diverged) throw Error("", "cannot continue: the run diverged (" + status_.message + ")");
    // The target time is rounded to a whole step: with steps of 1e-4 s, 0.5 s gives step 5000.
    const int64_t stop = std::llround(time / plan_.model.stepSize);
    // !(time > 0.0) also rejects NaN; a stop at or before the current step is refused.
    if (!(time > 0.0) || !std::isfinite(time) || stop <= engine_->stepIndex()) {
        throw Error("", "cannot run to " + formatNumber(time) + " s: the simulation is at " + formatNumber(this->time()) +
                            " s, with steps of " + formatNumber(plan_.model.stepSize) + " s");
    }
    // A bound on rows logged this segment, plus two for the first and last row. For example, 5000
    // steps logged every 10 gives 502 rows; with 3 columns plus time that is 502*4*8 = 16064
    // bytes.
    const int64_t rows = (stop - engine_->stepIndex()) / plan_.model.logEvery + 2;
    const double logBytes = static_cast<double>(rows) * static_cast<double>(log_.columns + 1) * sizeof(double);
    // The limit applies only when rows are kept; a sink takes them as they come.
    if (!sink_ && logBytes > kMaxLogBytes) {
        scenario_.fail("logInterval", "the run would keep " + formatNumber(std::ceil(logBytes / 1e9)) +
                                          " GB of signals in memory; raise logInterval or shorten the run");
    }
    // A finished segment is one that ran and was closed by finish; a running one continues without
    // overlap.
    if (segments_ > 0 && !running_) {
        // A finished segment's last row is recorded again as the next one's first: the new one
        // replaces it, or when it was handed on already, is not handed on again.
        if (sink_) {
            skipFirstRow_ = true;
        } else if (!log_.time.empty()) {
            log_.time.pop_back();
            log_.values.resize(log_.values.size() - static_cast<size_t>(log_.columns));
        }
    }
    if (!sink_) {
        log_.time.reserve(log_.time.size() + static_cast<size_t>(rows));
        log_.values.reserve(log_.values.size() + static_cast<size_t>(rows) * static_cast<size_t>(log_.columns));
    }
    // Wall time is added on every exit path, including the interrupt below.
    const auto start = std::chrono::steady_clock::now();
    try {
        // segments_ is counted only once beginRun succeeds.
        engine_->beginRun(stop);
        ++segments_;
        running_ = true;
        while (engine_->stepIndex() < stop) {
            // Stepping in chunks bounds how many rows the engine holds between drains and how
            // often progress is called.
            engine_->advanceTo(std::min(engine_->stepIndex() + chunkSteps_, stop));
            drainEngineLog();
            if (progress) progress(engine_->stepIndex());
        }
    } catch (const qelengine::DivergenceError& error) {
        // The rows up to it, the row where it diverged included, stand.
        drainEngineLog();
        recordDivergence(error);
    } catch (const qelengine::EngineError&) {
        drainEngineLog();
        rethrowAt(plan_.origin);
    } catch (...) {
        // The caller's progress stopped the run (an interrupt): the simulation stands at the step
        // reached, as when that was the time asked for, and can continue from there.
        wallTime_ += std::chrono::steady_clock::now() - start;
        // finish closes the segment so that a later advanceTo can start the next one.
        finish();
        throw;
    }
    wallTime_ += std::chrono::steady_clock::now() - start;
}

void Simulation::finish() {
    // running_ makes finish a no-op after the first call, and it is cleared before finishRun so a
    // throw from it does not leave the segment open.
    if (!running_) return;
    running_ = false;
    try {
        engine_->finishRun();
    } catch (const qelengine::DivergenceError& error) {
        // Rows the engine logged up to the divergence are still collected.
        drainEngineLog();
        recordDivergence(error);
        return;
    } catch (const qelengine::EngineError&) {
        drainEngineLog();
        rethrowAt(plan_.origin);
    }
    drainEngineLog();
}

void Simulation::recordDivergence(const qelengine::DivergenceError& error) {
    status_.diverged = true;
    status_.message = error.what();
    divergenceTime_ = error.time();
}

size_t Simulation::analysedRows() {
    finish();
    const size_t rows = sink_ ? streamedRows_ : log_.time.size();
    const double last = sink_ ? lastTime_ : (rows > 0 ? log_.time.back() : 0.0);
    // When the last row is the one where the run diverged, it is left out of the analysis. For
    // example, 101 rows with the last at the divergence time give 100.
    if (status_.diverged && rows > 0 && last == divergenceTime_) return rows - 1;
    return rows;
}

RunRecord Simulation::record() const {
    RunRecord record;
    record.program = "qelsim " + std::string(programVersion());
    record.scenarioFile = scenario_.file;
    record.scenarioSha256 = scenario_.sha256;
    record.settings = settings_;
    record.resumedFrom = resumedFrom_;
    // Only plug-in blocks are recorded.
    for (const qelengine::BlockConfig& block : plan_.model.blocks) {
        if (block.builtin) continue;
        // The file that was loaded: its digest tells a rebuilt plug-in from the one that ran.
        record.plugins.push_back({block.name, block.plugin.stem().string(), block.plugin.string(),
                                  sha256Hex(readTextFile(block.plugin, "the plug-in file", kMaxDataBytes))});
    }
    return record;
}

void Simulation::set(const Setting& setting) {
    if (status_.diverged) throw Error(setting.origin, "cannot change a value: the run diverged (" + status_.message + ")");
    // The setting is applied to a copy, and the plan is rebuilt in full. scenario_ and plan_ are
    // replaced only after the engine accepts the change, so a rejected setting leaves the
    // simulation as it was.
    Scenario changed = scenario_;
    applySetting(changed, setting);
    RunPlan plan = buildRunPlan(changed, pluginDir_, overrides_);
    // Columns are assigned from the running engine so the new plan matches the existing log.
    assignColumns(plan, *engine_);
    const std::vector<qelengine::BlockConfig>& blocks = plan.model.blocks;
    const auto named = std::find_if(blocks.begin(), blocks.end(), [&](const auto& block) { return block.name == setting.block; });
    const int block = static_cast<int>(named - blocks.begin());
    // The old plan is indexed with the new plan's block index; both are built from the same
    // scenario apart from this one value.
    const qelengine::BlockConfig& before = plan_.model.blocks[static_cast<size_t>(block)];
    try {
        if (named->builtin) {
            // setBuiltin returning false means the new configuration does not fit the current
            // wiring or log width.
            if (!engine_->setBuiltin(block, *named->builtin)) {
                throw Error(setting.origin, builtinWiringProblem(plan_, block, *named->builtin));
            }
        } else {
            // Only the arguments whose bits changed are sent to the plug-in.
            for (size_t k = 0; k < named->arguments.size(); ++k) {
                if (!sameBits(named->arguments[k], before.arguments[k])) {
                    engine_->setArgument(block, static_cast<int>(k), named->arguments[k]);
                }
            }
        }
    } catch (const qelengine::EngineError&) {
        rethrowAt(setting.origin);
    }
    scenario_ = std::move(changed);
    plan_ = std::move(plan);
    // The time the change took effect is recorded with it, e.g. "x.y=2 (from t = 0.5 s)".
    settings_.push_back(settingText(setting) + " (from t = " + formatNumber(time()) + " s)");
    plan_.plotSettings = settingsLine(settings_);
}

void Simulation::drainEngineLog() {
    const qelengine::SignalLog& rows = engine_->log();
    size_t first = 0;
    // The first row of a segment after a streamed one repeats the row already handed on, so it is
    // dropped once.
    if (skipFirstRow_ && !rows.time.empty()) {
        first = 1;
        skipFirstRow_ = false;
    }
    if (rows.time.size() > first) keepRows(rows, first);
    // The engine's log is cleared after each drain so the next drain sees only new rows.
    engine_->clearLog();
}

void Simulation::keepRows(const qelengine::SignalLog& rows, size_t first) {
    const size_t columns = static_cast<size_t>(rows.columns);
    const std::span<const double> time = std::span<const double>(rows.time).subspan(first);
    const std::span<const double> values = std::span<const double>(rows.values).subspan(first * columns);
    if (!sink_) {
        log_.time.insert(log_.time.end(), time.begin(), time.end());
        log_.values.insert(log_.values.end(), values.begin(), values.end());
        return;
    }
    sink_(SignalRows{rows.columns, time, values});
    if (kept_) kept_->append(time, values, rows.columns);
    streamedRows_ += time.size();
    // time is not empty here, because drainEngineLog calls keepRows only when at least one row
    // remains after the skip.
    lastTime_ = time.back();
    // The last row is kept so a streamed run's summary can still report final values.
    lastRow_.assign(values.end() - static_cast<std::ptrdiff_t>(columns), values.end());
}

double Simulation::time() const { return engine_->timeOfStep(engine_->stepIndex()); }

int64_t Simulation::step() const { return engine_->stepIndex(); }

const qelengine::SignalLog& Simulation::log() {
    // Once rows have been streamed, log_ was never filled, so a whole log is refused instead of
    // returning an empty one.
    if (sink_) throw Error("", "the signals were handed on as the run went; the simulation does not keep them");
    finish();
    return log_;
}

std::vector<double> Simulation::signal(std::string_view name) {
    const qelengine::SignalLog& rows = log();
    // "time" is not among columnNames and is answered from the time column.
    if (name == "time") return rows.time;
    const auto found = std::find(plan_.columnNames.begin(), plan_.columnNames.end(), name);
    if (found == plan_.columnNames.end()) {
        std::string known;
        for (const std::string& column : plan_.columnNames) known += (known.empty() ? "" : ", ") + column;
        throw Error("", "no logged signal '" + excerpt(name) + "' (logged: " + known + ")");
    }
    const int column = static_cast<int>(found - plan_.columnNames.begin());
    std::vector<double> values(rows.time.size());
    // Column k of the log matches columnNames[k], so column 3 yields the fourth logged value of
    // each row.
    for (size_t row = 0; row < values.size(); ++row) values[row] = rows.at(row, column);
    return values;
}

// The whole log, or when streaming its last row: what the summary reads of it.
qelengine::SignalLog Simulation::lastRowLog() const {
    qelengine::SignalLog last;
    // The column count comes from the plan, so even a log with no rows keeps the right width.
    last.columns = static_cast<int>(plan_.columnNames.size());
    if (!lastRow_.empty()) {
        last.time = {lastTime_};
        last.values = lastRow_;
    }
    return last;
}

std::vector<StepMetrics> Simulation::metrics() {
    finish();
    std::vector<StepMetrics> result;
    // finish runs before the row count so the last segment's rows are drained and counted.
    const AnalysisWindow window{analysedRows(), firstStep_ > 0};
    for (const AnalysisConfig& config : plan_.analysis) {
        result.push_back(kept_ ? analyseStep(*kept_, config, window) : analyseStep(log_, config, window));
    }
    return result;
}

std::vector<SignalFigure> Simulation::signalFigures() {
    finish();
    std::vector<SignalFigure> result;
    const AnalysisWindow window{analysedRows(), firstStep_ > 0};
    for (const SignalMetricConfig& config : plan_.signalMetrics) {
        result.push_back(kept_ ? analyseSignal(*kept_, config, window) : analyseSignal(log_, config, window));
    }
    return result;
}

RunTiming Simulation::timing() const {
    // Only steps run since creation or since a restored state count, so a resumed run reports its
    // own span and wall time.
    const int64_t steps = engine_->stepIndex() - firstStep_;
    return {engine_->timeOfStep(steps), std::chrono::duration<double>(wallTime_).count(), steps};
}

nlohmann::ordered_json Simulation::summary() {
    const std::vector<StepMetrics> figures = metrics();
    const RunTiming runTiming = timing();
    const std::vector<SignalFigure> signals = signalFigures();
    const RunRecord runRecord = record();
    // In sink mode the summary sees only the final row; otherwise it reads the whole kept log.
    const qelengine::SignalLog last = sink_ ? lastRowLog() : qelengine::SignalLog{};
    return summaryJson({plan_, sink_ ? last : log_, figures, runTiming, status_, &runRecord, &signals});
}

std::string Simulation::summaryText() {
    const std::vector<StepMetrics> figures = metrics();
    const RunTiming runTiming = timing();
    const std::vector<SignalFigure> signals = signalFigures();
    const qelengine::SignalLog last = sink_ ? lastRowLog() : qelengine::SignalLog{};
    // No run record is passed here, so the plug-in files are not read and hashed for the text
    // summary.
    return run::summaryText({plan_, sink_ ? last : log_, figures, runTiming, status_, nullptr, &signals});
}

}  // namespace qelsim::run
