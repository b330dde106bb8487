// The parent model: blocks loaded from their plug-ins through the host's loader, built-in blocks,
// the wiring between them, and a fixed-step multi-rate simulation.
//
// The model's tasks are continuous, 1e-5 s and 1e-4 s (tasks 0, 1, 2) and the constant rate. A
// major step k at time k * stepSize:
//   1. the sample-hit flags of the tasks due at step k are set, the major-step flag too;
//   2. every block called at this step computes its outputs, in an order derived from the wiring
//      (a block whose outputs depend only on its states runs before the blocks it feeds);
//   3. such a block is called once more, in minor-step mode, when its inputs changed after its
//      first call, so that the derivatives integrated from step k see the controller outputs of
//      step k and not those of step k - 1;
//   4. the logged signals are recorded (every logEvery-th step, and at the end);
//   5. every block called at this step updates its discrete states;
//   6. the solver integrates the continuous states to step k + 1: ode4 (classical Runge-Kutta)
//      or ode1 (Euler); each stage computes, with the major-step flag cleared, the continuous
//      blocks and the built-in blocks that feed them, every block after those that drive its
//      inputs whatever the order of the blocks in the model, so that a block with states sees
//      inputs of the stage's time. A source that jumps gives in a stage its value from just
//      before the stage's time: a jump on the grid acts from its major step on.
//   7. the continuous states are checked: a value that is not finite ends the run (and so does
//      one in a connected or logged output at a step that records a row): DivergenceError.
// A plug-in block is called at the hits of its fastest rate: a plant at every major step and in
// every stage, a controller at the hits of its 1e-5 s or 1e-4 s rate. Built-in blocks that feed
// a continuous block are computed in the stages too; those that feed only the log, at the logged
// steps. Before the first step every plug-in block gets its run-time resources, its initial
// conditions and the parameter call (task id -5).
//
// Nothing on the run path allocates or formats text, unless a block reports an error.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/engine/engine_config.h"
#include "host/engine/model.h"
#include "host/engine/solver.h"
#include "host/mx_arrays.h"

namespace qelengine {

// What the engine recorded: one row per logged step, the values of the logged ports side by side.
struct SignalLog {
    int columns = 0;
    std::vector<double> time;
    std::vector<double> values;   // row-major: time.size() rows of `columns` values
    double at(size_t row, int column) const { return values[row * static_cast<size_t>(columns) + static_cast<size_t>(column)]; }
};

struct BlockState {
    std::string name;
    std::string modelName;
    qelhost::UniqueArray simState;   // the plug-in's own simulation state, as its get method made it
};

// Everything a run needs to continue exactly where it stopped: taken at the start of a major step,
// before its outputs.
struct EngineState {
    int64_t step = 0;
    double stepSize = 0.0;
    std::vector<double> signals;     // every output port of every block, blocks and ports in order
    std::vector<BlockState> blocks;  // the plug-in blocks in model order
};

class Engine {
public:
    // Opens the plug-ins, registers the blocks, connects and checks the wiring and orders the
    // calls. EngineError when anything is wrong.
    explicit Engine(ModelConfig config);
    ~Engine();   // terminates the blocks
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Run-time resources, initial conditions, then the parameter call of every plug-in block.
    void initialize();
    // Continues from a saved state instead of the initial conditions (after initialize()); the
    // parameter call runs again so that changed arguments take effect.
    void restoreState(const EngineState& state);
    EngineState saveState();

    // Changes model argument `argument` of plug-in block `block` in place (the block reads it from
    // its structure, which keeps the data where it is) and makes the block's parameter call, so
    // that it computes with the value from the current step on. Nothing is loaded again.
    // EngineError when the block refuses the value; it then has its former value back.
    void setArgument(int block, int argument, std::span<const double> values);
    // Built-in block `block` takes `config` from the current step on. False, changing nothing,
    // when that would change its kind, its output's width or its inputs: the wiring stays.
    bool setBuiltin(int block, const BuiltinConfig& config);

    // Prepares the log for a run that ends with the outputs of `stopStep`.
    void beginRun(int64_t stopStep);
    // Runs whole major steps until stepIndex() reaches `step` (at most the stop step).
    // DivergenceError when a continuous state (checked after every step) or a connected or
    // logged output (checked at every recorded row) is not finite; the run then ends there and
    // the log keeps what was recorded (see DivergenceError).
    void advanceTo(int64_t step);
    // The outputs of the stop step, recorded as the last row; the run is then complete.
    // DivergenceError like advanceTo.
    void finishRun();

    int64_t stepIndex() const { return step_; }
    int64_t stopStep() const { return stopStep_; }
    double stepSize() const { return config_.stepSize; }
    double timeOfStep(int64_t step) const { return static_cast<double>(step) * config_.stepSize; }

    const ModelConfig& config() const { return config_; }
    // The rows recorded since beginRun, or since the last clearLog.
    const SignalLog& log() const { return log_; }
    // Forgets the recorded rows (after the caller took them), keeping their memory for the next,
    // so that a caller draining the log as the run goes holds only a chunk of it.
    void clearLog();
    int outputWidth(PortRef port) const;
    int inputWidth(PortRef port) const;
    // The current values of an output port (for tests and inspection).
    std::span<const double> outputValues(PortRef port) const;
    // A plug-in block's loader handle; null for a built-in block.
    qelhost::Block* pluginBlock(int block);

private:
    class StateSystem;
    friend class StateSystem;

    StepContext context(double time, bool recording = false) const;
    std::string outputName(PortRef port) const;
    bool statesFinite() const;
    bool watchedPortsFinite() const;
    [[noreturn]] void stateDiverged();
    [[noreturn]] void outputDiverged(double t);
    [[noreturn]] void diverged(const std::string& block, const std::string& signal, double t);
    void syncPhases();
    void advancePhases();
    void setHits();
    void majorOutputs(double t, bool recording);
    double nextJumpWithin(double after, double before) const;
    void integrateStep(StateSystem& states, double t);
    void recordRow(double t);

    ModelConfig config_;
    std::unique_ptr<qelhost::TopModel> top_;   // outlives the blocks of model_
    // The top model's root structure and model info: every block's error status and flags.
    SimStruct* root_ = nullptr;
    ModelInfo* rootInfo_ = nullptr;
    double switchTolerance_ = 0.0;
    CompiledModel model_;
    FixedStepSolver solver_;
    std::vector<int> taskPhase_;       // step_ modulo each task's steps, kept by counting
    int64_t logPhase_ = 0;             // step_ modulo logEvery
    SignalLog log_;
    int64_t step_ = 0;
    int64_t stopStep_ = 0;
    int64_t recordNext_ = 0;
    bool initialized_ = false;
    bool finished_ = false;
};



}  // namespace qelengine
