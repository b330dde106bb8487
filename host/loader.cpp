/*
 * Opens a plug-in shared library, finds its mexFunction entry and drives blocks of it under a
 * parent model. TopModel builds the root structure with one task per configured period. Block
 * registers in a fixed order: a sizes call through the entry carrying the structure's address,
 * then the sample-time method mapped onto top tasks, work widths and run-time allocation. After
 * that it makes run-time calls through method slots or through the entry by flag. Each plug-in
 * call runs inside an ArrayScope. Registration failures throw LoadError, while run-time failures
 * come back as false with the root's error status copied into lastError_.
 */
#include "host/loader.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <utility>

namespace qelhost {

namespace {

using ApiVersionFn = void (*)(uint32_t* release, uint32_t* version);

// Plugin::open strips this with a fixed count of 4 characters, its length, so the two must change
// together.
constexpr const char* kPluginSuffix = "_msp";

// %.17g gives enough digits to tell apart any two doubles, which matters because taskOfPeriod
// compares periods exactly, and two periods that print the same could still fail to match.
std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Accepts only a real double array of exactly kSizeCount elements, and copies it out so the result
// outlives the scope that owns the plug-in's array.
SizesColumn readSizesColumn(const mxArray* column, const std::string& who) {
    if (mxGetClassID_800(column) != mxDOUBLE_CLASS || mxIsComplex_800(column) || numberOfElements(column) != kSizeCount)
        throw LoadError(who + ": the sizes call did not return a real 40-element double column");
    SizesColumn sizes;
    const double* data = mxGetPr_800(column);
    std::copy(data, data + kSizeCount, sizes.begin());
    return sizes;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Plugin

std::shared_ptr<Plugin> Plugin::open(const std::filesystem::path& file) {
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<Plugin> plugin(new Plugin);
    plugin->file_ = file;
    plugin->name_ = file.stem().string();
    plugin->modelName_ = plugin->name_;
    if (plugin->modelName_.ends_with(kPluginSuffix)) plugin->modelName_.resize(plugin->modelName_.size() - 4);

    // RTLD_NOW resolves every import at load, so a missing symbol fails here instead of mid-call.
    // RTLD_LOCAL keeps each plug-in's mexFunction out of the global namespace.
    plugin->handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin->handle_ == nullptr) {
        const char* reason = dlerror();
        // A throw from here on still runs the destructor through the shared_ptr, and it closes the
        // handle only when dlopen succeeded.
        throw LoadError("cannot load plug-in " + file.string() + ": " + (reason != nullptr ? reason : "unknown reason"));
    }
    plugin->entry_ = reinterpret_cast<MexFunctionFn>(dlsym(plugin->handle_, "mexFunction"));
    if (plugin->entry_ == nullptr) throw LoadError("plug-in " + file.string() + " exports no mexFunction");
    // Optional export; without it both numbers stay 0.
    if (auto apiVersion = reinterpret_cast<ApiVersionFn>(dlsym(plugin->handle_, "mexfilerequiredapiversion")))
        apiVersion(&plugin->apiRelease_, &plugin->apiVersion_);
    return plugin;
}

Plugin::~Plugin() {
    // Blocks hold the shared_ptr, so the library stays mapped while any block of it lives.
    if (handle_ != nullptr) dlclose(handle_);
}

SizesColumn Plugin::commandLineSizes(std::span<const mxArray* const> parameters) const {
    ArrayScope scope;   // the plug-in's own block structure and port records go with it
    const UniqueArray empty = makeDoubleMatrix(0, 0);
    const UniqueArray flag = makeDoubleScalar(0.0);
    // The fourth input, 0.0, selects the sizes call; caller parameters follow from the fifth
    // position on.
    std::vector<const mxArray*> inputs = {empty.get(), empty.get(), empty.get(), flag.get()};
    inputs.insert(inputs.end(), parameters.begin(), parameters.end());
    mxArray* outputs[1] = {nullptr};
    entry_(1, outputs, static_cast<int>(inputs.size()), inputs.data());
    // The column must be copied while the scope is still alive, since the plug-in's output array
    // belongs to it.
    return readSizesColumn(outputs[0], "plug-in " + file_.string());
}

// ---------------------------------------------------------------------------------------------
// TopModel

namespace {

// Sample time k of the root gets task k; a count of 3 gives {0, 1, 2}.
std::vector<int> identityTasks(size_t count) {
    std::vector<int> tasks(count);
    for (size_t k = 0; k < count; ++k) tasks[k] = static_cast<int>(k);
    return tasks;
}

}  // namespace

TopModel::TopModel(TopModelOptions options) : periods_(std::move(options.taskPeriods)), root_(std::move(options.name)) {
    root_.setSampleTimes(periods_, identityTasks(periods_.size()));
    root_.setNumTasks(numTasks());
    root_.modelInfo().simMode = options.simMode;
    // The model starts in a major time step.
    root_.modelInfo().majorTimeStep = 1;
}

int TopModel::taskOfPeriod(double period) const {
    // Only +inf counts as constant. With the default periods {0, 1e-5, 1e-4}, 1e-4 gives 1, +inf
    // gives 3 and 2e-4 gives -1.
    if (std::isinf(period) && period > 0.0) return constantTaskId();
    for (size_t k = 0; k < periods_.size(); ++k)
        if (periods_[k] == period) return static_cast<int>(k);
    return -1;
}

void TopModel::setAllSampleHits(bool hit) {
    // Goes through setSampleHit, so each index from 0 to numTasks()-1 gets a flag.
    for (int task = 0; task < numTasks(); ++task) setSampleHit(task, hit);
}

// ---------------------------------------------------------------------------------------------
// Block

Block::Block(TopModel& model, std::shared_ptr<Plugin> plugin, BlockOptions options)
    : model_(model),
      plugin_(std::move(plugin)),
      modelName_(options.modelName.empty() ? plugin_->name() : options.modelName),
      structure_(modelName_, &model.structure()),
      flagArray_(makeDoubleScalar(0.0)),
      emptyArray_(makeDoubleMatrix(0, 0)) {
    // A plug-in file gain_msp.so gets model name "gain_msp" by default, but the path
    // "qel_top/gain", because the path uses the suffix-free name.
    structure_.setPath(options.path.empty() ? model.simStruct()->modelName + std::string("/") + plugin_->modelName()
                                            : options.path);
}

Block::~Block() = default;

void Block::registerBlock() {
    // The path is already set by the constructor, so the label can be built before the sizes call.
    const std::string who = "block " + std::string(simStruct()->path) + " (" + plugin_->file().string() + ")";
    initializeSizes();
    // Both slots are checked only after the sizes call, since that call is what fills them.
    if (simStruct()->methods.initializeSampleTimes == nullptr || simStruct()->methods.outputs == nullptr)
        throw LoadError(who + ": the sizes call filled no method slots");
    if (numSampleTimes() < 1) throw LoadError(who + ": registered no sample times");
    // Every block keeps its work in work vector 0; a refusal during sizes leaves it untyped.
    const SimStruct* block = simStruct();
    // A negative typeSize means the work record's data type id is not one the structure knows a
    // size for.
    if (block->sizes[kSizeNumDWork] < 1 || block->dwork == nullptr || block->dwork[0].width < 1 ||
        structure_.typeSize(block->dwork[0].dataTypeId) < 0)
        throw LoadError(who + ": registered no work record of known size");
    // The order matters: the sample-time tables are sized from the sizes column, and the run-time
    // allocation must come after the work widths are known.
    initializeSampleTimes();
    setWorkWidths();
    allocateRunTime();
}

const SizesColumn& Block::initializeSizes() {
    // The structure's address is split into low and high 32-bit halves. Each half is reinterpreted
    // as signed so it survives as an exact double; a low half of 0xFFFFFFF0 travels as -16.0.
    const auto address = reinterpret_cast<uintptr_t>(simStruct());
    // Each half travels as a signed 32-bit value, so that truncating it to an int is exact.
    const double column[kHostCallAddressRows] = {static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(address))),
                              static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(address >> 32))),
                              static_cast<double>(kHostCallMarker)};
    // Frees the plug-in's output column after it has been copied into sizes_.
    ArrayScope scope;
    const UniqueArray addressColumn = makeDoubleMatrix(kHostCallAddressRows, 1, column);
    *mxGetPr_800(flagArray_.get()) = 0.0;
    const mxArray* inputs[4] = {emptyArray_.get(), addressColumn.get(), emptyArray_.get(), flagArray_.get()};
    mxArray* outputs[1] = {nullptr};
    plugin_->callEntry(1, outputs, 4, inputs);
    sizes_ = readSizesColumn(outputs[0], "block " + std::string(simStruct()->path));
    return sizes_;
}

