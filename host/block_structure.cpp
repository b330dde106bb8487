/*
 * Gives each plug-in block a SimStruct whose callback slots are thunks that find the owning
 * BlockStructure through hostPrivate and forward to its member answers. The constructor links a
 * block to its root, shares the root's model info and, for a child block, fills the fields
 * registration is to set with a marker byte. Registration calls size the port and work-record
 * tables, each call replacing the table before it. allocateRunTime then gives those records their
 * buffers, so it has to come after registration, and a later registration drops the pointers it
 * handed out. Type ids handed out through the dispatcher get their byte sizes from
 * registerDataTypeSize, and allocateRunTime needs a known size for the type of every work vector.
 */
#include "host/block_structure.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qelhost {

namespace {

// The argument code is tested before dispatch so that the frequent argument fetch skips the
// switch; every other code goes to dispatch.
int dispatchThunk(SimStruct* block, int code, int intArg, void* ptrArg) {
    BlockStructure* owner = BlockStructure::ownerOf(block);
    if (code == kHostCodeArgument) return owner->fetchArgument(intArg, ptrArg);
    return owner->dispatch(code, intArg, ptrArg);
}
// Each thunk finds its structure through hostPrivate, which the constructor sets to `this`. This
// is why a BlockStructure cannot be copied: a copy's SimStruct would still lead back to the
// original.
int inputCountThunk(SimStruct* block, int count) { return BlockStructure::ownerOf(block)->registerPortCount(true, count); }
int outputCountThunk(SimStruct* block, int count) { return BlockStructure::ownerOf(block)->registerPortCount(false, count); }
int inputDimsThunk(SimStruct* block, int port, const DimensionsInfo* dims) {
    return BlockStructure::ownerOf(block)->registerPortDimensions(true, port, dims);
}
int outputDimsThunk(SimStruct* block, int port, const DimensionsInfo* dims) {
    return BlockStructure::ownerOf(block)->registerPortDimensions(false, port, dims);
}
int dworkThunk(SimStruct* block, int count) { return BlockStructure::ownerOf(block)->registerNumDWork(count); }
// Answers 0 unless typeId is one the dispatcher handed out; built-in ids cannot be resized.
int typeSizeThunk(SimStruct* block, int typeId, int bytes) {
    return BlockStructure::ownerOf(block)->registerDataTypeSize(typeId, bytes);
}

// The host's own data types and their byte sizes, by type id.
constexpr int kBuiltinTypeSizes[] = {8, 4, 1, 1, 2, 2, 4, 4, 1};

// What the host leaves in a field that the plug-in is to set: not zero, so that a field the
// plug-in forgets shows as a wrong value instead of passing for a correct 0. As int32 it is
// negative, as a double a tiny negative number.
constexpr unsigned char kUnsetByte = 0xA5;

// Overwrites every byte of the record, padding included, so the record type has to be safe to fill
// bytewise.
template <class Record>
void fillUnset(Record& record) {
    std::memset(static_cast<void*>(&record), kUnsetByte, sizeof record);
}

// The elements of the sizes record that registration sets; the others are the host's and start at 0.
constexpr SizesIndex kSizesSetByRegistration[] = {
    kSizeNumContStates, kSizeNumDiscStates, kSizeNumSampleTimes, kSizeNumSFcnParams, kSizeNumIWork, kSizeNumRWork,
    kSizeNumPWork,      kSizeVersion,       kSizeNumModes,       kSizeOptions,       kSizeRegistrationLevel,
};

// A port record as the host hands it out: the host's own fields (width through the dimension
// registrar, complexity, flag word, data pointer) set, everything the plug-in declares unset.
template <class PortRecord>
PortRecord unsetPortRecord() {
    // The whole record is filled first, then only the host's own fields are reset, so a later
    // field the plug-in is meant to set keeps the marker.
    PortRecord record;
    fillUnset(record);
    record.width = 0;
    record.complexSignal = 0;
    record.flags = 0;
    record.data = nullptr;
    return record;
}

// The array pointer is left null because allocateRunTime sets it once the width and type size are
// known.
DWorkRecord unsetWorkRecord() {
    DWorkRecord record;
    fillUnset(record);
    record.array = nullptr;
    return record;
}

}  // namespace

namespace {
// One sink for the whole process, shared by every block structure; null by default.
PluginEventSink eventSink = nullptr;
}  // namespace

void setPluginEventSink(PluginEventSink sink) { eventSink = sink; }

PluginEventSink pluginEventSink() { return eventSink; }

