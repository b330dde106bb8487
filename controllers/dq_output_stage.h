// The current stage of the dq controllers, from the measured alpha and beta currents to three
// clamped phase values: the Park rotation, the q and d PI loops, the decoupling of the d voltage,
// the rotation back to the stator frame and onto three phases (drivemath/drive_maths.h), min-max
// centring and the per-phase clamp. Each model keeps what it does differently: the scaling of the
// currents before the transform, how the q target and the decoupling term are formed, and the
// output gain.
#pragma once

#include "controllers/pi_loop.h"
#include "drivemath/drive_maths.h"
#include "hostapi/host_math.h"

namespace qeldq {

inline constexpr double kDReference = 0.0;
inline constexpr double kCentringBase = 0.0;
inline constexpr double kCentringFactor = 0.5;

// Zero-sequence injection: shifts the three values so that the largest and the smallest lie
// symmetric about zero. How a NaN value shifts the others depends on the host's min and max.
inline void centreMinMax(double phase[3]) {
    const double lowest = muDoubleScalarMin(muDoubleScalarMin(phase[0], phase[1]), phase[2]);
    const double highest = muDoubleScalarMax(muDoubleScalarMax(phase[0], phase[1]), phase[2]);
    const double offset = (kCentringBase - (highest - lowest)) * kCentringFactor;
    for (int k = 0; k < 3; ++k) phase[k] = phase[k] - lowest + offset;
}

// Strict comparisons: a value equal to the limit, or NaN, passes unchanged.
inline double clampSymmetric(double value, double limit) {
    if (value > limit) return limit;
    if (-limit > value) return -limit;
    return value;
}

// qTarget is what the measured q current is compared with (reference and any feed-forward,
// already summed); decoupling is subtracted from the d loop's output. Writes the loops' integrator
// inputs to rtb and the centred phase values clamped to +-phaseLimit to clampedPhase; returns the
// q loop, whose saturation some models feed back.
template <class Rtb, class Rtdw>
SaturatedPi dqCurrentStage(double qTarget, double alpha, double beta, double electricalAngle, double decoupling,
                           double integralTime, double gain, double phaseLimit, double clampedPhase[3], Rtb* rtb,
                           Rtdw* rtdw) {
    const double sine = muDoubleScalarSin(electricalAngle);
    const double cosine = muDoubleScalarCos(electricalAngle);

    const double qError = qTarget - qelmath::parkQ(alpha, beta, sine, cosine);
    const SaturatedPi q = saturatedPiStep(rtdw->integratorStateQ, integralTime, qError, gain, rtb->outputLimitQ);
    rtb->integratorInputQ = q.integratorInput;

    const double dError = kDReference - qelmath::parkD(alpha, beta, sine, cosine);
    const SaturatedPi d = saturatedPiStep(rtdw->integratorStateD, integralTime, dError, gain, rtb->outputLimitD);
    rtb->integratorInputD = d.integratorInput;

    double phase[3];
    qelmath::inverseClarke(qelmath::inversePark(d.output - decoupling, q.output, sine, cosine), phase);
    centreMinMax(phase);
    for (int k = 0; k < 3; ++k) clampedPhase[k] = clampSymmetric(phase[k], phaseLimit);
    return q;
}

}  // namespace qeldq
