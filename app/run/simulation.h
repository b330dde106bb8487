// A closed-loop drive simulation as a library: what `qelsim run` does, for any front end (the
// command line, scripts) to drive the same way.
//
//     using namespace qelsim::run;
//     SimulationOptions options;
//     options.pluginDir = "build/plugins";
//     options.settings = {parseSetting("controller.speedGain=3")};   // as --set
//     Simulation sim(loadScenarioFile("scenarios/velocity_loop.json"), options);
//     sim.advanceTo(0.1);                                     // run to 0.1 s ...
//     qelengine::EngineState state = sim.saveState();        // (restoreState in a later one)
//     sim.advanceTo(0.2);                                     // ... and continue
//     sim.saveStateFile("at_0.2.mat");                       // (restoreStateFile in a later one)
//     std::vector<double> speed = sim.signal("motor.measuredSpeed");   // from 0 to 0.2 s
//     nlohmann::ordered_json summary = sim.summary();
//
// A run whose states or signals stop being finite diverges: advanceTo returns, diverged() is true
// and divergence() says where ("motor: state omegaM is not finite at t = 1e-05 s"); the log keeps
// the rows up to that point, and the metrics, the summary and the plot leave out the row where
// it happened. A diverged simulation cannot continue or save its state.
//
// A front end that writes the signals as they come instead of holding them (qelsim run) calls
// streamRows() before the first advance: the rows then go to its sink chunk by chunk, and the
// simulation keeps only what metrics() and summary() need (the last row, and the analysed columns
// in a scratch file once they outgrow a small buffer), so memory does not grow with the run.
//
// The blocks' plug-ins keep per-process state: at most one Simulation may exist in a process at
// a time; constructing a second one while the first exists is an Error. Every fault is an Error
// (app/common/error.h) naming its place: the scenario's file and line, the --set setting, the
// option, or the state file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/run/metrics.h"
#include "app/run/run_plan.h"
#include "app/run/scenario.h"
#include "app/run/state_file.h"
#include "host/engine/engine.h"

namespace qelsim::run {

class KeptRows;
using RowSink = std::function<void(const SignalRows& rows)>;

struct SimulationOptions {
    std::filesystem::path pluginDir;                 // where the plug-ins lie
    std::vector<Setting> settings;                   // applied in order
    RunOverrides overrides;                          // stop time and solver in place of the scenario's
    // Steps between calls of the progress report, and so between chances to interrupt a run.
    // Chunks keep the clock and the report off the simulation's own path; 5000 steps of 1e-5 s
    // take a few tens of milliseconds.
    int64_t progressSteps = 20000;
};

class Simulation {
public:
    // Applies the settings, checks the whole scenario (its plot layout too, so that no run is
    // lost to it), loads and wires the blocks and sets them to their initial conditions at time 0.
    Simulation(Scenario scenario, const SimulationOptions& options);
    ~Simulation();
    Simulation(Simulation&&) noexcept;
    Simulation& operator=(Simulation&&) = delete;
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Continues from a state taken by saveState() (or read from a state file) of the same
    // scenario; only before the first advance. `origin` names where it came from, for messages.
    void restoreState(const qelengine::EngineState& state, const std::string& origin = "the saved state");
    // The state at the current time, to continue from later. Before the log is read, so that it
    // is taken at the start of the next major step as a run that stops here leaves it. Error
    // after a divergence: there is no state worth continuing from.
    qelengine::EngineState saveState();
    // What a state of this simulation belongs to: its scenario as run (settings applied) and its
    // solver. A state file records it, and only a simulation with the same origin continues it.
    StateOrigin stateOrigin() const;
    // restoreState from a state file (state_file.h); Error naming the file when it is damaged,
    // not a state file, or saved by a run of another scenario, other settings or another solver.
    void restoreStateFile(const std::filesystem::path& file);
    // saveState into a state file marked with stateOrigin(); the file appears complete or not at
    // all. Error naming the file.
    void saveStateFile(const std::filesystem::path& file);

    // Hands every logged row to `sink` as the run goes, in chunks of a bounded number of rows,
    // each row once and in time order; the last one when the run is finished (finish(), or
    // metrics() and summary(), which finish it). Only before the first advance. log() and
    // signal() are then refused. When the engine stops with an error, the rows recorded up to it
    // have been handed on before the error is thrown.
    void streamRows(RowSink sink);
    // Records the outputs at the current time as the last row. Advancing again afterwards
    // continues the log; when streaming, the row at the finish time is not handed on twice.
    void finish();