// For a top model, root is the structure itself and the error buffer belongs to it. For a child
// block, root and mdlInfo are copied from the parent, so the parent has to outlive the child.
BlockStructure::BlockStructure(std::string modelName, BlockStructure* parent)
    : modelName_(std::move(modelName)), path_(modelName_), nextTypeId_(kFirstCustomTypeId) {
    block_.modelName = modelName_.c_str();
    block_.path = path_.c_str();
    block_.parent = parent != nullptr ? parent->get() : nullptr;
    // A child's root is the parent's root and not the parent itself, so nested children all reach
    // the top model.
    block_.root = parent != nullptr ? parent->get()->root : &block_;
    if (parent == nullptr) {
        errorBuffer_.assign(kErrorBufferBytes, 0);
        info_.errorBuffer = errorBuffer_.data();
        block_.mdlInfo = &info_;
    } else {
        // Shared and not owned: a child's errors and sample hits are written into the top model's
        // info.
        block_.mdlInfo = parent->get()->root->mdlInfo;
    }
    // Makes ownerOf work for every thunk; the SimStruct is a member, so the address stays valid
    // for the object's life.
    block_.hostPrivate = this;
    block_.tNextTid = -1;
    // Only child blocks get the marker, because a top model is not registered by a plug-in; its
    // fields stay zero from the default initialiser.
    if (parent != nullptr) {
        // A block the plug-in registers: what registration is to set starts unset.
        for (const SizesIndex index : kSizesSetByRegistration) fillUnset(block_.sizes[index]);
        fillUnset(block_.blockSettingA);
        fillUnset(block_.blockSettingB);
        fillUnset(block_.blockSettingC);
        fillUnset(block_.simStateCompliance);
    }
    // Every optional piece offered.
    block_.dispatcher = &dispatchThunk;
    block_.extension = &extensionRecord_;
    block_.registerNumInputPorts = &inputCountThunk;
    block_.registerNumOutputPorts = &outputCountThunk;
    block_.registerInputPortDimensions = &inputDimsThunk;
    block_.registerOutputPortDimensions = &outputDimsThunk;
    block_.registerNumDWork = &dworkThunk;
    block_.registerDataTypeSize = &typeSizeThunk;
}

BlockStructure::~BlockStructure() = default;

// The SimStruct keeps a pointer into path_, so the pointer is refreshed after each assignment.
void BlockStructure::setPath(std::string path) {
    path_ = std::move(path);
    block_.path = path_.c_str();
}

// Offsets are all set to 0. Copies are kept so that the three SimStruct pointers stay valid after
// the caller's vectors are gone.
void BlockStructure::setSampleTimes(const std::vector<double>& periods, const std::vector<int>& taskIds) {
    if (periods.size() != taskIds.size()) throw std::invalid_argument("sample times and task ids differ in count");
    periods_ = periods;
    offsets_.assign(periods.size(), 0.0);
    taskIds_ = taskIds;
    block_.sampleTimes = periods_.data();
    block_.offsetTimes = offsets_.data();
    block_.sampleTimeTaskIds = taskIds_.data();
    block_.sizes[kSizeNumSampleTimes] = static_cast<int32_t>(periods.size());
}

// A negative registered count gives empty tables, not an exception.
void BlockStructure::allocateSampleTimes() {
    const size_t count = static_cast<size_t>(std::max(block_.sizes[kSizeNumSampleTimes], 0));
    periods_.assign(count, 0.0);
    offsets_.assign(count, 0.0);
    taskIds_.assign(count, -1);
    block_.sampleTimes = periods_.data();
    block_.offsetTimes = offsets_.data();
    block_.sampleTimeTaskIds = taskIds_.data();
}

// Reassigning hits_ can move its storage, so sampleHits is repointed in the same call.
void BlockStructure::setNumTasks(int numTasks) {
    hits_.assign(static_cast<size_t>(numTasks), 0);
    info_.sampleHits = hits_.data();
    info_.numTasks = numTasks;
}

void BlockStructure::setChildToTopTids(const std::vector<int>& topTids, int constantTopTid) {
    childToTop_ = topTids;
    constantTopTid_ = constantTopTid;
}

// A child tid outside the table answers -1, as does an empty table before setChildToTopTids.
int BlockStructure::topTidOf(int childTid, bool constantRate) const {
    if (constantRate) return constantTopTid_;
    if (childTid < 0 || static_cast<size_t>(childTid) >= childToTop_.size()) return -1;
    return childToTop_[static_cast<size_t>(childTid)];
}

