// The stand-in host's block structures: a SimStruct together with the memory the host owns for
// it (model info, port records and buffers, sample-time and task tables, state vectors, work
// vectors, model arguments) and the host's own bookkeeping (dispatcher answers, the type sizes
// and units handed out, child-to-top task mapping). It keeps no record of what a plug-in told it
// beyond what it needs to answer; a test host (host/testing/) records and changes the answers.
//
// A top model's structure is its own root and owns the ModelInfo (major-step flag, sample-hit
// flags, error buffer, simulation-state place) and the error status; a child block's mdlInfo
// points at its root's. Every pointer handed to a plug-in stays valid until the structure is
// destroyed or the same table is allocated again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "hostapi/host_interface.h"

namespace qelhost {

// Where the plugin events a block runs go: nowhere unless a sink is set (the test host sets one).
// The host keeps no record of its own, so a long-lived process does not grow with every run.
using PluginEventSink = void (*)(const SimStruct* block, const char* modelName, const char* eventName);
void setPluginEventSink(PluginEventSink sink);
PluginEventSink pluginEventSink();

// A service of the host's library (the simulation-target services a plug-in imports) as a block
// called it. Only what the call handed over: nothing is copied.
struct ServiceCall {
    const char* operation;             // e.g. "slmrRegisterSystemResetMethod"
    std::span<const int64_t> values;   // its integer arguments in order (checksum words included)
    const char* text;                  // its text argument (a model name), or null
    int result;                        // what it answered; 1 for services without a result
};

// Who watches a block structure: a test host. The production host has none, so the services only
// test one pointer; the dispatcher and the registrars are slots of the block structure, which a
// test host fills with its own when it wants to see or change them.
class StructureObserver {
public:
    virtual void serviceCalled(const ServiceCall& call) = 0;

protected:
    ~StructureObserver() = default;
};

class BlockStructure {
public:
    // A top model's structure when `parent` is null; otherwise a child block whose root is the
    // parent's root.
    explicit BlockStructure(std::string modelName, BlockStructure* parent = nullptr);
    ~BlockStructure();
    BlockStructure(const BlockStructure&) = delete;
    BlockStructure& operator=(const BlockStructure&) = delete;

    SimStruct* get() { return &block_; }
    const SimStruct* get() const { return &block_; }
    static BlockStructure* ownerOf(const SimStruct* block) { return static_cast<BlockStructure*>(block->hostPrivate); }

    // Told of every call of the library's services for this block from now on; null: no one.
    void setObserver(StructureObserver* observer) { observer_ = observer; }
    StructureObserver* observer() const { return observer_; }

    void setPath(std::string path);
    // The model info of the root, shared by every block of the model.
    ModelInfo& modelInfo() { return *block_.mdlInfo; }

    // Sample times with the task index of each; sets the sizes record's count.
    void setSampleTimes(const std::vector<double>& periods, const std::vector<int>& taskIds);
    // Zeroed sample-time tables for the count the block registered; task ids start at -1.
    void allocateSampleTimes();
    // Number of tasks of a top model; every sample-hit flag starts cleared.
    void setNumTasks(int numTasks);
    void setMajorTimeStep(bool major) { info_.majorTimeStep = major ? 1 : 0; }
    void setSampleHit(int task, bool hit) { hits_.at(static_cast<size_t>(task)) = hit ? 1 : 0; }
    // What slmrGetTopTidFromMdlRefChildTid answers: top task id of each child rate, and the one
    // asked for with the constant-rate flag.
    void setChildToTopTids(const std::vector<int>& topTids, int constantTopTid);
    int topTidOf(int childTid, bool constantRate) const;

    // Run-time memory, sized after the registration: zeroed buffers for every port (inputs
    // point at them until connected elsewhere), the continuous-state and derivative vectors,
    // and each work vector's bytes from its width and type size. Throws std::runtime_error
    // naming the work vector when its type has no known size.
    void allocateRunTime();
    double* inputBuffer(int port) { return inputData_[static_cast<size_t>(port)].data(); }
    double* outputBuffer(int port) { return outputData_[static_cast<size_t>(port)].data(); }
    // Points input `port` at caller-owned memory (null: the input has no data pointer).
    void setInputData(int port, const double* data) { block_.inputs[port].data = data; }
    // Byte size of a host data type: the built-in ones and those registered for a handed-out id;
    // -1 when unknown.
    int typeSize(int typeId) const;

    // Model argument k, answered through code 51 as the data of a 1×n double row. Setting the
    // same width again keeps the data where it is.
    void setArgument(int k, std::span<const double> values);
    void clearArgument(int k);   // code 51 then answers 0 for it
    // Null when argument k is not set or empty.
    double* argumentData(int k) {
        return static_cast<size_t>(k) < numArgumentPointers_ ? argumentPointers_[static_cast<size_t>(k)] : nullptr;
    }
    int numArguments() const { return static_cast<int>(arguments_.size()); }

    // The host's answers, which the dispatcher and registrar slots give. Code 51, which comes once
    // per argument at every output call, goes straight to fetchArgument: a table look-up.
    int dispatch(int code, int intArg, void* ptrArg);
    int fetchArgument(int k, void* ptrArg) {
        double* data = argumentData(k);
        if (data == nullptr || ptrArg == nullptr) return 0;
        *static_cast<const double**>(ptrArg) = data;
        return 1;
    }
    int registerPortCount(bool inputs, int count);
    int registerPortDimensions(bool inputs, int port, const DimensionsInfo* dims);
    int registerNumDWork(int count);
    int registerDataTypeSize(int typeId, int bytes);

private:
    int unitIdOf(const char* expression);

    std::string modelName_;
    std::string path_;
    StructureObserver* observer_ = nullptr;
    SimStruct block_ = {};
    ModelInfo info_ = {};
    int extensionRecord_ = 0;
    std::vector<double> periods_;
    std::vector<double> offsets_;
    std::vector<int> taskIds_;
    std::vector<int> hits_;
    std::vector<char> errorBuffer_;
    std::vector<int> childToTop_;
    int constantTopTid_ = -1;

    std::vector<InputPortRecord> inputs_;
    std::vector<OutputPortRecord> outputs_;
    std::vector<DWorkRecord> dwork_;
    std::vector<std::vector<double>> inputData_;
    std::vector<std::vector<double>> outputData_;
    std::vector<double> contStates_;
    std::vector<double> derivatives_;
    std::vector<std::unique_ptr<std::max_align_t[]>> workData_;
    std::vector<std::optional<std::vector<double>>> arguments_;
    // The data of each argument, null when unset or empty: what code 51 answers. A bare pointer
    // and count, read at every fetch; kept equal to arguments_ by setArgument and clearArgument.
    std::unique_ptr<double*[]> argumentPointers_;
    size_t numArgumentPointers_ = 0;

    int nextTypeId_ = kFirstCustomTypeId;
    std::vector<std::pair<int, int>> typeSizes_;   // handed-out type id, registered bytes (-1: none yet)
    std::vector<std::string> units_;               // unit expressions; the index is the unit id
};

}  // namespace qelhost
