// What one plug-in tells the frame about its model. The frame (registration, run-time methods,
// simulation state, entry) is written once and reads everything that differs between the eight
// blocks from one constant BlockTable per plug-in: the model's description (ports, arguments,
// states, record fields) and what only registration needs. blocks/<model>_msp/ defines it as
// `kBlockTable` together with the adapters that call the model's entry functions.
//
// Anything a model lacks is empty or null: the controllers have no continuous states and no
// derivatives adapter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "hostapi/host_interface.h"
#include "runtime/block_description.h"

struct ModelMapInfo;
class BlockIdentifiers;

// A period of +infinity in a table stands for the constant rate; registration writes the host's
// own infinity (mxGetInf_800) in its place.
inline constexpr double kConstantRate = std::numeric_limits<double>::infinity();

// What the frame checks of a block's model instance before the model runs: the host link that
// modelInitialize stored (null until then) and the top model's task id of every model rate.
struct InstanceLink {
    const SimStruct* hostLink;
    std::span<const int32_t> globalTid;
};

// The adapters between the frame and the model's entry functions. `workRecord` is the block's
// mdlrefDW (rtb, rtdw, then the ModelInstance). Inputs, outputs and arguments arrive as the
// frame fetched them from the host, indexed by port and argument number; they are valid for
// this call only. An argument the call did not fetch is null; nothing beyond the description's
// ports and arguments is filled in.
struct ModelEntry {
    // globalTid holds one task id per rate, rate 0 first; x is the continuous-state vector.
    void (*initialize)(SimStruct* block, const int32_t* globalTid, void* workRecord, double* x, void* context,
                       int32_t contextTid);
    void (*systemInitialize)(void* workRecord, double* x);
    void (*systemReset)(void* workRecord, double* x);
    void (*outputs)(void* workRecord, const double* const* u, double* const* y, const double* x,
                    const double* const* a);
    void (*parameterSetup)(void* workRecord, const double* const* a);
    void (*update)(void* workRecord);
    void (*derivatives)(const void* workRecord, double* dX);   // null: the model has no continuous states
    void (*terminate)(void* workRecord);
    ModelMapInfo* (*mapInfo)(void* workRecord);                // the instance's signal and state map
    InstanceLink (*instanceLink)(const void* workRecord);
};

// Upper bounds of the frame's fixed fetch buffers; validBlockTable checks a table against them.
inline constexpr size_t kMaxPorts = 8;
inline constexpr size_t kMaxArguments = 32;
inline constexpr size_t kMaxRates = 4;
inline constexpr size_t kMaxRtdwMembers = 16;

struct BlockTable {
    const qeldesc::BlockDescription* description;
    const char* modelName;                      // the description's model name, as the host wants it
    const char* pluginName;                     // the plug-in's file name without extension
    std::span<const double> sampleTimes;        // one per model rate, in rate order
    size_t mdlrefDWBytes;
    size_t rtbOffset;                           // of rtb and rtdw within mdlrefDW
    size_t rtdwOffset;
    uint32_t simStateChecksum[4];
    const BlockIdentifiers* identifiers;        // identifier list and simulation-state field names
    uint8_t outputOptimOpts;                    // output optimisation option of every output port
    uint8_t outputReuseSetting;                 // the two-bit setting made after code 141
    bool isPlant;                               // block-rate test, continuous bookkeeping flags
    ModelEntry entry;

    constexpr std::span<const qeldesc::PortDescription> inputs() const { return description->inputs; }
    constexpr std::span<const qeldesc::PortDescription> outputs() const { return description->outputs; }
    constexpr int numArguments() const { return static_cast<int>(description->arguments.size()); }
    constexpr int numContStates() const { return static_cast<int>(description->stateNames.size()); }
};

// Defined by the plug-in's block directory; the host-facing methods of the frame act on it.
extern const BlockTable kBlockTable;

// Checks, at compile time in each block directory, that a table fits the frame's buffers.
constexpr bool validBlockTable(const BlockTable& table) {
    const qeldesc::BlockDescription& description = *table.description;
    if (!qeldesc::wellFormedDescription(description)) return false;
    if (description.modelName != table.modelName) return false;
    if (description.inputs.size() > kMaxPorts || description.outputs.size() > kMaxPorts) return false;
    if (table.sampleTimes.empty() || table.sampleTimes.size() > kMaxRates) return false;
    if (description.arguments.size() > kMaxArguments) return false;
    if (description.rtdwFields.size() > kMaxRtdwMembers) return false;
    if (table.rtbOffset + description.rtbBytes > table.mdlrefDWBytes) return false;
    if (table.rtdwOffset + description.rtdwBytes > table.mdlrefDWBytes) return false;
    if ((table.numContStates() > 0) != (table.entry.derivatives != nullptr)) return false;
    // Only the block's own adapters are checked for presence: the shared ones come filled from
    // Lifecycle::entry, and comparing the address of an inline function (or of a variable) is no
    // constant expression in sanitizer builds.
    return table.entry.initialize != nullptr && table.entry.outputs != nullptr && table.entry.parameterSetup != nullptr;
}
