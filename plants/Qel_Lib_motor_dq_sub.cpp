/*
 * Simulates a motor in the rotating dq frame with four continuous states (mechanical angle, q and
 * d current, mechanical speed) and a sampled sensing chain. modelOutputs turns the phase voltages
 * into dq voltages at the present electrical angle, computes the current and speed derivatives and
 * leaves them in rtb, then writes shaft torque and the wrapped electrical angle. modelDerivatives
 * only copies those rtb values into dX, so modelOutputs must run first at each point the solver
 * evaluates. On sensor ticks, modelOutputs also produces measured angle, speed and quantised phase
 * currents, and modelUpdate advances the sensing state. Initialize and reset both start every
 * state at zero.
 */
#include "plants/Qel_Lib_motor_dq_sub.h"

#include <cstring>
#include <iterator>

#include "plants/gear_mechanics.h"
#include "plants/measurement_chain.h"
#include "drivemath/drive_maths.h"
#include "hostapi/host_math.h"

namespace Qel_Lib_motor_dq_sub {

namespace {

// The cross-coupling terms carry 1/(2π); the back-EMF term does not.
constexpr double kCrossCoupling = qelmath::kRadiansToRevolutions;
// The electrical-angle output is thetaE reduced modulo this 2π.
constexpr double kElectricalWrap = qelmath::kTwoPi;

// Indices into the continuous-state vectors x and dX; kMapStates refers to states by these same
// numbers.
enum State { kThetaM = 0, kIq = 1, kId = 2, kOmegaM = 3 };

// Rows marked true name a continuous state by its index; rows marked false name an Rtdw field by
// byte offset, so reordering Rtdw stays consistent here.
constexpr MapStateInfo kMapStates[] = {
    {true, kThetaM, 0, 0, -1, 0},
    {true, kOmegaM, 0, 0, -1, 0},
    {false, offsetof(Rtdw, enc3PrevAngle), 0, 1, -1, 0},
    {false, offsetof(Rtdw, obsSpeedInt), 0, 1, -1, 0},
    {false, offsetof(Rtdw, obsAngle), 0, 1, -1, 0},
    {false, offsetof(Rtdw, enc2PrevAngle), 0, 1, -1, 0},
    {true, kId, 0, 0, -1, 0},
    {true, kIq, 0, 0, -1, 0},
    {false, offsetof(Rtdw, enc3SpeedFilt), 0, 1, -1, 0},
    {false, offsetof(Rtdw, obsSpeedFilt), 0, 1, -1, 0},
    {false, offsetof(Rtdw, enc2SpeedFilt), 0, 1, -1, 0},
};
// Adding or removing a map row must change this count too.
static_assert(std::size(kMapStates) == 11);
// A continuous rate plus a 1e-4 s discrete rate.
constexpr MapSampleTimeInfo kMapSampleTimes[] = {{0.0, 0}, {1e-4, 2}};
constexpr uint8_t kSystemTaskRates[] = {0, 0, 0, 0};
const ModelMapDescription kMapDescription = {
    kMapStates, kMapSampleTimes, 1, false, kSystemTaskRates, {0x0CF495C6, 0x254FAB05, 0x5D3F13D4, 0x805C8460}};

// Shared by system initialize and reset, so both put the rotor at rest with zero current.
void setInitialConditions(Rtdw* rtdw, double* x) {
    x[kThetaM] = 0.0;
    x[kIq] = 0.0;
    x[kId] = 0.0;
    x[kOmegaM] = 0.0;
    qelsensing::sensingInitialConditions(rtdw);
}

}  // namespace

void modelInitialize(SimStruct* hostLink, int32_t g0, int32_t g1, int32_t g2, int32_t g3, Instance* instance, Rtb* rtb,
                     Rtdw* rtdw, double* x, void* context, int32_t contextTid, const void*, const char*, int32_t,
                     int32_t) {
    beginModelInstance(instance, hostLink, {g0, g1, g2, g3}, kModelName);
    // Block outputs and work memory are zeroed before the map is pointed at them.
    std::memset(static_cast<void*>(rtb), 0, sizeof *rtb);
    std::memset(static_cast<void*>(rtdw), 0, sizeof *rtdw);
    // Built once from the constant description and shared by every instance; fill binds it to this
    // instance's rtdw and x.
    static ModelMap map(kMapDescription);
    map.fill(mapViewOf(instance), rtdw, x, context, contextTid);
}

void modelSystemInitialize(Rtdw* rtdw, double* x) { setInitialConditions(rtdw, x); }

void modelSystemReset(Rtdw* rtdw, double* x) { setInitialConditions(rtdw, x); }

void modelOutputs(Instance* instance, const double* phaseVoltage, double loadTorque, double* measuredAngle,
                  double* measuredSpeed, double* measuredCurrent, double* shaftTorque, double* electricalAngle, Rtb* rtb,
                  Rtdw* rtdw, const double* x, double sensorSelect, double currentResolution, double angleResolution,
                  double inertia, double inductance, double resistance, double coulombFriction,
                  double viscousFriction, double fluxLinkage, double polePairs, double speedFilterTau,
                  const double* angleErrorTable, double gearLoadTurns, double gearEfficiency, double gearMotorTurns,
                  double encoderErrorAmplitude, double sensorErrorsOn) {
    const double thetaM = x[kThetaM];
    const double iq = x[kIq];
    const double id = x[kId];

    // Example: thetaM = 0.5 rad with polePairs = 4 gives thetaE = 2 rad.
    const double thetaE = thetaM * polePairs;
    const double cosThetaE = muDoubleScalarCos(thetaE);
    const double sinThetaE = muDoubleScalarSin(thetaE);
    const qelmath::Dq v = qelmath::clarkePark(phaseVoltage, sinThetaE, cosThetaE);

    const double electromagneticTorque = iq * fluxLinkage * polePairs;
    // Kept in rtb because modelDerivatives reports it as the angle's derivative.
    rtb->omegaMSignal = x[kOmegaM];
    const double omegaE = rtb->omegaMSignal * polePairs;
    // Both current derivatives divide by inductance, so a zero inductance yields infinite or NaN
    // derivatives.
    rtb->idDot = (v.d + iq * inductance * kCrossCoupling * omegaE - id * resistance) / inductance;
    rtb->iqDot = (v.q - (id * inductance * kCrossCoupling + fluxLinkage) * omegaE - iq * resistance) / inductance;
    *shaftTorque = qelmechanics::shaftTorque(electromagneticTorque, gearLoadTurns, gearEfficiency, gearMotorTurns);

    const qelmath::AlphaBeta current = qelmath::inversePark(id, iq, sinThetaE, cosThetaE);

    rtb->omegaMDot =
        qelmechanics::rotorAcceleration(electromagneticTorque, rtb->omegaMSignal, loadTorque, gearLoadTurns,
                                        gearEfficiency, gearMotorTurns, coulombFriction, viscousFriction, inertia);

    *electricalAngle = muDoubleScalarMod(thetaE, kElectricalWrap);

    double phaseCurrent[3];
    qelmath::inverseClarke(current, phaseCurrent);

    // Everything above runs on every call; the measured outputs are written only when the sensor
    // rate is due.
    if (!rateIsDue(instance, qelsensing::kSensorTickRate)) return;
    const qelsensing::SensingParameters sensing = {
        sensorSelect,    currentResolution, angleResolution,       speedFilterTau, angleErrorTable,
        gearLoadTurns,   gearMotorTurns,    encoderErrorAmplitude, sensorErrorsOn};
    qelsensing::sensingStep(thetaM, sensing, rtb, rtdw, measuredAngle, measuredSpeed);
    // Phase currents are held in rtdw, and the outputs are those values quantised to
    // currentResolution.
    rtdw->iaHold = phaseCurrent[0];
    rtdw->ibHold = phaseCurrent[1];
    rtdw->icHold = phaseCurrent[2];
    measuredCurrent[0] = qelsensing::quantise(rtdw->iaHold, currentResolution);
    measuredCurrent[1] = qelsensing::quantise(rtdw->ibHold, currentResolution);
    measuredCurrent[2] = qelsensing::quantise(rtdw->icHold, currentResolution);
}

void modelParameterSetup() {}

void modelUpdate(Instance* instance, Rtb* rtb, Rtdw* rtdw) {
    // Uses the same rate check as the sensing step in modelOutputs, so sensing state advances only
    // on ticks that produced measurements.
    if (!rateIsDue(instance, qelsensing::kSensorTickRate)) return;
    qelsensing::sensingUpdate(rtb, rtdw);
}

void modelDerivatives(const Rtb* rtb, double* dX) {
    // Order follows the State enum, matching the x layout.
    dX[kThetaM] = rtb->omegaMSignal;
    dX[kIq] = rtb->iqDot;
    dX[kId] = rtb->idDot;
    dX[kOmegaM] = rtb->omegaMDot;
}

void modelTerminate(Instance* instance) { endModelInstance(instance, kModelName); }

}  // namespace Qel_Lib_motor_dq_sub
