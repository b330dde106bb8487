// The single-winding motor plant's plug-in: its model's description bound to the frame, the rates and
// registration details, and the adapters whose argument lists are the model's own.
#include <cstddef>

#include "plants/Qel_Lib_motor_sub_description.h"
#include "frame/block_table.h"
#include "frame/identifiers.h"
#include "frame/model_adapters.h"

namespace {

namespace model = Qel_Lib_motor_sub;
using namespace model::arg;
using model::WorkRecord;
using qelframe::recordOf;
using Lifecycle = qelframe::Lifecycle<WorkRecord, model::modelSystemInitialize, model::modelSystemReset,
                                      model::modelUpdate, model::modelTerminate>;

void initialize(SimStruct* block, const int32_t* g, void* workRecord, double* x, void* context, int32_t contextTid) {
    WorkRecord* r = recordOf<WorkRecord>(workRecord);
    model::modelInitialize(block, g[0], g[1], g[2], g[3], &r->instance, &r->rtb, &r->rtdw, x, context, contextTid,
                           nullptr, nullptr, 0, -1);
}

void outputs(void* workRecord, const double* const* u, double* const* y, const double* x, const double* const* a) {
    WorkRecord* r = recordOf<WorkRecord>(workRecord);
    model::modelOutputs(&r->instance, *u[0], *u[1], y[0], y[1], y[2], y[3], &r->rtb, &r->rtdw, x, *a[kSensorSelect],
                        *a[kCurrentResolution], *a[kAngleResolution], *a[kInertia], *a[kInductance], *a[kResistance],
                        *a[kCoulombFriction], *a[kViscousFriction], *a[kMotorConstant], *a[kSpeedFilterTau],
                        a[kAngleErrorTable], *a[kGearLoadTurns], *a[kGearEfficiency], *a[kGearMotorTurns],
                        *a[kEncoderErrorAmplitude], *a[kSensorErrorsOn]);
}

void parameterSetup(void*, const double* const*) { model::modelParameterSetup(); }

void derivatives(const void* workRecord, double* dX) {
    model::modelDerivatives(&recordOf<WorkRecord>(workRecord)->rtb, dX);
}

constexpr double kSampleTimes[] = {0.0, 1e-5, 1e-4, kConstantRate};
constexpr BlockIdentifiers kIdentifiers(model::kModelName, 22, 11, static_cast<int>(model::kDescription.rtdwFields.size()));

}  // namespace

constexpr BlockTable kBlockTable = {
    .description = &model::kDescription,
    .modelName = model::kModelName,
    .pluginName = "Qel_Lib_motor_sub_msp",
    .sampleTimes = kSampleTimes,
    .mdlrefDWBytes = model::kMdlrefDWBytes,
    .rtbOffset = offsetof(WorkRecord, rtb),
    .rtdwOffset = offsetof(WorkRecord, rtdw),
    .simStateChecksum = {0x0DA959C2u, 0x9B40EE38u, 0x212A5311u, 0xA15B28CCu},
    .identifiers = &kIdentifiers,
    .outputOptimOpts = 3,
    .outputReuseSetting = 3,
    .isPlant = true,
    .entry = Lifecycle::entry(initialize, outputs, parameterSetup, derivatives),
};
static_assert(validBlockTable(kBlockTable));
