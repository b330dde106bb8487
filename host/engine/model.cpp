#include "host/engine/model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "host/engine/call_order.h"
#include "host/loader.h"

namespace qelengine {

std::string describeNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    // Trim to the shortest form that reads back the same.
    for (int precision = 1; precision <= 17; ++precision) {
        char shorter[32];
        std::snprintf(shorter, sizeof shorter, "%.*g", precision, value);
        if (std::strtod(shorter, nullptr) == value) return shorter;
    }
    return text;
}

std::string describeTime(double time) {
    char text[32];
    std::snprintf(text, sizeof text, "%.12g", time);
    return text;
}

double Node::nextJump(double) const { return std::numeric_limits<double>::infinity(); }

std::string Node::stateName(int i) const {
    const BlockConfig& config = *config_;
    if (config.builtin) {
        const auto names = config.builtin->kind->stateNames;
        if (static_cast<size_t>(i) < names.size()) return "state " + std::string(names[static_cast<size_t>(i)]);
    } else if (static_cast<size_t>(i) < config.stateNames.size()) {
        return "state " + config.stateNames[static_cast<size_t>(i)];
    }
    return "continuous state " + std::to_string(i);
}

// ---- Plug-in blocks

PluginNode::PluginNode(const BlockConfig& config, std::string label, std::unique_ptr<qelhost::Block> block, int tid,
                       bool continuous)
    : Node(config, std::move(label)), block_(std::move(block)), tid_(tid), continuous_(continuous) {}

PluginNode::~PluginNode() {
    if (!running_) return;
    // Errors while terminating have no one left to report to.
    try {
        block_->terminate();
        block_->cleanupRuntimeResources();
    } catch (...) {
    }
}

void PluginNode::placeOutputs() {
    outputs_.resize(outputWidths_.size());
    for (size_t p = 0; p < outputs_.size(); ++p) outputs_[p] = block_->output(static_cast<int>(p));
}

void PluginNode::connectInput(int port, const double* data) {
    Node::connectInput(port, data);
    block_->connectInput(port, data);
}

void PluginNode::fail(const char* method, double time) const {
    const std::string text = qelhost::readableStatus(block_->lastError());
    throw EngineError(label_ + ": " + method + " failed at time " + describeNumber(time) + " s" +
                      (text.empty() ? std::string() : ": " + text));
}

void PluginNode::start(double time) {
    running_ = true;
    if (!block_->setupRuntimeResources()) fail("mdlSetupRuntimeResources", time);
    if (!block_->start()) fail("mdlStart", time);
    if (!block_->systemInitialize()) fail("system initialize", time);
}

void PluginNode::parameterCall(double time) {
    if (!block_->outputs(kParameterTid)) fail("mdlOutputs (parameter call)", time);
}

void PluginNode::failRun(const StepContext& context, const char* method) const {
    SimStruct* root = context.root;
    const std::string text = root->errorStatus != nullptr ? qelhost::readableStatus(root->errorStatus) : "";
    root->mdlInfo->errorReported = 1;
    root->errorStatus = nullptr;
    throw EngineError(label_ + ": " + method + " failed at time " + describeNumber(context.stepTime) + " s" +
                      (text.empty() ? std::string() : ": " + text));
}

// The run path calls the plug-ins' slots itself: the error status starts cleared and stays so
// until a call sets it, which ends the run.
inline void PluginNode::callOutputs(const StepContext& context) {
    outputsSlot_(simStruct_, tid_);
    if (context.root->errorStatus != nullptr) failRun(context, "mdlOutputs");
}

void PluginNode::majorOutputs(const StepContext& context) {
    if (!due_) return;
    if (numStates_ > 0) {
        double* snapshot = inputSnapshot_.data();
        for (size_t p = 0; p < inputs_.size(); ++p) {
            for (int i = 0; i < inputWidths_[p]; ++i) *snapshot++ = inputs_[p][i];
        }
    }
    callOutputs(context);
}

void PluginNode::refreshStateOutputs(const StepContext& context) {
    const double* snapshot = inputSnapshot_.data();
    bool changed = false;
    // Bit for bit, like the saved values: -0.0 after 0.0 is a change, a NaN kept is none.
    for (size_t p = 0; p < inputs_.size() && !changed; ++p) {
        const double* input = inputs_[p];
        for (int i = 0; i < inputWidths_[p]; ++i)
            changed |= std::bit_cast<uint64_t>(snapshot[i]) != std::bit_cast<uint64_t>(input[i]);
        snapshot += inputWidths_[p];
    }
    if (!changed) return;
    // Outputs again with the major-step flag cleared: the plant's equations see the new inputs,
    // and its sampled outputs are left as this step's first call wrote them.
    context.rootInfo->majorTimeStep = 0;
    callOutputs(context);
    context.rootInfo->majorTimeStep = 1;
}

