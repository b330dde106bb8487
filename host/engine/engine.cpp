// The engine's life cycle and its step loop; the model is built in model.cpp, integrated by
// solver.h, saved and restored in engine_state.cpp.
#include "host/engine/engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/loader.h"

namespace qelengine {
namespace {

// How much earlier than its time a step source may switch: far below one step, far above the
// rounding of step * stepSize.
constexpr double kSwitchToleranceSteps = 1e-3;

ModelConfig checked(ModelConfig config) {
    if (!(config.stepSize > 0.0) || !std::isfinite(config.stepSize)) {
        throw EngineError("step size " + describeNumber(config.stepSize) + " s is not a positive number");
    }
    if (config.logEvery < 1) throw EngineError("log interval must be at least one step");
    return config;
}

}  // namespace

DivergenceError::DivergenceError(std::string block, std::string signal, double time, int64_t step)
    : EngineError(block + ": " + signal + " is not finite at t = " + describeTime(time) + " s"),
      block_(std::move(block)), signal_(std::move(signal)), time_(time), step_(step) {}

// The continuous states of the blocks as the solver sees them: each block's own state and
// derivative vectors, which the solver reads and writes in place. A stage computes the outputs of
// the blocks the stages need.
class Engine::StateSystem {
public:
    StateSystem(Engine& engine, const StepContext& context) : engine_(engine), context_(context) {}

