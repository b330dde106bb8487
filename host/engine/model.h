// The compiled model: the blocks as nodes, wired, widths settled, and the lists the step loop
// walks. buildModel() loads the plug-ins, connects and checks the wiring and orders the calls;
// what it returns does not change shape afterwards, only the values in its buffers do.
//
// A node knows its own kind: where its outputs are and how it computes them in a major step and
// in a solver stage. The step loop asks no node what it is.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/engine/engine_config.h"
#include "host/engine/solver.h"
#include "hostapi/host_interface.h"

namespace qelhost {
class Block;
class Plugin;
class TopModel;
}  // namespace qelhost

namespace qelengine {

// What the nodes need of the step being computed.
struct StepContext {
    SimStruct* root = nullptr;       // the top model's structure: error status
    ModelInfo* rootInfo = nullptr;   // major-step flag, time, sample hits
    double time = 0.0;               // of the step or the stage
    double stepTime = 0.0;           // of the major step, for messages
    double spanStart = 0.0;          // where the solver's span of the stage began (a major step or a jump)
    double switchTolerance = 0.0;
    bool recording = false;          // the step records a row of the log
};

class Node {
public:
    Node(const BlockConfig& config, std::string label) : config_(&config), label_(std::move(label)) {}
    virtual ~Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    const BlockConfig& config() const { return *config_; }
    const std::string& label() const { return label_; }
    int numInputs() const { return static_cast<int>(inputWidths_.size()); }
    int numOutputs() const { return static_cast<int>(outputWidths_.size()); }
    int inputWidth(int port) const { return inputWidths_.at(static_cast<size_t>(port)); }
    int outputWidth(int port) const { return outputWidths_.at(static_cast<size_t>(port)); }
    // Where output port `port` keeps its values; fixed once the model is built.
    double* output(int port) const { return outputs_[static_cast<size_t>(port)]; }

    // Computed in the solver's stages too (a continuous block, or what feeds one).
    bool inMinorSteps() const { return inMinorSteps_; }
    // Outputs that depend on the node's states alone: it breaks loops, like a plant.
    bool stateOutputs() const { return stateOutputs_; }
    // May jump at instants of its own (nextJump).
    bool jumps() const { return jumps_; }

    // Continuous states, integrated by the engine's solver; none for most nodes.
    int numStates() const { return numStates_; }
    int stateOffset() const { return stateOffset_; }
    double* states() const { return states_; }
    // Where derivatives() leaves the derivatives of the states; fixed once the model is built.
    const double* stateDerivatives() const { return stateDerivatives_; }
    // Derivatives of the states at the states and inputs now set, into stateDerivatives().
    virtual void derivatives(const StepContext&) {}
    // After every node's outputs of a major step, for a node with states: what depends on its
    // inputs as well, with the inputs of this step.
    virtual void refreshStateOutputs(const StepContext&) {}
    std::string stateName(int i) const;

    // The outputs of a major step; `context.time` is the step's.
    virtual void majorOutputs(const StepContext& context) = 0;
    // The outputs in a solver stage at `context.time`.
    virtual void minorOutputs(const StepContext& context) = 0;
    // The first instant after `after` at which the outputs jump; +inf for a node whose outputs
    // do not jump at instants of their own.
    virtual double nextJump(double after) const;

protected:
    friend class ModelBuilder;
    // Takes the widths from the block; the builder calls it once the widths are settled.
    virtual void placeOutputs() = 0;
    virtual void connectInput(int port, const double* data) { inputs_[static_cast<size_t>(port)] = data; }

    const BlockConfig* config_;
    std::string label_;   // "block 'motor'" for messages
    std::vector<const double*> inputs_;
    std::vector<int> inputWidths_;
    std::vector<int> outputWidths_;
    std::vector<double*> outputs_;
    bool inMinorSteps_ = false;
    bool stateOutputs_ = false;
    bool jumps_ = false;
    double* states_ = nullptr;
    const double* stateDerivatives_ = nullptr;
    int numStates_ = 0;
    int stateOffset_ = 0;   // into the solver's vector
};

// A block of a plug-in, called through its method slots at the hits of its fastest rate.
class PluginNode final : public Node {
public:
    PluginNode(const BlockConfig& config, std::string label, std::unique_ptr<qelhost::Block> block, int tid,
               bool continuous);
    ~PluginNode() override;   // terminates the block when it runs

    qelhost::Block& block() { return *block_; }
    int tid() const { return tid_; }
    bool due() const { return due_; }
    void setDue(const int* hits) { due_ = hits[tid_] != 0; }

    // Run-time resources, start, initial conditions; marks the block as running.
    void start(double time);
    // The parameter call.
    void parameterCall(double time);

    void majorOutputs(const StepContext& context) override;
    void minorOutputs(const StepContext& context) override { callOutputs(context); }
    // Calls the outputs once more, in minor-step mode, when the inputs changed since the step's
    // first call: the derivatives then see the controller outputs of this step.
    void refreshStateOutputs(const StepContext& context) override;
    void update(const StepContext& context);
    void derivatives(const StepContext& context) override;

    // A failed call outside the run path: the block's own error text.
    [[noreturn]] void fail(const char* method, double time) const;

private:
    friend class ModelBuilder;
    void placeOutputs() override;
    void connectInput(int port, const double* data) override;
    void callOutputs(const StepContext& context);
    [[noreturn]] void failRun(const StepContext& context, const char* method) const;