void Block::initializeSampleTimes() {
    const std::string who = "block " + std::string(simStruct()->path);
    // The tables must exist before the method writes into them.
    structure_.allocateSampleTimes();
    SimStruct* block = simStruct();
    if (block->methods.initializeSampleTimes == nullptr) throw LoadError(who + ": no sample-time method");
    {
        ArrayScope scope;
        // Cleared first so a status left by an earlier call is not taken for a failure of this
        // one.
        block->root->errorStatus = nullptr;
        block->methods.initializeSampleTimes(block);
        if (block->root->errorStatus != nullptr) throw LoadError(who + ": sample-time method failed: " + block->root->errorStatus);
    }
    // Collected separately so the structure can map child to top task ids in one call, with the
    // constant id for +inf rates.
    std::vector<int> topTids(static_cast<size_t>(numSampleTimes()));
    for (int k = 0; k < numSampleTimes(); ++k) {
        const int task = model_.taskOfPeriod(block->sampleTimes[k]);
        // Periods must match a top task bit for bit; a near miss is a registration error.
        if (task < 0) {
            throw LoadError(who + ": sample time " + numberText(block->sampleTimes[k]) + " matches no task of model " +
                            model_.simStruct()->modelName);
        }
        block->sampleTimeTaskIds[k] = task;
        topTids[static_cast<size_t>(k)] = task;
    }
    structure_.setChildToTopTids(topTids, model_.constantTaskId());
}

