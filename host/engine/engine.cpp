// The engine's life cycle and its step loop; the model is built in model.cpp, integrated by
// solver.h, saved and restored in engine_state.cpp.
#include "host/engine/engine.h"

#include <algorithm>
#include <cmath>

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

std::string_view solverName(Solver solver) { return solver == Solver::ode4 ? "ode4" : "ode1"; }

// The continuous states of the plug-in blocks as the solver sees them: one vector, blocks in
// model order. A stage puts its states into the blocks' own vectors and computes the outputs of
// the blocks the stages need.
class Engine::StateSystem {
public:
    StateSystem(Engine& engine, const StepContext& context)
        : engine_(engine), nodes_(engine.model_.stateNodes), context_(context) {}

    void getStates(double* x) const {
        for (const PluginNode* node : nodes_) std::copy_n(node->states(), node->numStates(), x + node->stateOffset());
    }
    void setStates(const double* x) const {
        for (const PluginNode* node : nodes_) std::copy_n(x + node->stateOffset(), node->numStates(), node->states());
    }
    void setStage(double t, const double* x) {
        setStates(x);
        engine_.rootInfo_->majorTimeStep = 0;
        engine_.rootInfo_->time = t;
        context_.time = t;
        for (Node* node : engine_.model_.minorCalls) node->minorOutputs(context_);
    }
    void derivatives(double* into) const {
        for (PluginNode* node : nodes_) node->derivatives(context_, into);
    }

private:
    Engine& engine_;
    const std::vector<PluginNode*>& nodes_;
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
    context.stepTime = timeOfStep(step_);
    context.switchTolerance = switchTolerance_;
    context.recording = recording;
    return context;
}

void Engine::initialize() {
    const double time = timeOfStep(step_);
    for (PluginNode* node : model_.pluginNodes) node->start(time);
    for (PluginNode* node : model_.pluginNodes) node->parameterCall(time);
    root_->errorStatus = nullptr;
    initialized_ = true;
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
    const size_t rows = static_cast<size_t>((stopStep - step_) / config_.logEvery) + 3;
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
        for (Node* node : model_.majorCalls) node->majorOutputs(context);
        for (PluginNode* node : model_.stateNodes) node->refreshStateOutputs(context);
        if (recording) recordRow(t);
        for (PluginNode* node : model_.updateCalls) node->update(context);
        StateSystem states(*this, context);
        solver_.step(states, step_);
        ++step_;
        advancePhases();
    }
}

void Engine::finishRun() {
    if (finished_) return;
    const double t = timeOfStep(step_);
    setHits();
    majorOutputs(t, true);
    recordRow(t);
    finished_ = true;
}

}  // namespace qelengine
