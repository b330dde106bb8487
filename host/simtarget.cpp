// The host's simulation-target services as the plug-ins import them: registration, task-id
// mapping, plugin events, fixed point. A block structure the plug-in made itself (the command
// line's sizes call) has no host bookkeeping; the services then only do what touches the structure.
#include <cstdint>
#include <initializer_list>

#include "host/block_structure.h"

#define QEL_HOST_EXPORT __attribute__((visibility("default")))

using qelhost::BlockStructure;

namespace {

BlockStructure* ownerOf(SimStruct* block) { return block != nullptr ? BlockStructure::ownerOf(block) : nullptr; }

bool observed(SimStruct* block) {
    const BlockStructure* owner = ownerOf(block);
    return owner != nullptr && owner->observer() != nullptr;
}

// Tells the structure's observer, if it has one, of the call.
void tell(SimStruct* block, const char* operation, std::initializer_list<int64_t> values, int result = 1,
          const char* text = nullptr) {
    if (!observed(block)) return;
    ownerOf(block)->observer()->serviceCalled({operation, {values.begin(), values.size()}, text, result});
}

}  // namespace

extern "C" {

QEL_HOST_EXPORT void slmrInitializeIOPortDataVectors(SimStruct* block, int numInputs, int numOutputs) {
    tell(block, "slmrInitializeIOPortDataVectors", {numInputs, numOutputs});
}

QEL_HOST_EXPORT void slmrRegisterSystemInitializeMethod(SimStruct* block, ssMethod method) {
    if (block == nullptr) return;
    block->methods.systemInitialize = method;
    tell(block, "slmrRegisterSystemInitializeMethod", {method != nullptr ? 1 : 0});
}

QEL_HOST_EXPORT void slmrRegisterSystemResetMethod(SimStruct* block, ssMethod method) {
    if (block == nullptr) return;
    block->methods.systemReset = method;
    tell(block, "slmrRegisterSystemResetMethod", {method != nullptr ? 1 : 0});
}

QEL_HOST_EXPORT void slmrRegisterPeriodicOutputUpdateMethod(SimStruct* block, ssIntMethod method) {
    if (block == nullptr) return;
    block->methods.periodicOutputUpdate = method;
    tell(block, "slmrRegisterPeriodicOutputUpdateMethod", {method != nullptr ? 1 : 0});
}

QEL_HOST_EXPORT int slmrGetTopTidFromMdlRefChildTid(SimStruct* block, int childTid, int constantRate) {
    BlockStructure* owner = ownerOf(block);
    const int topTid = owner != nullptr ? owner->topTidOf(childTid, constantRate != 0) : -1;
    tell(block, "slmrGetTopTidFromMdlRefChildTid", {childTid, constantRate}, topTid);
    return topTid;
}

// The host restores states through the plug-in's own checks; it needs the checksum for nothing.
QEL_HOST_EXPORT void slmrModelRefRegisterSimStateChecksum(SimStruct* block, const char* modelName, const uint32_t* checksum) {
    if (!observed(block)) return;
    const char* name = modelName != nullptr ? modelName : "";
    if (checksum == nullptr) tell(block, "slmrModelRefRegisterSimStateChecksum", {}, 1, name);
    else tell(block, "slmrModelRefRegisterSimStateChecksum", {checksum[0], checksum[1], checksum[2], checksum[3]}, 1, name);
}

QEL_HOST_EXPORT int slmrRunPluginEvent(SimStruct* block, const char* modelName, const char* eventName) {
    if (qelhost::PluginEventSink sink = qelhost::pluginEventSink()) sink(block, modelName, eventName);
    return 1;
}

QEL_HOST_EXPORT void ssFxpSetU32BitRegionCompliant(SimStruct* block, int value) {
    tell(block, "ssFxpSetU32BitRegionCompliant", {value});
}

}  // extern "C"
