// The dq current controller's plug-in: its model's description bound to the frame, the rates and
// registration details, and the adapters whose argument lists are the model's own.
#include <cstddef>

#include "controllers/Qel_Lib_wexa_current_controller_dq_sub_description.h"
#include "frame/block_table.h"
#include "frame/identifiers.h"
#include "frame/model_adapters.h"

namespace {

namespace model = Qel_Lib_wexa_current_controller_dq_sub;
using namespace model::arg;
using model::WorkRecord;
using qelframe::recordOf;
using Lifecycle = qelframe::Lifecycle<WorkRecord, model::modelSystemInitialize, model::modelSystemReset,
                                      model::modelUpdate, model::modelTerminate>;

void initialize(SimStruct* block, const int32_t* g, void* workRecord, double*, void* context, int32_t contextTid) {
    WorkRecord* r = recordOf<WorkRecord>(workRecord);
    model::modelInitialize(block, g[0], g[1], &r->instance, &r->rtb, &r->rtdw, context, contextTid, nullptr, nullptr,
                           0, -1);
}

void outputs(void* workRecord, const double* const* u, double* const* y, const double*, const double* const* a) {
    WorkRecord* r = recordOf<WorkRecord>(workRecord);
    model::modelOutputs(*u[0], *u[1], u[2], *u[3], y[0], &r->rtb, &r->rtdw, *a[kProportionalGain],
                        *a[kCouplingFactorB], *a[kIntegralTime], *a[kCouplingDivisor], *a[kCouplingFactorC],
                        *a[kPhaseLimit]);
}

void parameterSetup(void* workRecord, const double* const* a) {
    model::modelParameterSetup(&recordOf<WorkRecord>(workRecord)->rtb, *a[kCouplingFactorA], *a[kReferenceLimitBase],
                               *a[kPhaseLimit]);
}

constexpr double kSampleTimes[] = {1e-4, kConstantRate};
constexpr BlockIdentifiers kIdentifiers(model::kModelName, 21, 11, static_cast<int>(model::kDescription.rtdwFields.size()));

}  // namespace

constexpr BlockTable kBlockTable = {
    .description = &model::kDescription,
    .modelName = model::kModelName,
    .pluginName = "Qel_Lib_wexa_current_controller_dq_sub_msp",
    .sampleTimes = kSampleTimes,
    .mdlrefDWBytes = model::kMdlrefDWBytes,
    .rtbOffset = offsetof(WorkRecord, rtb),
    .rtdwOffset = offsetof(WorkRecord, rtdw),
    .simStateChecksum = {0x4D347666u, 0x6CF5105Bu, 0x0849CCD2u, 0x5163C6FCu},
    .identifiers = &kIdentifiers,
    .outputOptimOpts = 3,
    .outputReuseSetting = 3,
    .isPlant = false,
    .entry = Lifecycle::entry(initialize, outputs, parameterSetup),
};
static_assert(validBlockTable(kBlockTable));