void Block::setWorkWidths() {
    const std::string who = "block " + std::string(simStruct()->path);
    SimStruct* block = simStruct();
    // At registration a missing method is a LoadError, unlike the run-time slots, which only
    // return false.
    if (block->methods.setWorkWidths == nullptr) throw LoadError(who + ": no work-width method");
    ArrayScope scope;
    block->root->errorStatus = nullptr;
    block->methods.setWorkWidths(block);
    if (block->root->errorStatus != nullptr) throw LoadError(who + ": work-width method failed: " + block->root->errorStatus);
}

void Block::allocateRunTime() {
    try {
        structure_.allocateRunTime();
    } catch (const std::runtime_error& error) {
        // Adds the plug-in file to whatever the structure reported; a LoadError from it is wrapped
        // the same way.
        throw LoadError(std::string(error.what()) + " (" + plugin_->file().string() + ")");
    }
}

// These counts come from the sizes column written during the sizes call; the port accessors do not
// check the range of port.
int Block::numInputs() const { return structure_.get()->sizes[kSizeNumInputPorts]; }
int Block::numOutputs() const { return structure_.get()->sizes[kSizeNumOutputPorts]; }
int Block::inputWidth(int port) const { return structure_.get()->inputs[port].width; }
int Block::outputWidth(int port) const { return structure_.get()->outputs[port].width; }
int Block::numContStates() const { return structure_.get()->sizes[kSizeNumContStates]; }
int Block::numSampleTimes() const { return structure_.get()->sizes[kSizeNumSampleTimes]; }

// Before initializeSampleTimes the tables are null and both spans are empty.
std::span<const double> Block::samplePeriods() const {
    const SimStruct* block = structure_.get();
    return block->sampleTimes != nullptr ? std::span<const double>(block->sampleTimes, static_cast<size_t>(numSampleTimes()))
                                         : std::span<const double>();
}

std::span<const int> Block::sampleTaskIds() const {
    const SimStruct* block = structure_.get();
    return block->sampleTimeTaskIds != nullptr ? std::span<const int>(block->sampleTimeTaskIds, static_cast<size_t>(numSampleTimes()))
                                               : std::span<const int>();
}

std::span<double> Block::contStates() {
    SimStruct* block = simStruct();
    return block->contStates != nullptr ? std::span<double>(block->contStates, static_cast<size_t>(numContStates())) : std::span<double>();
}

std::span<double> Block::stateDerivatives() {
    SimStruct* block = simStruct();
    return block->dX != nullptr ? std::span<double>(block->dX, static_cast<size_t>(numContStates())) : std::span<double>();
}

// Length is width times element size, so a width of 3 with an 8-byte type gives 24 bytes; it is
// empty when there is no work vector or it is not yet allocated.
std::span<std::byte> Block::workRecord() {
    SimStruct* block = simStruct();
    if (block->sizes[kSizeNumDWork] < 1 || block->dwork == nullptr || block->dwork[0].array == nullptr) return {};
    const int size = structure_.typeSize(block->dwork[0].dataTypeId);
    return {static_cast<std::byte*>(block->dwork[0].array), static_cast<size_t>(block->dwork[0].width) * static_cast<size_t>(size)};
}