    std::span<const StateSegment> stateSegments() const { return engine_.model_.stateSegments; }
    void setStage(double t) {
        engine_.rootInfo_->majorTimeStep = 0;
        engine_.rootInfo_->time = t;
        context_.time = t;
        for (Node* node : engine_.model_.minorCalls) node->minorOutputs(context_);
    }
    // A new span from a jump at t, with the states reached there: the stage's blocks computed
    // with the jump done, so that the span's first derivatives see it.
    void startSpan(double t) {
        context_.spanStart = t;
        setStage(t);
    }
    void derivatives() const {
        for (Node* node : engine_.model_.stateNodes) node->derivatives(context_);
    }

private:
    Engine& engine_;
    StepContext context_;
};

Engine::Engine(ModelConfig config)
    : config_(checked(std::move(config))),
      top_(std::make_unique<qelhost::TopModel>()),
      root_(top_->simStruct()),
      rootInfo_(&top_->modelInfo()),
      switchTolerance_(kSwitchToleranceSteps * config_.stepSize),
      model_(buildModel(config_, *top_)),
      solver_(config_.solver, config_.stepSize, model_.numStates) {
    log_.columns = model_.logColumns;
}

// The blocks terminate as model_ goes, before the top model they live under.
Engine::~Engine() = default;

int Engine::outputWidth(PortRef port) const { return model_.nodes.at(static_cast<size_t>(port.block))->outputWidth(port.port); }

int Engine::inputWidth(PortRef port) const { return model_.nodes.at(static_cast<size_t>(port.block))->inputWidth(port.port); }

std::span<const double> Engine::outputValues(PortRef port) const {
    const Node& node = *model_.nodes.at(static_cast<size_t>(port.block));
    const int width = node.outputWidth(port.port);
    return {node.output(port.port), static_cast<size_t>(width)};
}

qelhost::Block* Engine::pluginBlock(int block) {
    auto* plugin = dynamic_cast<PluginNode*>(model_.nodes.at(static_cast<size_t>(block)).get());
    return plugin != nullptr ? &plugin->block() : nullptr;
}

StepContext Engine::context(double time, bool recording) const {
    StepContext context;
    context.root = root_;
    context.rootInfo = rootInfo_;
    context.time = time;
    context.spanStart = time;
    context.stepTime = timeOfStep(step_);
    context.switchTolerance = switchTolerance_;
    context.recording = recording;
    return context;
}

void Engine::initialize() {
    const double time = timeOfStep(step_);
    for (PluginNode* node : model_.pluginNodes) node->start(time);
    for (PluginNode* node : model_.pluginNodes) node->parameterCall(time);
    for (DeviceNode* node : model_.deviceNodes) node->start();
    root_->errorStatus = nullptr;
    initialized_ = true;
}

void Engine::setArgument(int block, int argument, std::span<const double> values) {
    auto* node = dynamic_cast<PluginNode*>(model_.nodes.at(static_cast<size_t>(block)).get());
    if (node == nullptr) throw EngineError("block " + std::to_string(block) + " is not a plug-in block");
    std::vector<std::vector<double>>& arguments = config_.blocks[static_cast<size_t>(block)].arguments;
    if (argument < 0 || static_cast<size_t>(argument) >= arguments.size()) {
        throw EngineError(node->label() + " has no model argument " + std::to_string(argument));
    }
    std::vector<double>& held = arguments[static_cast<size_t>(argument)];
    std::vector<double> former = held;
    held.assign(values.begin(), values.end());
    node->block().setArgument(argument, held);
    if (!initialized_) return;   // initialize() makes the parameter call
    const double time = timeOfStep(step_);
    try {
        node->parameterCall(time);
    } catch (const EngineError&) {
        held = std::move(former);
        node->block().setArgument(argument, held);
        try {
            node->parameterCall(time);
        } catch (const EngineError&) {
            // It took this value before; the refusal of the new one is the news.
        }
        root_->errorStatus = nullptr;
        throw;
    }
    root_->errorStatus = nullptr;
}

bool Engine::setBuiltin(int block, const BuiltinConfig& config) {
    auto* node = dynamic_cast<BuiltinNode*>(model_.nodes.at(static_cast<size_t>(block)).get());
    if (node == nullptr) throw EngineError("block " + std::to_string(block) + " is not a built-in block");
    BuiltinConfig& current = *config_.blocks[static_cast<size_t>(block)].builtin;
    if (config.kind != current.kind || builtinSourceWidth(config) != builtinSourceWidth(current) ||
        builtinNumInputs(config) != builtinNumInputs(current)) {
        return false;
    }
    for (int port = 0; port < builtinNumInputs(config); ++port) {
        if (builtinInputWidth(config, port) != builtinInputWidth(current, port)) return false;
    }
    // The node reads its parameters from here at every call.
    current = config;
    return true;
}

void Engine::beginRun(int64_t stopStep) {
    if (!initialized_ && !model_.pluginNodes.empty()) throw EngineError("the model is not initialized");
    if (stopStep < step_) {
        throw EngineError("stop time " + describeNumber(timeOfStep(stopStep)) + " s lies before the start time " +
                          describeNumber(timeOfStep(step_)) + " s");
    }
    stopStep_ = stopStep;
    finished_ = false;
    log_.time.clear();
    log_.values.clear();
    // Room for the whole run up to a bound; a caller that drains the log (clearLog) as it goes
    // never needs more, and one that keeps it whole lets it grow.
    constexpr int64_t kReservedRows = 1 << 14;
    const size_t rows = static_cast<size_t>(std::min((stopStep - step_) / config_.logEvery + 3, kReservedRows));
    log_.time.reserve(rows);
    log_.values.reserve(rows * static_cast<size_t>(log_.columns));
    // The first step of a run is always recorded, so a resumed run starts where the saved one
    // ended.
    recordNext_ = step_;
    syncPhases();
}

// Where step_ lies within each task's period and the log's: counted up step by step, since a
// division per task and step costs more than the rest of the bookkeeping.
void Engine::syncPhases() {
    const std::vector<int>& every = model_.taskEvery;
    taskPhase_.resize(every.size());
    for (size_t task = 0; task < every.size(); ++task) taskPhase_[task] = static_cast<int>(step_ % every[task]);
    logPhase_ = step_ % config_.logEvery;
}

void Engine::advancePhases() {
    const std::vector<int>& every = model_.taskEvery;
    for (size_t task = 0; task < every.size(); ++task) {
        if (++taskPhase_[task] == every[task]) taskPhase_[task] = 0;
    }
    if (++logPhase_ == config_.logEvery) logPhase_ = 0;
}

void Engine::setHits() {
    int* hits = rootInfo_->sampleHits;
    for (size_t task = 0; task < taskPhase_.size(); ++task) hits[task] = taskPhase_[task] == 0 ? 1 : 0;
    rootInfo_->majorTimeStep = 1;
    rootInfo_->time = timeOfStep(step_);
    // A block's calls come at the hits of its fastest rate's task.
    for (PluginNode* node : model_.pluginNodes) node->setDue(hits);
}

void Engine::majorOutputs(double t, bool recording) {
    const StepContext step = context(t, recording);
    for (Node* node : model_.majorCalls) node->majorOutputs(step);
}

void Engine::recordRow(double t) {
    log_.time.push_back(t);
    for (size_t s = 0; s < model_.logSources.size(); ++s) {
        const double* source = model_.logSources[s];
        for (int i = 0; i < model_.logWidths[s]; ++i) log_.values.push_back(source[i]);
    }
}

// One major step: hits, outputs in call order, the second outputs call of the blocks with states
// whose inputs changed, the log row, the discrete updates, then the solver to the next step.
void Engine::advanceTo(int64_t step) {
    if (step > stopStep_) step = stopStep_;
    while (step_ < step) {
        const double t = timeOfStep(step_);
        setHits();
        const bool recording = step_ == recordNext_ || logPhase_ == 0;
        const StepContext context = this->context(t, recording);
        for (Node* node : recording ? model_.majorCalls : model_.unrecordedMajorCalls) node->majorOutputs(context);
        for (Node* node : model_.stateNodes) node->refreshStateOutputs(context);
        if (recording) {
            recordRow(t);
            if (!watchedPortsFinite()) outputDiverged(t);
        }
        for (PluginNode* node : model_.updateCalls) node->update(context);
        StateSystem states(*this, context);
        integrateStep(states, t);
        ++step_;
        advancePhases();
        if (!statesFinite()) stateDiverged();
    }
}

// The first jump of a stage's block in (after, before); +inf when there is none. A jump within
// the switch tolerance of a grid time belongs to the major step there.
double Engine::nextJumpWithin(double after, double before) const {
    double first = std::numeric_limits<double>::infinity();
    for (const Node* node : model_.jumpNodes) first = std::min(first, node->nextJump(after + switchTolerance_));
    return first < before - switchTolerance_ ? first : std::numeric_limits<double>::infinity();
}

// Integrates from step_ to step_ + 1, in spans that end at every jump inside the step: a
// Runge-Kutta stage never straddles one, so the order holds at any step size. A step with no
// jump inside is one plain step.
void Engine::integrateStep(StateSystem& states, double t) {
    const double end = timeOfStep(step_ + 1);
    double jump = nextJumpWithin(t, end);
    if (!std::isfinite(jump)) {
        solver_.step(states, step_);
        return;
    }
    double start = t;
    while (std::isfinite(jump)) {
        solver_.span(states, start, jump);
        states.startSpan(jump);
        start = jump;
        jump = nextJumpWithin(start, end);
    }
    solver_.span(states, start, end);
}

void Engine::clearLog() {
    log_.time.clear();
    log_.values.clear();
}

void Engine::finishRun() {
    if (finished_) return;
    const double t = timeOfStep(step_);
    setHits();
    majorOutputs(t, true);
    recordRow(t);
    finished_ = true;
    if (!watchedPortsFinite()) outputDiverged(t);
}

// Any infinity or NaN turns the sum of the values times zero into a NaN; finite values leave it
// zero. No branch per value: the check runs after every step.
bool Engine::statesFinite() const {
    double probe = 0.0;
    for (const Node* node : model_.stateNodes) {
        const double* x = node->states();
        for (int i = 0; i < node->numStates(); ++i) probe += x[i] * 0.0;
    }
    return probe == 0.0;
}

bool Engine::watchedPortsFinite() const {
    double probe = 0.0;
    for (const CompiledModel::WatchedPort& watched : model_.watchedPorts) {
        for (int i = 0; i < watched.width; ++i) probe += watched.values[i] * 0.0;
    }
    return probe == 0.0;
}

std::string Engine::outputName(PortRef port) const {
    const BlockConfig& block = config_.blocks[static_cast<size_t>(port.block)];
    if (block.builtin) return builtinOutputName(*block.builtin, port.port);
    const auto& names = block.outputNames;
    return static_cast<size_t>(port.port) < names.size() ? names[static_cast<size_t>(port.port)]
                                                         : "output " + std::to_string(port.port);
}

// The states of step_ are not all finite: names the first, records the row of this step when the
// blocks can still compute it, and ends the run.
void Engine::stateDiverged() {
    const double t = timeOfStep(step_);
    std::string block;
    std::string signal;
    for (const Node* node : model_.stateNodes) {
        const double* x = node->states();
        for (int i = 0; i < node->numStates() && block.empty(); ++i) {
            if (std::isfinite(x[i])) continue;
            block = node->config().name;
            signal = node->stateName(i);
        }
        if (!block.empty()) break;
    }
    try {
        setHits();
        majorOutputs(t, true);
        recordRow(t);
    } catch (const EngineError&) {
        // A block refused the values; the rows before stand.
    }
    diverged(block, signal, t);
}

// The row just recorded holds a value that is not finite: names the first port in call order.
void Engine::outputDiverged(double t) {
    for (const CompiledModel::WatchedPort& watched : model_.watchedPorts) {
        for (int i = 0; i < watched.width; ++i) {
            if (std::isfinite(watched.values[i])) continue;
            diverged(config_.blocks[static_cast<size_t>(watched.port.block)].name, outputName(watched.port), t);
        }
    }
    diverged("model", "a signal", t);
}

void Engine::diverged(const std::string& block, const std::string& signal, double t) {
    stopStep_ = step_;
    finished_ = true;
    throw DivergenceError(block, signal, t, step_);
}

}  // namespace qelengine