    // Runs on to `time` (rounded to whole steps) and may be called again to continue; every stop
    // time is a row of the log. `progress`, if given, is called now and then with the step
    // reached; an exception it throws (an interrupt) stops the run at that step, which is then
    // the last row, as if it had been the time asked for, and goes on to the caller. Error when
    // `time` is not later than the current time, or after a divergence. A divergence during the
    // run is recorded (diverged()), not thrown.
    void advanceTo(double time, const std::function<void(int64_t step)>& progress = {});
    // Changes a value between advances, as SimulationOptions::settings do before the start: a
    // parameter of a built-in block (a source's level, a step's time) or a model argument of a
    // plug-in block. The value is checked as a scenario's is; the block takes it in place (a
    // plug-in block through its parameter call, nothing is loaded again) and the simulation
    // continues from where it stands, with the new value from the current step on. The wiring
    // stays as it is: a value that would change a signal's width or a block's inputs is refused.
    // Error at the setting's origin; a refused setting leaves the simulation as it was.
    void set(const Setting& setting);
    // To the stop time of the scenario (or of the options).
    void run(const std::function<void(int64_t step)>& progress = {}) { advanceTo(plan_.stopTime, progress); }

    bool diverged() const { return status_.diverged; }
    // The one line naming block, signal and time; empty unless diverged().
    const std::string& divergence() const { return status_.message; }
    const RunStatus& status() const { return status_; }
    // The rows of the log that hold what the run computed: all but the row where it diverged.
    size_t analysedRows();
    // What was run, for the summary: program version, scenario file and digest, settings, the
    // state resumed from, and a digest of each plug-in file.
    RunRecord record() const;

    double time() const;
    int64_t step() const;
    int64_t firstStep() const { return firstStep_; }
    const RunPlan& plan() const { return plan_; }
    const Scenario& scenario() const { return scenario_; }

    // Everything logged since the start (or the restored state): time and one column per logged
    // value, named in plan().columnNames.
    const qelengine::SignalLog& log();
    // One logged value over time: "motor.measuredSpeed", or "motor.measuredCurrent[1]" for an
    // element of a wider signal. Error for a name that is not logged.
    std::vector<double> signal(std::string_view name);
    std::vector<StepMetrics> metrics();
    // The scenario's signal metrics (rms, peak, ripple, energy) over the rows so far.
    std::vector<SignalFigure> signalFigures();
    RunTiming timing() const;
    nlohmann::ordered_json summary();
    // A few lines for the terminal.
    std::string summaryText();

private:
    // Holds the process's one simulation slot; released last, after the engine is gone.
    struct Owner {
        bool claimed = false;
        explicit Owner(bool claim) : claimed(claim) {}
        Owner(Owner&& other) noexcept;
        ~Owner();
    };
    static Owner claimProcess();
    void drainEngineLog();
    void keepRows(const qelengine::SignalLog& rows, size_t first);
    qelengine::SignalLog lastRowLog() const;
    void recordDivergence(const qelengine::DivergenceError& error);

    Owner owner_;
    int64_t chunkSteps_;
    std::filesystem::path pluginDir_;
    RunOverrides overrides_;
    Scenario scenario_;
    RunPlan plan_;
    std::unique_ptr<qelengine::Engine> engine_;
    int64_t firstStep_ = 0;
    // Each advanceTo is a segment of the engine's: begun, advanced, and finished (its last row
    // recorded) when the log is read. The engine's rows are taken from it chunk by chunk: into
    // log_ (all of them), or to the sink with only the analysed columns kept (kept_).
    int segments_ = 0;
    bool running_ = false;        // the current segment is not finished
    bool skipFirstRow_ = false;   // the next row taken repeats the finished segment's last
    RowSink sink_;
    std::unique_ptr<KeptRows> kept_;        // streaming: the analysed columns of every row handed on
    size_t streamedRows_ = 0;
    std::vector<double> lastRow_;           // streaming: the last row handed on, all columns
    double lastTime_ = 0.0;
    qelengine::SignalLog log_;
    std::chrono::steady_clock::duration wallTime_{};
    RunStatus status_;
    double divergenceTime_ = 0.0;
    std::vector<std::string> settings_;
    std::string resumedFrom_;
};

}  // namespace qelsim::run