void Block::setArguments(const std::vector<std::vector<double>>& values) {
    // Sets argument k from values[k]; arguments at or beyond values.size() are left as they were.
    for (size_t k = 0; k < values.size(); ++k) structure_.setArgument(static_cast<int>(k), values[k]);
}

// Always returns false, so callSlot can return it directly.
bool Block::missingSlot(const char* method) {
    lastError_ = "block ";
    lastError_ += simStruct()->path;
    lastError_ += " has no ";
    lastError_ += method;
    lastError_ += " method";
    return false;
}

// A success clears lastError_. A failure copies the status text and marks it as reported in the
// model info.
bool Block::finishCall() {
    SimStruct* root = simStruct()->root;
    if (root->errorStatus == nullptr) {
        lastError_.clear();
        return true;
    }
    lastError_ = root->errorStatus;
    root->mdlInfo->errorReported = 1;
    return false;
}

namespace {

// Clears the error status before a run-time call; the scope frees whatever the call allocated.
struct RunTimeCall {
    // The member scope is constructed before this body runs, and it ends at the caller's closing
    // brace, before finishCall reads the status.
    explicit RunTimeCall(SimStruct* block) { block->root->errorStatus = nullptr; }
    ArrayScope scope;
};

}  // namespace

template <class Method, class... Args>
bool Block::callSlot(Method method, const char* name, Args... args) {
    // extra arguments such as tid or k follow the structure pointer in the slot call.
    if (method == nullptr) return missingSlot(name);
    {
        RunTimeCall call(simStruct());
        method(simStruct(), args...);
    }
    return finishCall();
}

bool Block::setupRuntimeResources() { return callSlot(simStruct()->methods.setupRuntimeResources, "setupRuntimeResources"); }
bool Block::start() { return callSlot(simStruct()->methods.start, "start"); }
bool Block::systemInitialize() { return callSlot(simStruct()->methods.systemInitialize, "system-initialize"); }
bool Block::systemReset() { return callSlot(simStruct()->methods.systemReset, "system-reset"); }
bool Block::outputs(int tid) { return callSlot(simStruct()->methods.outputs, "outputs", tid); }
bool Block::update(int tid) { return callSlot(simStruct()->methods.update, "update", tid); }
bool Block::derivatives() { return callSlot(simStruct()->methods.derivatives, "derivatives"); }
bool Block::periodic(int k) { return callSlot(simStruct()->methods.periodicOutputUpdate, "periodic output-update", k); }
bool Block::terminate() { return callSlot(simStruct()->methods.terminate, "terminate"); }
bool Block::cleanupRuntimeResources() {
    return callSlot(simStruct()->methods.cleanupRuntimeResources, "cleanupRuntimeResources");
}

void Block::enterByFlag(int flag) {
    *mxGetPr_800(flagArray_.get()) = flag;
    // outputs[0] stays null; the plug-in finds its structure in the second output slot, cast to an
    // array pointer.
    mxArray* outputs[2] = {nullptr, reinterpret_cast<mxArray*>(simStruct())};
    const mxArray* inputs[4] = {emptyArray_.get(), emptyArray_.get(), emptyArray_.get(), flagArray_.get()};
    plugin_->callEntry(-1, outputs, 4, inputs);
}

namespace {

// Empties the model info's simulation-state place however the call ends: it never keeps a state.
struct SimStatePlace {
    // The destructor empties the place even when a MatlabError leaves the call, so the model info
    // never keeps a pointer to the caller's state.
    explicit SimStatePlace(ModelInfo& info, const mxArray* state) : info(info) { info.simState = const_cast<mxArray*>(state); }
    ~SimStatePlace() { info.simState = nullptr; }
    ModelInfo& info;
};

}  // namespace

bool Block::callFlag(int flag) {
    {
        RunTimeCall call(simStruct());
        enterByFlag(flag);
    }
    return finishCall();
}

