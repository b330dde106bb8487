/*
 * Implements the test host: it swaps its own functions into a watched block structure's dispatcher
 * and registrar slots, forwards each call to the production host's saved piece, and records what
 * the plug-in handed over and what came back. RecordingSlots holds the plain functions the
 * structure can point to; each one finds its RecordingHost through the structure's observer and
 * works on that host's saved pieces, options and logs. The constructor saves the production pieces
 * before installing replacements, and the destructor puts them back. Registration services reach
 * the same host through serviceCalled, because the host is the structure's observer.
 */
#include "host/testing/recording_host.h"

#include <stdexcept>

namespace qelhost {

// The test host's slot functions: record the call, and answer with the production host's piece
// unless the options say otherwise.
struct RecordingSlots {
    // Only installed when options_.dispatcher is set; every dispatcher call of the plug-in goes
    // through dispatch() on the host watching this structure.
    static int dispatcher(SimStruct* block, int code, int intArg, void* ptrArg) {
        return RecordingHost::of(block).dispatch(code, intArg, ptrArg);
    }

    static int numInputPorts(SimStruct* block, int count) { return portCount(block, count, true); }
    static int numOutputPorts(SimStruct* block, int count) { return portCount(block, count, false); }
    // The port-count slots are installed whatever the options say, so each count the plug-in
    // registers is recorded along with the production registrar's answer.
    static int portCount(SimStruct* block, int count, bool inputs) {
        RecordingHost& host = RecordingHost::of(block);
        const ssPortCountRegistrar own = inputs ? host.own_.registerNumInputPorts : host.own_.registerNumOutputPorts;
        const int result = own(block, count);
        host.record(inputs ? "registerNumInputPorts" : "registerNumOutputPorts", {count}, result);
        return result;
    }

    static int inputDims(SimStruct* block, int port, const DimensionsInfo* dims) { return portDims(block, port, dims, true); }
    static int outputDims(SimStruct* block, int port, const DimensionsInfo* dims) { return portDims(block, port, dims, false); }
    // Records width and numDims as -1 when the plug-in passes no dimensions, so a null dims
    // pointer still leaves a three-value entry.
    static int portDims(SimStruct* block, int port, const DimensionsInfo* dims, bool inputs) {
        RecordingHost& host = RecordingHost::of(block);
        const ssPortDimsRegistrar own = inputs ? host.own_.registerInputPortDimensions : host.own_.registerOutputPortDimensions;
        const int result = own(block, port, dims);
        host.record(inputs ? "registerInputPortDimensions" : "registerOutputPortDimensions",
                    {port, dims != nullptr ? dims->width : -1, dims != nullptr ? dims->numDims : -1}, result);
        return result;
    }

    static int numDWork(SimStruct* block, int count) {
        RecordingHost& host = RecordingHost::of(block);
        // With refuseWorkVectorCount the production counter is never called, so the host keeps no
        // count and the plug-in sees 0.
        const int result = host.options_.refuseWorkVectorCount ? 0 : host.own_.registerNumDWork(block, count);
        host.record("registerNumDWork", {count}, result);
        return result;
    }