void PluginNode::update(const StepContext& context) {
    if (!due_) return;
    updateSlot_(simStruct_, tid_);
    if (context.root->errorStatus != nullptr) failRun(context, "mdlUpdate");
}

void PluginNode::derivatives(const StepContext& context) {
    derivativesSlot_(simStruct_);
    if (context.root->errorStatus != nullptr) failRun(context, "mdlDerivatives");
}

// ---- Built-in blocks

BuiltinNode::BuiltinNode(const BlockConfig& config, std::string label) : Node(config, std::move(label)) {
    const BuiltinConfig& builtin = *config.builtin;
    jumps_ = builtin.kind->nextJump != nullptr;
    inputs_.assign(static_cast<size_t>(builtinNumInputs(builtin)), nullptr);
    inputWidths_.resize(inputs_.size());
    for (size_t p = 0; p < inputs_.size(); ++p) inputWidths_[p] = builtinInputWidth(builtin, static_cast<int>(p));
    outputWidths_.assign(1, builtinSourceWidth(builtin));
}

void BuiltinNode::placeOutputs() {
    output_.assign(static_cast<size_t>(outputWidths_[0]), 0.0);
    outputs_.assign(1, output_.data());
}

// ---- Blocks of the drive's kinds

DeviceNode::DeviceNode(const BlockConfig& config, std::string label) : Node(config, std::move(label)) {
    const BuiltinConfig& builtin = *config.builtin;
    const BuiltinKindInfo& kind = *builtin.kind;
    device_ = kind.makeDevice(builtin);
    inputs_.assign(static_cast<size_t>(builtinNumInputs(builtin)), nullptr);
    inputWidths_.resize(inputs_.size());
    for (size_t p = 0; p < inputs_.size(); ++p) inputWidths_[p] = builtinInputWidth(builtin, static_cast<int>(p));
    for (const BuiltinOutput& output : kind.outputs) outputWidths_.push_back(output.width);
    stateValues_.assign(kind.stateNames.size(), 0.0);
    numStates_ = static_cast<int>(stateValues_.size());
    states_ = stateValues_.data();
    derivativeValues_.assign(stateValues_.size(), 0.0);
    stateDerivatives_ = derivativeValues_.data();
    stateOutputs_ = kind.outputsFromStates;
    jumps_ = true;
    start();
}

void DeviceNode::start() { device_->start(states_); }

void DeviceNode::placeOutputs() {
    outputValues_.resize(outputWidths_.size());
    outputs_.resize(outputWidths_.size());
    for (size_t p = 0; p < outputWidths_.size(); ++p) {
        outputValues_[p].assign(static_cast<size_t>(outputWidths_[p]), 0.0);
        outputs_[p] = outputValues_[p].data();
    }
}

// ---- The builder

class ModelBuilder {
public:
    ModelBuilder(const ModelConfig& config, qelhost::TopModel& top) : config_(config), top_(top) {}

    CompiledModel build() {
        taskSteps();
        loadBlocks();
        connect();
        orderCalls();
        return std::move(model_);
    }

private:
    Node& node(int block) const { return *model_.nodes[static_cast<size_t>(block)]; }
    static PluginNode* asPlugin(Node& node) { return dynamic_cast<PluginNode*>(&node); }

    [[noreturn]] static void missingSlot(const std::string& label, const char* method) {
        throw EngineError(label + ": the plug-in left its " + method + " slot empty");
    }

    void taskSteps() {
        for (double period : top_.taskPeriods()) {
            if (period == 0.0) {
                model_.taskEvery.push_back(1);
                continue;
            }
            const double ratio = period / config_.stepSize;
            const double steps = std::round(ratio);
            if (steps < 1.0 || std::fabs(ratio - steps) > 1e-9 * ratio) {
                throw EngineError("step size " + describeNumber(config_.stepSize) + " s does not divide the block rate " +
                                  describeNumber(period) + " s");
            }
            model_.taskEvery.push_back(static_cast<int>(steps));
        }
    }

