// The run-time methods: thin adapters that locate the block's work record, fetch inputs, output
// buffers and model arguments from the host, decide from the task id what is to be computed, and
// call the model's entry functions through the table.
#pragma once

#include "frame/block_table.h"
#include "hostapi/host_interface.h"

namespace qelframe {

// The run-time methods that run the model refuse, with one of these as the error status, a block
// whose model instance is not set up yet (mdlSetupRuntimeResources stores the host link) or whose
// rate tests would read outside the host's task tables. Arguments: the method, then the rate.
inline constexpr char kNotSetUpFormat[] =
    "<diag_root><diag id=\"qel:plugin:RunTimeResourcesNotSetUp\"><arguments>"
    "<arg type=\"string\">%s</arg></arguments></diag></diag_root>";
inline constexpr char kRateOutsideHostTablesFormat[] =
    "<diag_root><diag id=\"qel:plugin:RateOutsideHostTaskTables\"><arguments>"
    "<arg type=\"string\">%s</arg><arg type=\"string\">%zu</arg></arguments></diag></diag_root>";

// The sample-hit test of the block's first sample time, as the plants apply it to their output
// and update calls. In a minor time step it passes for outputs and fails for the update.
inline bool blockRateHit(const SimStruct* block, bool forUpdate) {
    const SimStruct* counted = block->parent != nullptr ? block->parent : block;
    if (counted->sizes[kSizeNumSampleTimes] < 1 || block->sampleTimeTaskIds == nullptr) return true;
    const int task = block->sampleTimeTaskIds[0];
    const SimStruct* root = block->root != nullptr ? block->root : block;
    if (task < 0 || task >= root->sizes[kSizeNumSampleTimes]) return true;
    const ModelInfo* info = block->mdlInfo != nullptr ? block->mdlInfo : root->mdlInfo;
    if (info->majorTimeStep == 1) return info->sampleHits[task] != 0;
    return !forUpdate;
}

void mdlSetupRuntimeResources(const BlockTable& table, SimStruct* block);
void mdlStart(const BlockTable& table, SimStruct* block);
void mdlOutputs(const BlockTable& table, SimStruct* block, int tid);
void mdlUpdate(const BlockTable& table, SimStruct* block, int tid);
void mdlDerivatives(const BlockTable& table, SimStruct* block);
void mdlTerminate(const BlockTable& table, SimStruct* block);
void mdlCleanupRuntimeResources(const BlockTable& table, SimStruct* block);
void systemInitialize(const BlockTable& table, SimStruct* block);
void systemReset(const BlockTable& table, SimStruct* block);
void periodicOutputUpdate(const BlockTable& table, SimStruct* block, int k);

}  // namespace qelframe