// Each call rebuilds every buffer, so input pointers set earlier through setInputData are reset to
// the structure's own buffers; connect inputs after this call.
void BlockStructure::allocateRunTime() {
    // At least one element per buffer, so that every port has a data pointer.
    const auto bufferOf = [](int width) { return std::vector<double>(static_cast<size_t>(std::max(width, 1)), 0.0); };
    inputData_.clear();
    for (InputPortRecord& port : inputs_) {
        inputData_.push_back(bufferOf(port.width));
        // Taken after push_back, because an earlier element's data pointer stays valid only since
        // inner vectors keep their heap storage when the outer vector grows.
        port.data = inputData_.back().data();
    }
    outputData_.clear();
    for (OutputPortRecord& port : outputs_) {
        outputData_.push_back(bufferOf(port.width));
        port.data = outputData_.back().data();
    }
    // A negative registered count counts as zero states, and zero states give null state and
    // derivative pointers.
    const size_t numStates = static_cast<size_t>(std::max(block_.sizes[kSizeNumContStates], 0));
    contStates_.assign(numStates, 0.0);
    derivatives_.assign(numStates, 0.0);
    block_.contStates = numStates > 0 ? contStates_.data() : nullptr;
    block_.dX = numStates > 0 ? derivatives_.data() : nullptr;

    workData_.clear();
    for (size_t k = 0; k < dwork_.size(); ++k) {
        DWorkRecord& record = dwork_[k];
        // A handed-out type id whose size was never registered answers -1 here and stops
        // allocation with the error below.
        const int size = typeSize(record.dataTypeId);
        if (size < 0 || record.width < 0) {
            throw std::runtime_error("work vector " + std::to_string(k) + " of block " + modelName_ + " has data type " +
                                     std::to_string(record.dataTypeId) + " of unknown size");
        }
        const size_t bytes = static_cast<size_t>(record.width) * static_cast<size_t>(size);
        // Rounds the bytes up to whole max_align_t units, and the next line allocates at least one
        // unit. For example, a width of 3 with a type of 2 bytes is 6 bytes, which is one unit; a
        // width of 0 still gets one unit.
        const size_t units = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
        workData_.push_back(std::make_unique_for_overwrite<std::max_align_t[]>(std::max<size_t>(units, 1)));
        // Zeroed byte for byte: value-initialising max_align_t leaves its padding as it was.
        std::memset(workData_.back().get(), 0, std::max<size_t>(units, 1) * sizeof(std::max_align_t));
        record.array = workData_.back().get();
    }
}

// Built-in ids 0 to 8 come from the fixed table. Handed-out ids are searched in typeSizes_, whose
// sizes start at -1 until registered. Any other id is -1.
int BlockStructure::typeSize(int typeId) const {
    if (typeId >= 0 && typeId < static_cast<int>(std::size(kBuiltinTypeSizes))) return kBuiltinTypeSizes[typeId];
    for (const auto& [id, bytes] : typeSizes_)
        if (id == typeId) return bytes;
    return -1;
}

// Growing to index k leaves the new slots empty. For example, with 2 arguments set, setArgument(4,
// ...) makes 5 slots and slots 2 and 3 stay null.
void BlockStructure::setArgument(int k, std::span<const double> values) {
    if (k < 0) throw std::invalid_argument("negative model argument index");
    if (static_cast<size_t>(k) >= arguments_.size()) arguments_.resize(static_cast<size_t>(k) + 1);
    // The pointer table is rebuilt larger, keeping the old pointers and leaving the new entries
    // null, because fetchArgument reads only up to numArgumentPointers_.
    if (arguments_.size() > numArgumentPointers_) {
        auto pointers = std::make_unique<double*[]>(arguments_.size());   // value-initialised: null
        std::copy_n(argumentPointers_.get(), numArgumentPointers_, pointers.get());
        argumentPointers_ = std::move(pointers);
        numArgumentPointers_ = arguments_.size();
    }
    auto& argument = arguments_[static_cast<size_t>(k)];
    // With the same width, the values are copied into place, so a pointer the plug-in fetched
    // earlier still sees the new values.
    if (argument.has_value() && argument->size() == values.size()) {
        std::copy(values.begin(), values.end(), argument->begin());
        return;
    }
    argument.emplace(values.begin(), values.end());
    // Any other width replaces the storage, so the pointer is refreshed; an empty argument answers
    // null, and so fetchArgument answers 0.
    argumentPointers_[static_cast<size_t>(k)] = argument->empty() ? nullptr : argument->data();
}