    static int dataTypeSize(SimStruct* block, int typeId, int bytes) {
        RecordingHost& host = RecordingHost::of(block);
        const int result = host.own_.registerDataTypeSize(block, typeId, bytes);
        host.record("registerDataTypeSize", {typeId, bytes}, result);
        return result;
    }
};

RecordingHost::RecordingHost(BlockStructure& structure, HostOptions options)
    : structure_(structure), options_(std::move(options)) {
    // A second watcher would overwrite the first one's slots and saved pieces, so this is refused
    // before anything is touched.
    if (structure.observer() != nullptr) throw std::logic_error("the block structure is watched already");
    const SimStruct* block = structure.get();
    own_ = {block->dispatcher,
            block->extension,
            block->registerNumInputPorts,
            block->registerNumOutputPorts,
            block->registerInputPortDimensions,
            block->registerOutputPortDimensions,
            block->registerNumDWork,
            block->registerDataTypeSize};
    // The pieces must be saved before applyOptions runs, since it overwrites the very slots being
    // saved here.
    structure.setObserver(this);
    applyOptions();
}

RecordingHost::~RecordingHost() {
    SimStruct* block = structure_.get();
    // Restores exactly what the constructor saved, including slots applyOptions had set to null.
    block->dispatcher = own_.dispatcher;
    block->extension = own_.extension;
    block->registerNumInputPorts = own_.registerNumInputPorts;
    block->registerNumOutputPorts = own_.registerNumOutputPorts;
    block->registerInputPortDimensions = own_.registerInputPortDimensions;
    block->registerOutputPortDimensions = own_.registerOutputPortDimensions;
    block->registerNumDWork = own_.registerNumDWork;
    block->registerDataTypeSize = own_.registerDataTypeSize;
    structure_.setObserver(nullptr);
}

void RecordingHost::applyOptions() {
    SimStruct* block = structure_.get();
    // A withheld piece is a null slot; the plug-in is expected to check for null before calling
    // it.
    block->dispatcher = options_.dispatcher ? &RecordingSlots::dispatcher : nullptr;
    block->extension = options_.extensionRecord ? own_.extension : nullptr;
    block->registerNumInputPorts = &RecordingSlots::numInputPorts;
    block->registerNumOutputPorts = &RecordingSlots::numOutputPorts;
    block->registerInputPortDimensions = options_.dimensionRegistrars ? &RecordingSlots::inputDims : nullptr;
    block->registerOutputPortDimensions = options_.dimensionRegistrars ? &RecordingSlots::outputDims : nullptr;
    block->registerNumDWork = options_.workVectorCounter ? &RecordingSlots::numDWork : nullptr;
    block->registerDataTypeSize = options_.typeSizeRegistrar ? &RecordingSlots::dataTypeSize : nullptr;
}

void RecordingHost::clearLogs() {
    log_.clear();
    registrations_.clear();
}

// Casting the observer is sound only because the slot functions that call this are installed by a
// RecordingHost that is that structure's observer.
RecordingHost& RecordingHost::of(SimStruct* block) {
    // Only a RecordingHost puts these slot functions in, and only into a structure it watches.
    return *static_cast<RecordingHost*>(BlockStructure::ownerOf(block)->observer());
}

int RecordingHost::dispatch(int code, int intArg, void* ptrArg) {
    SimStruct* block = structure_.get();
    // Code 51 is passed through unchanged and, when logged, its value field holds the argument
    // index, not anything read from the pointer.
    if (code == kHostCodeArgument) {   // the run path: only its answer, and that only when asked
        const int answer = own_.dispatcher(block, code, intArg, ptrArg);
        if (options_.logRunPath) log_.push_back({code, intArg, ptrArg != nullptr, intArg, {}, answer});
        return answer;
    }

    // What the pointer held on entry.
    int64_t value = 0;
    std::string text;
    // Bytes are read as unsigned, so a byte of 0xFF is logged as 255.
    const auto byteAt = [ptrArg](size_t i) -> int64_t { return ptrArg != nullptr ? static_cast<const uint8_t*>(ptrArg)[i] : 0; };
    const auto intAt = [ptrArg]() -> int64_t { return ptrArg != nullptr ? *static_cast<const int*>(ptrArg) : 0; };
    switch (code) {
        case kHostCodeModelMap:
            modelMap_ = static_cast<const ModelMapInfo*>(ptrArg);
            break;
        case kHostCodeIdentifiers:
            if (const auto* record = static_cast<const IdentifierListRecord*>(ptrArg)) {
                IdentifierList list{record->modelName != nullptr ? record->modelName : "", {}, record->count};
                // When entries is null, no entries are copied but the count is kept: a record with
                // count 3 and no entries gives an empty list whose count and logged value are both
                // 3.
                for (int32_t i = 0; record->entries != nullptr && i < record->count; ++i) {
                    const IdentifierEntry& entry = record->entries[i];
                    list.entries.push_back({entry.text != nullptr ? entry.text : "", entry.kind, entry.zero, entry.value,
                                            entry.owner != nullptr ? std::optional<std::string>(entry.owner) : std::nullopt});
                }
                value = record->count;
                text = list.modelName;
                identifiers_ = std::move(list);
            }
            break;
        case kHostCodeWorkNamesA:
        case kHostCodeWorkNamesB:
            if (const auto* names = static_cast<const char* const*>(ptrArg); names != nullptr && names[0] != nullptr) text = names[0];
            break;
        case kHostCodeContextTid:
        case kHostCodeInputPortSetup:
        case kHostCodeOutputPortSetup:
            value = intAt();
            break;
        case kHostCodeOutputReuse:
        case kHostCodeSimStateCheck:
        case kHostCodeSimStateCheck2:
            value = byteAt(0);
            break;
        case kHostCodeOutputOptim:
            // The three option bytes are packed low byte first: bytes 1, 2, 3 log as 0x030201,
            // that is 197121.
            value = byteAt(0) | byteAt(1) << 8 | byteAt(2) << 16;
            break;
        case kHostCodeSimState:
            handedSimState_ = static_cast<const mxArray*>(ptrArg);
            break;
        case kHostCodeVersion:
            if (ptrArg != nullptr) text = static_cast<const char*>(ptrArg);
            break;
        case kHostCodeUnits:
            if (const auto* unit = static_cast<const UnitRegistration*>(ptrArg)) text = unit->expression != nullptr ? unit->expression : "";
            break;
        default:
            break;
    }

    // The production host's answer, or what the options put in its place.
    int answer = 1;
    // The production dispatcher writes into a local, so a refusal leaves typeId at kHostRefused
    // (-10) while the answer stays 1, and the block's pointer receives whichever value resulted.
    if (code == kHostCodeWorkRecordType) {
        // Recorded as handed out even where the block gave nowhere to write it.
        int typeId = kHostRefused;
        if (!options_.refuseWorkRecordType) answer = own_.dispatcher(block, code, intArg, &typeId);
        if (ptrArg != nullptr) *static_cast<int*>(ptrArg) = typeId;
        value = typeId;
    } else if (code == kHostCodeUnits && options_.refuseUnits) {
        if (ptrArg != nullptr) static_cast<UnitRegistration*>(ptrArg)->result = kHostRefused;
    } else {
        answer = own_.dispatcher(block, code, intArg, ptrArg);
    }
    // These cases run after the production answer, so the option values replace whatever the
    // production dispatcher wrote to the pointer.
    switch (code) {
        case kHostCodeContext:
            if (ptrArg != nullptr) *static_cast<void**>(ptrArg) = options_.context;
            break;
        case kHostCodeContextTid:
            if (ptrArg != nullptr) *static_cast<int*>(ptrArg) = options_.contextTid;
            break;
        case kHostCodeUnits:
            // Read after the dispatcher ran, so the log holds the unit id handed out rather than
            // the value on entry.
            if (ptrArg != nullptr) value = static_cast<const UnitRegistration*>(ptrArg)->result;
            break;
        case kHostCodeIdentifiers:
            if (options_.refuseIdentifierList) answer = 0;
            break;
        case kHostCodeSizesStart:
            answer = options_.sizesStartAnswer;
            break;
        default:
            break;
    }
    // Applied last, over every earlier answer; when a code appears more than once, the last
    // matching pair wins.
    for (const auto& [overridden, replacement] : options_.answers)
        if (overridden == code) answer = replacement;
    log_.push_back({code, intArg, ptrArg != nullptr, value, std::move(text), answer});
    return answer;
}

void RecordingHost::serviceCalled(const ServiceCall& call) {
    const std::string operation = call.operation;
    // fxpCompliant_ stays -1 until the plug-in makes this call.
    if (operation == "ssFxpSetU32BitRegionCompliant" && !call.values.empty()) fxpCompliant_ = static_cast<int>(call.values[0]);
    if (operation == "slmrModelRefRegisterSimStateChecksum") {
        checksumModelName_ = call.text != nullptr ? call.text : "";
        // A call without a checksum pointer arrives with no values: the model name is updated, but
        // any checksum recorded earlier is kept.
        if (call.values.size() == 4) {
            checksum_ = std::array<uint32_t, 4>{static_cast<uint32_t>(call.values[0]), static_cast<uint32_t>(call.values[1]),
                                                static_cast<uint32_t>(call.values[2]), static_cast<uint32_t>(call.values[3])};
        }
    }
    registrations_.push_back({operation, {call.values.begin(), call.values.end()}, call.text != nullptr ? call.text : "", call.result});
}

}  // namespace qelhost
