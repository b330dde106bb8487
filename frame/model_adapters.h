// The adapters every block shares, written once: they locate the model's records in the block's
// work record and call the model's lifecycle entry functions, which take the same records in all
// eight models. A block directory names its work record and entry functions; only the adapters
// whose argument lists differ by model (initialize, outputs, parameter setup, derivatives) are its own.
#pragma once

#include <type_traits>

#include "frame/block_table.h"

namespace qelframe {

template <class WorkRecord>
WorkRecord* recordOf(void* workRecord) {
    return static_cast<WorkRecord*>(workRecord);
}

template <class WorkRecord>
const WorkRecord* recordOf(const void* workRecord) {
    return static_cast<const WorkRecord*>(workRecord);
}

// The plants' system initialize and reset also set the continuous states x; the controllers' take rtdw alone.
template <class WorkRecord, auto modelSystemInitialize, auto modelSystemReset, auto modelUpdate, auto modelTerminate>
struct Lifecycle {
    template <auto function>
    static void onRtdw(void* workRecord, double* x) {
        auto* rtdw = &recordOf<WorkRecord>(workRecord)->rtdw;
        if constexpr (std::is_invocable_v<decltype(function), decltype(rtdw), double*>)
            function(rtdw, x);
        else
            function(rtdw);
    }

    static void systemInitialize(void* workRecord, double* x) { onRtdw<modelSystemInitialize>(workRecord, x); }
    static void systemReset(void* workRecord, double* x) { onRtdw<modelSystemReset>(workRecord, x); }
    // Models with a single computing rate test no rate and take no instance.
    static void update(void* workRecord) {
        WorkRecord* r = recordOf<WorkRecord>(workRecord);
        if constexpr (std::is_invocable_v<decltype(modelUpdate), decltype(&r->rtb), decltype(&r->rtdw)>)
            modelUpdate(&r->rtb, &r->rtdw);
        else
            modelUpdate(&r->instance, &r->rtb, &r->rtdw);
    }
    static void terminate(void* workRecord) { modelTerminate(&recordOf<WorkRecord>(workRecord)->instance); }
    static ModelMapInfo* mapInfo(void* workRecord) { return &recordOf<WorkRecord>(workRecord)->instance.mapInfo; }
    static InstanceLink instanceLink(const void* workRecord) {
        const auto& instance = recordOf<WorkRecord>(workRecord)->instance;
        return {instance.hostLink, instance.globalTid};
    }

    // The entry with the block's own adapters filled in; derivatives is null for a model without
    // continuous states.
    static constexpr ModelEntry entry(decltype(ModelEntry::initialize) initialize, decltype(ModelEntry::outputs) outputs,
                                      decltype(ModelEntry::parameterSetup) parameterSetup,
                                      decltype(ModelEntry::derivatives) derivatives = nullptr) {
        return {initialize, systemInitialize, systemReset, outputs, parameterSetup, update, derivatives, terminate,
                mapInfo, instanceLink};
    }
};

}  // namespace qelframe