    void loadBlocks() {
        for (size_t b = 0; b < config_.blocks.size(); ++b) {
            const BlockConfig& blockConfig = config_.blocks[b];
            std::string label = "block '" + blockConfig.name + "'";
            for (size_t other = 0; other < b; ++other) {
                if (config_.blocks[other].name == blockConfig.name) {
                    throw EngineError("two blocks are named '" + blockConfig.name + "'");
                }
            }
            if (blockConfig.builtin) {
                const std::string problem = builtinConfigProblem(*blockConfig.builtin);
                if (!problem.empty()) throw EngineError(label + ": " + problem);
                const BuiltinProblem parameter = builtinParameterProblem(*blockConfig.builtin, config_.stepSize);
                if (parameter) {
                    throw EngineError(label + ": " +
                                      (parameter.parameter.empty() ? "" : std::string(parameter.parameter) + ": ") +
                                      parameter.message);
                }
                if (blockConfig.builtin->kind->makeDevice != nullptr) {
                    model_.nodes.push_back(std::make_unique<DeviceNode>(blockConfig, std::move(label)));
                } else {
                    model_.nodes.push_back(std::make_unique<BuiltinNode>(blockConfig, std::move(label)));
                }
            } else {
                model_.nodes.push_back(loadPlugin(blockConfig, std::move(label)));
            }
        }
    }

    std::unique_ptr<PluginNode> loadPlugin(const BlockConfig& blockConfig, std::string label) {
        std::shared_ptr<qelhost::Plugin> plugin;
        for (const auto& open : model_.plugins) {
            if (open->file() == blockConfig.plugin) plugin = open;
        }
        std::unique_ptr<qelhost::Block> block;
        try {
            if (!plugin) {
                plugin = qelhost::Plugin::open(blockConfig.plugin);
                model_.plugins.push_back(plugin);
            }
            qelhost::BlockOptions options;
            options.path = "qel_top/" + blockConfig.name;
            block = std::make_unique<qelhost::Block>(top_, plugin, options);
            block->registerBlock();
        } catch (const qelhost::LoadError& error) {
            throw EngineError(label + ": " + error.what());
        } catch (const qelhost::MatlabError& error) {
            throw EngineError(label + ": the plug-in refused its registration: " + error.what());
        }
        label += " (" + plugin->name() + ")";
        SimStruct* simStruct = block->simStruct();
        if (simStruct->methods.outputs == nullptr) missingSlot(label, "outputs");
        if (simStruct->methods.update == nullptr) missingSlot(label, "update");

        // The fastest of the block's rates decides when it is called; +inf is the constant rate.
        double fastest = std::numeric_limits<double>::infinity();
        int fastestTask = -1;
        const auto periods = block->samplePeriods();
        const auto tasks = block->sampleTaskIds();
        for (size_t k = 0; k < periods.size(); ++k) {
            if (periods[k] < fastest) {
                fastest = periods[k];
                fastestTask = tasks[k];
            }
        }
        if (fastestTask < 0 || fastestTask >= top_.numTasks()) {
            throw EngineError(label + ": the block has no rate of the model's tasks");
        }
        auto node = std::make_unique<PluginNode>(blockConfig, std::move(label), std::move(block), fastestTask,
                                                 fastest == 0.0);
        qelhost::Block& loaded = *node->block_;
        node->simStruct_ = simStruct;
        node->outputsSlot_ = simStruct->methods.outputs;
        node->updateSlot_ = simStruct->methods.update;
        node->derivativesSlot_ = simStruct->methods.derivatives;
        node->numStates_ = loaded.numContStates();
        node->stateOutputs_ = node->numStates_ > 0;
        if (node->numStates_ > 0) {
            if (!node->continuous_) throw EngineError(node->label_ + ": the block has continuous states but no continuous rate");
            if (node->derivativesSlot_ == nullptr) missingSlot(node->label_, "derivatives");
            node->states_ = loaded.contStates().data();
            node->stateDerivatives_ = loaded.stateDerivatives().data();
        }

        const auto& arguments = blockConfig.arguments;
        for (size_t k = 0; k < arguments.size(); ++k) loaded.setArgument(static_cast<int>(k), arguments[k]);

        node->inputs_.assign(static_cast<size_t>(loaded.numInputs()), nullptr);
        node->inputWidths_.resize(node->inputs_.size());
        for (int p = 0; p < loaded.numInputs(); ++p) node->inputWidths_[static_cast<size_t>(p)] = loaded.inputWidth(p);
        node->outputWidths_.resize(static_cast<size_t>(loaded.numOutputs()));
        for (int p = 0; p < loaded.numOutputs(); ++p) node->outputWidths_[static_cast<size_t>(p)] = loaded.outputWidth(p);
        return node;
    }