UniqueArray Block::getSimState() {
    SimStruct* block = simStruct();
    UniqueArray state;
    {
        RunTimeCall call(block);
        // The place starts empty, so whatever is there afterwards is the plug-in's answer.
        SimStatePlace place(*block->mdlInfo, nullptr);
        enterByFlag(kFlagGetSimState);
        // Taken out of the call's scope before that ends.
        if (block->root->errorStatus == nullptr) state = takeArray(block->mdlInfo->simState);
    }
    // On failure any state left in the place was never taken and goes with the call's scope.
    if (!finishCall()) return nullptr;
    // finishCall has just cleared lastError_, so this message is the only error text while the
    // result is null.
    if (state == nullptr) lastError_ = "block " + std::string(block->path) + " left no simulation state";
    return state;
}

bool Block::setSimState(const mxArray* state) {
    SimStruct* block = simStruct();
    {
        RunTimeCall call(block);
        // The plug-in only reads the state it finds in the place.
        SimStatePlace place(*block->mdlInfo, state);
        enterByFlag(kFlagSetSimState);
    }
    return finishCall();
}

namespace {

// The diagnostics the plug-ins raise, by the last part of their identifier: the sentence, with
// {0}, {1}, ... for the arguments in order.
struct DiagnosticText {
    // Compared with the part of the diagnostic identifier after its last colon.
    std::string_view name;
    std::string_view text;
};

// Placeholders are single digits, since expansion reads only the one character after the opening
// brace.
constexpr DiagnosticText kDiagnosticTexts[] = {
    {"SimStructSimStateLayoutMismatch", "{1} {2}"},   // {0} is the plug-in, which messages name already
    {"SimStructUnexpectedFunctionCall", "unexpected call of {0}"},
    {"SimStructNoMdlZeroCrossings", "no zero-crossing method"},
    {"SimStructNoMdlGetTimeOfNextVarHit", "no time-of-next-hit method"},
};

// Single pass, so "&amp;lt;" becomes "&lt;" and not "<". Any other '&' sequence is copied
// unchanged.
std::string unescapeMarkup(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string plain;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, character] : kEntities) {
            if (text.substr(i, entity.size()) == entity) {
                plain += character;
                i += entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) plain += text[i++];
    }
    return plain;
}

}  // namespace

std::string readableStatus(std::string_view status) {
    constexpr std::string_view kRoot = "<diag_root>";
    constexpr std::string_view kId = "id=\"";
    // Text that is not a diagnostic, or that lacks a complete id attribute, is returned unchanged.
    if (!status.starts_with(kRoot)) return std::string(status);
    const size_t idStart = status.find(kId);
    if (idStart == std::string_view::npos) return std::string(status);
    const size_t idEnd = status.find('"', idStart + kId.size());
    if (idEnd == std::string_view::npos) return std::string(status);
    const std::string_view id = status.substr(idStart + kId.size(), idEnd - idStart - kId.size());
    // With no colon rfind gives npos, and npos + 1 wraps to 0, so the whole id is the name.
    const std::string_view name = id.substr(id.rfind(':') + 1);

    std::vector<std::string> arguments;
    // Each pass takes the text between the tag's closing '>' and the next "</arg>", then resumes
    // searching from that close. A tag left unclosed ends the scan.
    for (size_t at = status.find("<arg ", idEnd); at != std::string_view::npos; at = status.find("<arg ", at)) {
        const size_t open = status.find('>', at);
        const size_t close = status.find("</arg>", open);
        if (open == std::string_view::npos || close == std::string_view::npos) break;
        arguments.push_back(unescapeMarkup(status.substr(open + 1, close - open - 1)));
        at = close;
    }

    for (const DiagnosticText& known : kDiagnosticTexts) {
        if (known.name != name) continue;
        std::string text;
        // For example, "unexpected call of {0}" with arguments {"X"} becomes "unexpected call of
        // X". A placeholder with no matching argument expands to nothing.
        for (size_t i = 0; i < known.text.size(); ++i) {
            const size_t close = known.text.find('}', i);
            if (known.text[i] == '{' && close != std::string_view::npos) {
                const size_t index = static_cast<size_t>(known.text[i + 1] - '0');
                if (index < arguments.size()) text += arguments[index];
                i = close;
            } else {
                text += known.text[i];
            }
        }
        return text;
    }
    // Unknown: the last part of its identifier, and its arguments as they are.
    std::string text(name);
    // An unknown diagnostic named N with arguments a and b becomes "N: a, b".
    for (size_t i = 0; i < arguments.size(); ++i) text += (i == 0 ? ": " : ", ") + arguments[i];
    return text;
}

}  // namespace qelhost