// Out-of-range or negative k is ignored; the slot stays, so numArguments does not shrink.
void BlockStructure::clearArgument(int k) {
    if (k < 0 || static_cast<size_t>(k) >= arguments_.size()) return;
    arguments_[static_cast<size_t>(k)].reset();
    argumentPointers_[static_cast<size_t>(k)] = nullptr;
}

// Equal expressions get the same id; a null expression is treated as the empty text. For example,
// "A" then "V" then "A" give 0, 1, 0.
int BlockStructure::unitIdOf(const char* expression) {
    const std::string text = expression != nullptr ? expression : "";
    for (size_t id = 0; id < units_.size(); ++id)
        if (units_[id] == text) return static_cast<int>(id);
    units_.push_back(text);
    return static_cast<int>(units_.size() - 1);
}

// Every code answers 1; only the codes below write an answer through ptrArg, and a null ptrArg is
// skipped.
int BlockStructure::dispatch(int code, int intArg, void* ptrArg) {
    switch (code) {
        case kHostCodeArgument:
            return fetchArgument(intArg, ptrArg);
        case kHostCodeContext:   // no context of its own
            if (ptrArg != nullptr) *static_cast<void**>(ptrArg) = nullptr;
            break;
        case kHostCodeContextTid:
            if (ptrArg != nullptr) *static_cast<int*>(ptrArg) = 0;
            break;
        // Hands out consecutive ids from kFirstCustomTypeId and records each with size -1, to be
        // set later by registerDataTypeSize.
        case kHostCodeWorkRecordType: {
            const int typeId = nextTypeId_++;
            typeSizes_.emplace_back(typeId, -1);
            if (ptrArg != nullptr) *static_cast<int*>(ptrArg) = typeId;
            break;
        }
        case kHostCodeUnits:
            if (auto* unit = static_cast<UnitRegistration*>(ptrArg)) unit->result = unitIdOf(unit->expression);
            break;
        default:   // a notification, or a question the host answers yes
            break;
    }
    // Unknown codes fall through here too, so the host answers yes to any question it does not
    // know.
    return 1;
}

// A negative count answers 0 and changes nothing; zero is accepted and sets the flag with a null
// port table.
int BlockStructure::registerPortCount(bool isInput, int count) {
    if (count < 0) return 0;
    block_.blockFlags |= kBlockFlagPortCountsSet;
    if (isInput) {
        block_.sizes[kSizeNumInputPorts] = count;
        // Every port record is replaced, widths back to 0, so dimensions registered before a
        // repeated count are lost and earlier port pointers are dropped.
        inputs_.assign(static_cast<size_t>(count), unsetPortRecord<InputPortRecord>());
        block_.inputs = count > 0 ? inputs_.data() : nullptr;
    } else {
        block_.sizes[kSizeNumOutputPorts] = count;
        outputs_.assign(static_cast<size_t>(count), unsetPortRecord<OutputPortRecord>());
        block_.outputs = count > 0 ? outputs_.data() : nullptr;
    }
    return 1;
}

// Needs the port count registered first: with no ports, every port index is out of range and the
// call answers 0.
int BlockStructure::registerPortDimensions(bool isInput, int port, const DimensionsInfo* dims) {
    const size_t numPorts = isInput ? inputs_.size() : outputs_.size();
    const bool valid = port >= 0 && static_cast<size_t>(port) < numPorts && dims != nullptr && dims->width >= 0;
    if (!valid) return 0;
    if (isInput) inputs_[static_cast<size_t>(port)].width = dims->width;
    else outputs_[static_cast<size_t>(port)].width = dims->width;
    return 1;
}

// As with ports, a repeated count replaces all work records and a negative count answers 0.
int BlockStructure::registerNumDWork(int count) {
    if (count < 0) return 0;
    block_.sizes[kSizeNumDWork] = count;
    dwork_.assign(static_cast<size_t>(count), unsetWorkRecord());
    block_.dwork = count > 0 ? dwork_.data() : nullptr;
    return 1;
}

// Sets the size of every entry with this id and answers 1 if any matched; a negative size, or an
// id never handed out, answers 0.
int BlockStructure::registerDataTypeSize(int typeId, int bytes) {
    int result = 0;
    for (auto& [id, size] : typeSizes_) {
        if (id == typeId && bytes >= 0) {
            size = bytes;
            result = 1;
        }
    }
    return result;
}

}  // namespace qelhost
