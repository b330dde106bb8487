// The test host: it watches one block structure, records every call the plug-in makes to the host
// (dispatcher, registrars, registration services) with what the call handed over, and can make the
// host leave a piece out or refuse a request. It does so by putting its own functions into the
// structure's dispatcher and registrar slots (which call the production host's for its answer) and
// by observing the structure's service calls; the production host itself records nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/block_structure.h"

struct ModelMapInfo;   // the block's signal and state map; the test host only keeps the pointer

namespace qelhost {

// Which optional pieces the host offers a block, and how its dispatcher answers. The defaults are
// the production host: every piece offered, every request accepted.
struct HostOptions {
    bool dispatcher = true;
    bool extensionRecord = true;
    bool workVectorCounter = true;        // registerNumDWork
    bool refuseWorkVectorCount = false;   // registerNumDWork answers 0
    bool typeSizeRegistrar = true;        // registerDataTypeSize
    bool dimensionRegistrars = true;      // register{Input,Output}PortDimensions
    int sizesStartAnswer = 1;             // code 362; 0 makes the block declare nothing
    bool refuseWorkRecordType = false;    // code 132 answers kHostRefused
    bool refuseUnits = false;             // code 327 answers kHostRefused
    void* context = nullptr;              // code 95
    int contextTid = 0;                   // code 96
    bool refuseIdentifierList = false;    // code 72 answers 0
    bool logRunPath = false;              // also log code 51, which comes at every output call
    // Answers that replace the dispatcher's own for the given codes (code, answer).
    std::vector<std::pair<int, int>> answers;
};

// One call of the generic dispatcher.
struct DispatcherCall {
    int code;
    int intArg;
    bool pointerGiven;
    int64_t value;       // the integer or first byte the pointer held on entry (106, 107, 141, 142,
                         // 197, 207, 96), the argument index (51), the entry count (72), the type
                         // id (132) or unit id (327) answered
    std::string text;    // the text it held (73, 74, 299, the unit expression of 327, the model
                         // name of 72)
    int answer;          // what the dispatcher returned
};

// A registration service or registrar called by the plug-in.
struct RegistrationCall {
    std::string operation;          // e.g. "slmrRegisterSystemResetMethod", "registerNumDWork"
    std::vector<int64_t> values;    // its integer arguments in order (checksum words included)
    std::string text;               // its text argument (a model name), if any
    int result;                     // what it answered; 1 for services without a result
};

struct IdentifierRecord {
    std::string text;
    int32_t kind;
    int32_t zero;
    int32_t value;
    std::optional<std::string> owner;   // absent when the entry's owner pointer is null
};

// A copy of the identifier list handed over with code 72.
struct IdentifierList {
    std::string modelName;
    std::vector<IdentifierRecord> entries;
    int32_t count;
};

class RecordingHost final : private StructureObserver {
public:
    // Watches `structure` from now on, with `options` applied. Declare it after the structure: on
    // its way out it gives the structure back its own pieces and stops watching.
    explicit RecordingHost(BlockStructure& structure, HostOptions options = {});
    ~RecordingHost();
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    // The answers are read at every call; applyOptions() installs or withholds the pieces again
    // after a change of options().
    HostOptions& options() { return options_; }
    void applyOptions();

    // What the plug-in told the host.
    const std::vector<DispatcherCall>& dispatcherLog() const { return log_; }
    const std::vector<RegistrationCall>& registrations() const { return registrations_; }
    void clearLogs();
    const std::optional<IdentifierList>& identifierList() const { return identifiers_; }
    const ModelMapInfo* modelMap() const { return modelMap_; }
    // The state last handed over with code 152, as a pointer to compare; its owner may have freed it.
    const mxArray* handedSimState() const { return handedSimState_; }
    const std::optional<std::array<uint32_t, 4>>& simStateChecksum() const { return checksum_; }
    const std::string& checksumModelName() const { return checksumModelName_; }
    int fxpRegionCompliant() const { return fxpCompliant_; }

private:
    // The production host's own pieces, as the structure came with them.
    struct Pieces {
        ssDispatcherFn dispatcher;
        void* extension;
        ssPortCountRegistrar registerNumInputPorts;
        ssPortCountRegistrar registerNumOutputPorts;
        ssPortDimsRegistrar registerInputPortDimensions;
        ssPortDimsRegistrar registerOutputPortDimensions;
        ssCountRegistrar registerNumDWork;
        ssTypeSizeRegistrar registerDataTypeSize;
    };
    friend struct RecordingSlots;

    static RecordingHost& of(SimStruct* block);
    int dispatch(int code, int intArg, void* ptrArg);
    void serviceCalled(const ServiceCall& call) override;
    void record(std::string operation, std::vector<int64_t> values, int result) {
        registrations_.push_back({std::move(operation), std::move(values), {}, result});
    }

    BlockStructure& structure_;
    HostOptions options_;
    Pieces own_;
    std::vector<DispatcherCall> log_;
    std::vector<RegistrationCall> registrations_;
    std::optional<IdentifierList> identifiers_;
    const ModelMapInfo* modelMap_ = nullptr;
    const mxArray* handedSimState_ = nullptr;
    std::optional<std::array<uint32_t, 4>> checksum_;
    std::string checksumModelName_;
    int fxpCompliant_ = -1;
};

}  // namespace qelhost
