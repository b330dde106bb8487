// The dq velocity controller's plug-in: its model's description bound to the frame, the rates and
// registration details, and the adapters whose argument lists are the model's own.
#include <cstddef>

#include "controllers/Qel_Lib_wexa_velocity_controller_dq_sub_description.h"
#include "frame/block_table.h"
#include "frame/identifiers.h"
#include "frame/model_adapters.h"

namespace {

namespace model = Qel_Lib_wexa_velocity_controller_dq_sub;
using namespace model::arg;
using model::WorkRecord;
using qelframe::recordOf;
using Lifecycle = qelframe::Lifecycle<WorkRecord, model::modelSystemInitialize, model::modelSystemReset,
                                      model::modelUpdate, model::modelTerminate>;

void initialize(SimStruct* block, const int32_t* g, void* workRecord, double*, void* context, int32_t contextTid) {
    WorkRecord* r = recordOf<WorkRecord>(workRecord);
    model::modelInitialize(block, g[0], g[1], g[2], &r->instance, &r->rtb, &r->rtdw, context, contextTid, nullptr,
                           nullptr, 0, -1);
}

void outputs(void* workRecord, const double* const* u, double* const* y, const double*, const double* const* a) {
    WorkRecord* r = recordOf<WorkRecord>(workRecord);
    model::modelOutputs(&r->instance, *u[0], *u[1], *u[2], u[3], *u[4], y[0], &r->rtb, &r->rtdw, *a[kSpeedGain],
                        *a[kCurrentGain], *a[kCouplingFactorB], *a[kSpeedIntegralTime], *a[kCurrentIntegralTime],
                        *a[kSpeedScaleDenominator], *a[kSpeedScaleNumerator], *a[kOutputLimitBase]);
}

void parameterSetup(void* workRecord, const double* const* a) {
    model::modelParameterSetup(&recordOf<WorkRecord>(workRecord)->rtb, *a[kCouplingFactorA], *a[kCurrentLimitBase],
                               *a[kOutputLimitBase]);
}

constexpr double kSampleTimes[] = {1e-5, 1e-4, kConstantRate};
constexpr BlockIdentifiers kIdentifiers(model::kModelName, 21, 11, static_cast<int>(model::kDescription.rtdwFields.size()));

}  // namespace

constexpr BlockTable kBlockTable = {
    .description = &model::kDescription,
    .modelName = model::kModelName,
    .pluginName = "Qel_Lib_wexa_velocity_controller_dq_sub_msp",
    .sampleTimes = kSampleTimes,
    .mdlrefDWBytes = model::kMdlrefDWBytes,
    .rtbOffset = offsetof(WorkRecord, rtb),
    .rtdwOffset = offsetof(WorkRecord, rtdw),
    .simStateChecksum = {0xD0143005u, 0x4FEE621Bu, 0x73C5AF38u, 0xF976D4AEu},
    .identifiers = &kIdentifiers,
    .outputOptimOpts = 3,
    .outputReuseSetting = 3,
    .isPlant = false,
    .entry = Lifecycle::entry(initialize, outputs, parameterSetup),
};
static_assert(validBlockTable(kBlockTable));
