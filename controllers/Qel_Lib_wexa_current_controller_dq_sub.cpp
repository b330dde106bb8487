#include "controllers/Qel_Lib_wexa_current_controller_dq_sub.h"

#include <cstring>

#include "controllers/dq_output_stage.h"
#include "controllers/pi_loop.h"
#include "drivemath/drive_maths.h"

namespace Qel_Lib_wexa_current_controller_dq_sub {

namespace {

// Applied on top of the transform's own coefficients, so the measured components carry 2/3.
constexpr double kPhaseCurrentGain = 0.6666666666666666;
constexpr double kIntegratorGain = 1e-4;   // the period of the computing rate
constexpr double kIntegratorInitialCondition = 0.0;
constexpr double kReferenceLimitFactor = 3.0;
constexpr double kCouplingSetupFactor = qelmath::kRadiansToRevolutions;   // 1/(2π)
constexpr double kOutputLimitFactor = 0.95;
constexpr double kOutputGain = 1.35;

const MapStateInfo kMapStates[] = {
    {false, offsetof(Rtdw, integratorStateQ), 0, 0, -1, 0},
    {false, offsetof(Rtdw, integratorStateD), 0, 0, -1, 0},
};
const MapSampleTimeInfo kMapSampleTimes[] = {{1e-4, 0}};
const uint8_t kSystemTaskRates[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const ModelMapDescription kMapDescription = {kMapStates, kMapSampleTimes, 1, false, kSystemTaskRates,
                                             {0xD8030978, 0xA7AECE6F, 0xD74BD263, 0x9C409DC2}};

}  // namespace

void modelInitialize(SimStruct* hostLink, int32_t g0, int32_t g1, Instance* instance, Rtb* rtb, Rtdw* rtdw,
                     void* context, int32_t contextTid, const void*, const char*, int32_t, int32_t) {
    beginModelInstance(instance, hostLink, {g0, g1}, kModelName);
    // Whole records, padding included: they are saved byte for byte in the simulation state.
    std::memset(static_cast<void*>(rtb), 0, sizeof *rtb);
    std::memset(static_cast<void*>(rtdw), 0, sizeof *rtdw);
    static ModelMap map(kMapDescription);
    map.fill(mapViewOf(instance), rtdw, nullptr, context, contextTid);
}

void modelSystemInitialize(Rtdw* rtdw) {
    rtdw->integratorStateQ = kIntegratorInitialCondition;
    rtdw->integratorStateD = kIntegratorInitialCondition;
}

void modelSystemReset(Rtdw* rtdw) { modelSystemInitialize(rtdw); }

void modelOutputs(double qCurrentReference, double speedInput, const double* phaseCurrents, double electricalAngle,
                  double* phaseOutputs, Rtb* rtb, Rtdw* rtdw, double proportionalGain, double couplingFactorB,
                  double integralTime, double couplingDivisor, double couplingFactorC, double phaseLimit) {
    const double qReference =
        limitToRange(qCurrentReference, rtb->referenceUpperLimit, rtb->referenceLowerLimit);

    const double scaledA = phaseCurrents[0] * kPhaseCurrentGain;
    const double scaledB = phaseCurrents[1] * kPhaseCurrentGain;
    const double scaledC = phaseCurrents[2] * kPhaseCurrentGain;
    const double alpha = qelmath::clarkeAlpha(scaledA, scaledB, scaledC);
    const double beta = qelmath::clarkeBeta(scaledB, scaledC);

    const double decoupling = speedInput * qelmath::kRpmToRevPerSecond * couplingFactorC / couplingDivisor *
                              qelmath::kRpmToRadPerSecond * couplingFactorB * qReference * rtb->couplingFactorScaled;
    double clampedPhase[3];
    qeldq::dqCurrentStage(qReference, alpha, beta, electricalAngle, decoupling, integralTime, proportionalGain,
                          phaseLimit, clampedPhase, rtb, rtdw);
    for (int k = 0; k < 3; ++k) phaseOutputs[k] = kOutputGain * clampedPhase[k];
}

void modelParameterSetup(Rtb* rtb, double couplingFactorA, double referenceLimitBase, double phaseLimit) {
    rtb->referenceUpperLimit = kReferenceLimitFactor * referenceLimitBase;
    rtb->referenceLowerLimit = -referenceLimitBase * kReferenceLimitFactor;
    rtb->couplingFactorScaled = kCouplingSetupFactor * couplingFactorA;
    rtb->outputLimitQ = kOutputLimitFactor * phaseLimit;
    rtb->outputLimitD = kOutputLimitFactor * phaseLimit;
}

void modelUpdate(Rtb* rtb, Rtdw* rtdw) {
    rtdw->integratorStateQ = rtb->integratorInputQ * kIntegratorGain + rtdw->integratorStateQ;
    rtdw->integratorStateD = rtb->integratorInputD * kIntegratorGain + rtdw->integratorStateD;
}

void modelTerminate(Instance* instance) { endModelInstance(instance, kModelName); }

}  // namespace Qel_Lib_wexa_current_controller_dq_sub