    std::unique_ptr<qelhost::Block> block_;
    SimStruct* simStruct_ = nullptr;
    ssTidMethod outputsSlot_ = nullptr;   // the run path calls the slots itself
    ssTidMethod updateSlot_ = nullptr;
    ssMethod derivativesSlot_ = nullptr;
    int tid_ = 0;                   // top task of the block's fastest rate
    bool continuous_ = false;       // fastest rate is the continuous one
    bool due_ = false;              // called in the current major step
    bool running_ = false;          // run-time resources set up, not yet terminated
    std::vector<double> inputSnapshot_;   // inputs as the first call of the step saw them
};

// A built-in block: its output is a function of the time and its inputs.
class BuiltinNode final : public Node {
public:
    BuiltinNode(const BlockConfig& config, std::string label);

    const BuiltinConfig& builtin() const { return *config_->builtin; }

    void majorOutputs(const StepContext& context) override {
        if (onlyLogged_ && !context.recording) return;
        evaluate(context);
    }
    // No jump lies inside a solver span: a jump at the stage's time acts from the span or major
    // step that starts there.
    void minorOutputs(const StepContext& context) override {
        evaluateBuiltinInSpan(*config_->builtin, context.time, context.spanStart, context.switchTolerance, inputs_.data(),
                              outputWidths_[0], output_.data());
    }
    double nextJump(double after) const override { return builtinNextJump(*config_->builtin, after); }

private:
    friend class ModelBuilder;
    void placeOutputs() override;
    void evaluate(const StepContext& context) {
        evaluateBuiltin(*config_->builtin, context.time, context.switchTolerance, inputs_.data(), outputWidths_[0],
                        output_.data());
    }

    std::vector<double> output_;
    bool onlyLogged_ = false;   // feeds no plug-in block: computed only at the steps that record a row
};

// A block of one of the drive's kinds: its device computes the outputs, holds its states and
// names its jumps.
class DeviceNode final : public Node {
public:
    DeviceNode(const BlockConfig& config, std::string label);

    // Initial conditions.
    void start();
    void majorOutputs(const StepContext& context) override { device_->outputs(call(context, true)); }
    void minorOutputs(const StepContext& context) override { device_->outputs(call(context, false)); }
    void refreshStateOutputs(const StepContext& context) override { device_->outputs(call(context, true)); }
    void derivatives(const StepContext& context) override {
        device_->derivatives(call(context, false), derivativeValues_.data());
    }
    double nextJump(double after) const override { return device_->nextJump(after); }
    // What a saved state keeps of the device beyond its continuous states.
    std::span<double> sampledStates() { return device_->sampledStates(); }

private:
    friend class ModelBuilder;
    void placeOutputs() override;
    DeviceCall call(const StepContext& context, bool major) const {
        DeviceCall call;
        call.time = context.time;
        call.spanStart = context.spanStart;
        call.switchTolerance = context.switchTolerance;
        call.major = major;
        call.stageOutputs = stageOutputs_;
        call.inputs = inputs_.data();
        call.outputs = outputs_.data();
        call.states = states_;
        return call;
    }

    std::unique_ptr<BuiltinDevice> device_;
    unsigned stageOutputs_ = ~0u;   // the outputs blocks computed in the stages read (DeviceCall)
    std::vector<std::vector<double>> outputValues_;
    std::vector<double> stateValues_;
    std::vector<double> derivativeValues_;
};

struct CompiledModel {
    std::vector<std::shared_ptr<qelhost::Plugin>> plugins;
    std::vector<std::unique_ptr<Node>> nodes;   // in model order
    std::vector<Node*> majorCalls;              // every node, in the order of a major step
    // The same without the built-in blocks that only the log reads: a step that records no row.
    std::vector<Node*> unrecordedMajorCalls;
    // The calls of a solver stage, in order: every node before the nodes it feeds, so that a
    // block with states sees its inputs at the stage's time. A block with states whose outputs
    // feed another node of the stage is called twice when it also has inputs computed in the
    // stage: first for its outputs from the stage's states, last for those inputs.
    std::vector<Node*> minorCalls;
    std::vector<Node*> jumpNodes;               // computed in the stages, with jumps of their own
    std::vector<PluginNode*> updateCalls;       // the plug-in blocks, in the order of a major step
    std::vector<PluginNode*> pluginNodes;       // the plug-in blocks, in model order
    std::vector<Node*> stateNodes;              // blocks with continuous states, in model order
    std::vector<DeviceNode*> deviceNodes;       // blocks of the drive's kinds, in model order
    size_t numStates = 0;                       // all of them
    std::vector<StateSegment> stateSegments;    // each block's states for the solver, in model order
    std::vector<int> taskEvery;                 // steps between hits of each task
    // The ports whose values leave their block (connected or logged), in the order of a major
    // step: what the engine checks for values that are not finite.
    struct WatchedPort {
        const double* values;
        int width;
        PortRef port;
    };
    std::vector<WatchedPort> watchedPorts;
    std::vector<const double*> logSources;      // the logged ports, in column order
    std::vector<int> logWidths;
    int logColumns = 0;
};

// Builds the model under `top`. EngineError when anything is wrong.
CompiledModel buildModel(const ModelConfig& config, qelhost::TopModel& top);

// The shortest text of a number that reads back the same, for messages.
std::string describeNumber(double value);
// A time for a message: to 12 significant digits, which drops the rounding of step × step size
// (1001 × 1e-5 is 0.010010000000000002) and still tells every step of a run apart.
std::string describeTime(double time);

}  // namespace qelengine