    std::string portName(PortRef port, bool input) const {
        const BlockConfig& blockConfig = config_.blocks[static_cast<size_t>(port.block)];
        std::string name;
        if (blockConfig.builtin) {
            name = input ? builtinInputName(*blockConfig.builtin, port.port) : builtinOutputName(*blockConfig.builtin, port.port);
        } else {
            const auto& names = input ? blockConfig.inputNames : blockConfig.outputNames;
            name = static_cast<size_t>(port.port) < names.size() ? names[static_cast<size_t>(port.port)]
                                                                  : (input ? "input " : "output ") + std::to_string(port.port);
        }
        return blockConfig.name + "." + name;
    }

    void checkPort(PortRef port, bool input, const char* role) const {
        if (port.block < 0 || static_cast<size_t>(port.block) >= model_.nodes.size()) {
            throw EngineError(std::string("a connection's ") + role + " names block " + std::to_string(port.block) +
                              ", which does not exist");
        }
        const Node& target = node(port.block);
        const int count = input ? target.numInputs() : target.numOutputs();
        if (port.port < 0 || port.port >= count) {
            throw EngineError(target.label() + " has no " + (input ? "input " : "output ") + std::to_string(port.port));
        }
    }

    void connect() {
        const size_t numBlocks = model_.nodes.size();
        std::vector<std::vector<int>> driver(numBlocks);   // connection index per input
        for (size_t b = 0; b < numBlocks; ++b) driver[b].assign(static_cast<size_t>(model_.nodes[b]->numInputs()), -1);
        for (size_t c = 0; c < config_.connections.size(); ++c) {
            const Connection& connection = config_.connections[c];
            checkPort(connection.from, false, "source");
            checkPort(connection.to, true, "destination");
            int& slot = driver[static_cast<size_t>(connection.to.block)][static_cast<size_t>(connection.to.port)];
            if (slot >= 0) {
                const Connection& first = config_.connections[static_cast<size_t>(slot)];
                throw EngineError("input " + portName(connection.to, true) + " is driven twice: by " +
                                  portName(first.from, false) + " and by " + portName(connection.from, false));
            }
            slot = static_cast<int>(c);
        }
        for (size_t b = 0; b < numBlocks; ++b) {
            for (size_t p = 0; p < driver[b].size(); ++p) {
                if (driver[b][p] < 0) {
                    throw EngineError("input " + portName({static_cast<int>(b), static_cast<int>(p)}, true) + " is not connected");
                }
            }
        }

        // Gains and sums take the width of what drives them, which may itself be a gain or a sum.
        auto sourceWidth = [&](int c) {
            const PortRef from = config_.connections[static_cast<size_t>(c)].from;
            return node(from.block).outputWidth(from.port);
        };
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t b = 0; b < numBlocks; ++b) {
                Node& target = *model_.nodes[b];
                if (asPlugin(target) != nullptr || target.outputWidths_[0] != 0) continue;
                const int width = sourceWidth(driver[b][0]);
                if (width == 0) continue;
                const BuiltinConfig& builtin = *target.config().builtin;
                for (size_t p = 0; p < driver[b].size(); ++p) {
                    const int other = sourceWidth(driver[b][p]);
                    if (other != 0 && other != width) {
                        throw EngineError("inputs of " + target.label() + " differ in width: " + builtinInputName(builtin, 0) +
                                          " has " + std::to_string(width) + ", " +
                                          builtinInputName(builtin, static_cast<int>(p)) + " has " + std::to_string(other));
                    }
                }
                target.outputWidths_[0] = width;
                target.inputWidths_.assign(target.inputs_.size(), width);
                changed = true;
            }
        }
        for (auto& target : model_.nodes) {
            if (target->numOutputs() > 0 && target->outputWidths_[0] == 0) {
                throw EngineError(target->label() + " is fed only through a loop of gains and sums");
            }
            target->placeOutputs();
        }

        for (const Connection& connection : config_.connections) {
            const Node& from = node(connection.from.block);
            Node& to = node(connection.to.block);
            const int fromWidth = from.outputWidth(connection.from.port);
            const int toWidth = to.inputWidth(connection.to.port);
            if (fromWidth != toWidth) {
                throw EngineError("connection " + portName(connection.from, false) + " -> " + portName(connection.to, true) +
                                  ": width " + std::to_string(fromWidth) + " does not match width " + std::to_string(toWidth));
            }
            to.connectInput(connection.to.port, from.output(connection.from.port));
        }
        for (auto& target : model_.nodes) {
            PluginNode* plugin = asPlugin(*target);
            if (plugin == nullptr || plugin->numStates_ == 0) continue;
            size_t total = 0;
            for (int width : plugin->inputWidths_) total += static_cast<size_t>(width);
            plugin->inputSnapshot_.assign(total, 0.0);
        }

        for (const PortRef& port : config_.logged) {
            checkPort(port, false, "logged signal");
            const Node& source = node(port.block);
            model_.logSources.push_back(source.output(port.port));
            model_.logWidths.push_back(source.outputWidth(port.port));
            model_.logColumns += model_.logWidths.back();
        }
    }

    void orderCalls() {
        const size_t numBlocks = model_.nodes.size();
        std::vector<PluginNode*> plugins(numBlocks);
        for (size_t b = 0; b < numBlocks; ++b) plugins[b] = asPlugin(*model_.nodes[b]);
        auto hasStateOutputs = [&](size_t b) { return model_.nodes[b]->stateOutputs_; };

        std::vector<std::pair<int, int>> edges;
        for (const Connection& connection : config_.connections) edges.emplace_back(connection.from.block, connection.to.block);
        // Not std::vector<bool>: a span needs contiguous bools.
        std::unique_ptr<bool[]> flags(new bool[numBlocks]);
        for (size_t b = 0; b < numBlocks; ++b) flags[b] = hasStateOutputs(b);
        const CallOrder order = orderBlocks(static_cast<int>(numBlocks), edges, std::span<const bool>(flags.get(), numBlocks));
        if (!order.loop.empty()) {
            std::string path;
            for (int b : order.loop) path += config_.blocks[static_cast<size_t>(b)].name + " -> ";
            path += config_.blocks[static_cast<size_t>(order.loop.front())].name;
            throw EngineError("algebraic loop without a block whose outputs depend only on its states: " + path);
        }
        for (int b : order.order) {
            model_.majorCalls.push_back(&node(b));
            if (plugins[static_cast<size_t>(b)] != nullptr) model_.updateCalls.push_back(plugins[static_cast<size_t>(b)]);
        }
        for (int b : order.order) {
            const Node& source = node(b);
            for (int p = 0; p < source.numOutputs(); ++p) {
                const PortRef port{b, p};
                auto isPort = [&](PortRef other) { return other.block == b && other.port == p; };
                const bool leaves =
                    std::any_of(config_.connections.begin(), config_.connections.end(),
                                [&](const Connection& connection) { return isPort(connection.from); }) ||
                    std::any_of(config_.logged.begin(), config_.logged.end(), isPort);
                if (leaves) model_.watchedPorts.push_back({source.output(p), source.outputWidth(p), port});
            }
        }

        // The solver's stages compute the continuous blocks and the built-in blocks that feed them;
        // everything else holds its major-step outputs, and what is logged is recorded at major steps.
        for (size_t b = 0; b < numBlocks; ++b) {
            model_.nodes[b]->inMinorSteps_ =
                (plugins[b] != nullptr && plugins[b]->continuous_) || (plugins[b] == nullptr && model_.nodes[b]->numStates_ > 0);
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (const Connection& connection : config_.connections) {
                Node& from = node(connection.from.block);
                const Node& to = node(connection.to.block);
                const bool holds = plugins[static_cast<size_t>(connection.from.block)] != nullptr ||
                                   from.config().builtin->kind->constantOutput || from.config().builtin->kind->sampled;
                if (!holds && to.inMinorSteps_ && !from.inMinorSteps_) {
                    from.inMinorSteps_ = true;
                    changed = true;
                }
            }
        }
        // What a device must compute in a stage: the outputs that a block computed there reads.
        for (auto& target : model_.nodes) {
            if (auto* device = dynamic_cast<DeviceNode*>(target.get())) device->stageOutputs_ = 0;
        }
        for (const Connection& connection : config_.connections) {
            auto* device = dynamic_cast<DeviceNode*>(&node(connection.from.block));
            if (device != nullptr && node(connection.to.block).inMinorSteps_) device->stageOutputs_ |= 1u << connection.from.port;
        }
        orderMinorCalls();
        for (Node* node : model_.minorCalls) {
            const bool listed = std::find(model_.jumpNodes.begin(), model_.jumpNodes.end(), node) != model_.jumpNodes.end();
            if (node->jumps_ && !listed) model_.jumpNodes.push_back(node);
        }

        // Built-in blocks that reach no plug-in block are only looked at in the log: they are
        // computed at the steps that record a row.
        std::vector<bool> onlyLogged(numBlocks);
        std::vector<BuiltinNode*> builtins(numBlocks);
        for (size_t b = 0; b < numBlocks; ++b) builtins[b] = dynamic_cast<BuiltinNode*>(model_.nodes[b].get());
        for (size_t b = 0; b < numBlocks; ++b) onlyLogged[b] = builtins[b] != nullptr;
        for (bool changed = true; changed;) {
            changed = false;
            for (const Connection& connection : config_.connections) {
                const size_t from = static_cast<size_t>(connection.from.block);
                const size_t to = static_cast<size_t>(connection.to.block);
                if (onlyLogged[from] && !onlyLogged[to]) {
                    onlyLogged[from] = false;
                    changed = true;
                }
            }
        }
        for (size_t b = 0; b < numBlocks; ++b) {
            if (builtins[b] != nullptr) builtins[b]->onlyLogged_ = onlyLogged[b];
        }
        for (int b : order.order) {
            if (!onlyLogged[static_cast<size_t>(b)]) model_.unrecordedMajorCalls.push_back(&node(b));
        }

        int offset = 0;
        for (size_t b = 0; b < numBlocks; ++b) {
            Node& target = *model_.nodes[b];
            if (plugins[b] != nullptr) model_.pluginNodes.push_back(plugins[b]);
            if (auto* device = dynamic_cast<DeviceNode*>(&target)) model_.deviceNodes.push_back(device);
            if (target.numStates_ == 0) continue;
            model_.stateNodes.push_back(&target);
            target.stateOffset_ = offset;
            model_.stateSegments.push_back({target.states_, target.stateDerivatives_, static_cast<size_t>(offset),
                                            static_cast<size_t>(target.numStates_)});
            offset += target.numStates_;
        }
        model_.numStates = static_cast<size_t>(offset);
    }

    // A stage computes each node after the nodes that drive its inputs in the stage, whatever
    // the listed order, so that every input of a block with states is of the stage's time. The
    // outputs of a block with states depend only on its states; when another node of the stage
    // reads them, the block is called first for them (and no longer orders what reads them), and
    // once more after its inputs when the stage computes any of them. Loops in the stage all run
    // through such a block, so what is left has an order.
    void orderMinorCalls() {
        const size_t numBlocks = model_.nodes.size();
        auto inStage = [&](int b) { return node(b).inMinorSteps_; };
        auto hasStateOutputs = [&](int b) { return node(b).stateOutputs_; };
        std::vector<bool> early(numBlocks, false);       // called first, for its outputs
        std::vector<bool> stageInputs(numBlocks, false);   // some input computed in the stage
        for (const Connection& connection : config_.connections) {
            const int from = connection.from.block;
            const int to = connection.to.block;
            if (!inStage(from) || !inStage(to)) continue;
            if (hasStateOutputs(from)) early[static_cast<size_t>(from)] = true;
            stageInputs[static_cast<size_t>(to)] = true;
        }
        std::vector<std::pair<int, int>> edges;
        for (const Connection& connection : config_.connections) {
            const int from = connection.from.block;
            const int to = connection.to.block;
            if (inStage(from) && inStage(to) && !early[static_cast<size_t>(from)]) edges.emplace_back(from, to);
        }
        std::unique_ptr<bool[]> none(new bool[numBlocks]());
        const CallOrder order = orderBlocks(static_cast<int>(numBlocks), edges, std::span<const bool>(none.get(), numBlocks));
        if (!order.loop.empty()) throw EngineError("the blocks computed in the solver's stages form a loop");

        for (size_t b = 0; b < numBlocks; ++b) {
            if (early[b]) model_.minorCalls.push_back(model_.nodes[b].get());
        }
        for (int b : order.order) {
            const size_t index = static_cast<size_t>(b);
            if (!inStage(b) || (early[index] && !stageInputs[index])) continue;
            model_.minorCalls.push_back(&node(b));
        }
    }

    const ModelConfig& config_;
    qelhost::TopModel& top_;
    CompiledModel model_;
};

CompiledModel buildModel(const ModelConfig& config, qelhost::TopModel& top) { return ModelBuilder(config, top).build(); }

}  // namespace qelengine
