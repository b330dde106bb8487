// The description of Qel_Lib_motor_dq_sub: its ports, arguments (named, with unit, meaning, range
// and default), continuous states and record fields. The frame, qelsim, the parameter reference
// and the tests read it.
#pragma once

#include <array>

#include "plants/Qel_Lib_motor_dq_sub.h"
#include "plants/motor_arguments.h"

namespace Qel_Lib_motor_dq_sub {

// The arguments by name, in the order the host delivers them.
namespace arg {
enum Argument : int {
    kSensorSelect,
    kCurrentResolution,
    kAngleResolution,
    kInertia,
    kInductance,
    kResistance,
    kCoulombFriction,
    kViscousFriction,
    kFluxLinkage,
    kPolePairs,
    kSpeedFilterTau,
    kAngleErrorTable,
    kGearLoadTurns,
    kGearEfficiency,
    kGearMotorTurns,
    kEncoderErrorAmplitude,
    kSensorErrorsOn,
    kCount
};
}  // namespace arg

inline constexpr auto kArguments = [] {
    using namespace arg;
    std::array<qeldesc::ArgumentDescription, kCount> a{};
    a[kSensorSelect] = qelmotor::kSensorSelect;
    a[kCurrentResolution] = qelmotor::kCurrentResolution;
    a[kAngleResolution] = qelmotor::kAngleResolution;
    a[kInertia] = qelmotor::kInertia;
    a[kInductance] = {.name = "inductance", .unit = "H", .meaning = "inductance of both the d and the q axis",
                      .range = qeldesc::kPositive, .defaultValue = 0.0012, .readByOutputs = true};
    a[kResistance] = qelmotor::kResistance;
    a[kCoulombFriction] = qelmotor::kCoulombFriction;
    a[kViscousFriction] = qelmotor::kViscousFriction;
    a[kFluxLinkage] = {.name = "fluxLinkage", .unit = "V s/rad", .meaning = "permanent-magnet flux linkage: back-EMF and torque",
                       .range = qeldesc::kNonNegative, .defaultValue = 0.015, .readByOutputs = true};
    a[kPolePairs] = {.name = "polePairs", .unit = "-", .meaning = "pole pairs: electrical per mechanical angle and speed",
                     .range = qeldesc::kPositive, .defaultValue = 4.0, .readByOutputs = true};
    a[kSpeedFilterTau] = qelmotor::kSpeedFilterTau;
    a[kAngleErrorTable] = qelmotor::kAngleErrorTable;
    a[kGearLoadTurns] = qelmotor::kGearLoadTurns;
    a[kGearEfficiency] = qelmotor::kGearEfficiency;
    a[kGearMotorTurns] = qelmotor::kGearMotorTurns;
    a[kEncoderErrorAmplitude] = qelmotor::kEncoderErrorAmplitude;
    a[kSensorErrorsOn] = qelmotor::kSensorErrorsOn;
    return a;
}();

inline constexpr qeldesc::PortDescription kInputs[] = {
    {"phaseVoltage", 3, 0.0, "V", "phase voltages a, b, c"},
    qelmotor::kLoadTorque,
};
inline constexpr qeldesc::PortDescription kOutputs[] = {
    qelmotor::kMeasuredAngle,
    qelmotor::kMeasuredSpeed,
    {"measuredCurrent", 3, 1e-4, "A", "phase currents a, b, c, sampled and quantised"},
    qelmotor::kShaftTorque,
    {"electricalAngle", 1, 0.0, "rad", "electrical rotor angle wrapped into [0, 2 pi)"},
};
inline constexpr std::string_view kStateNames[] = {"thetaM", "iq", "id", "omegaM"};
inline constexpr qeldesc::FieldDescription kRtbFields[] = {
    QEL_RECORD_FIELD(Rtb, enc2Angle),        QEL_RECORD_FIELD(Rtb, enc3Angle),
    QEL_RECORD_FIELD(Rtb, omegaMSignal),     QEL_RECORD_FIELD(Rtb, idDot),
    QEL_RECORD_FIELD(Rtb, iqDot),            QEL_RECORD_FIELD(Rtb, omegaMDot),
    QEL_RECORD_FIELD(Rtb, enc3SpeedFiltDot), QEL_RECORD_FIELD(Rtb, obsError),
    QEL_RECORD_FIELD(Rtb, obsSpeed),         QEL_RECORD_FIELD(Rtb, obsSpeedFiltDot),
    QEL_RECORD_FIELD(Rtb, enc2SpeedFiltDot),
};
inline constexpr qeldesc::FieldDescription kRtdwFields[] = {
    QEL_RECORD_FIELD(Rtdw, obsAngle),      QEL_RECORD_FIELD(Rtdw, obsSpeedFilt),   QEL_RECORD_FIELD(Rtdw, enc2SpeedFilt),
    QEL_RECORD_FIELD(Rtdw, enc3SpeedFilt), QEL_RECORD_FIELD(Rtdw, enc3PrevAngle),  QEL_RECORD_FIELD(Rtdw, obsSpeedInt),
    QEL_RECORD_FIELD(Rtdw, enc2PrevAngle), QEL_RECORD_FIELD(Rtdw, enc2AngleHold),  QEL_RECORD_FIELD(Rtdw, enc3AngleHold),
    QEL_RECORD_FIELD(Rtdw, sens1AngleHold), QEL_RECORD_FIELD(Rtdw, iaHold),        QEL_RECORD_FIELD(Rtdw, ibHold),
    QEL_RECORD_FIELD(Rtdw, icHold),
};
inline constexpr std::string_view kBehaviour[] = {
    "A three-phase permanent-magnet motor in the rotor (dq) frame with one inductance for both axes. The phase "
    "voltages go through an amplitude-invariant Clarke transform and a Park rotation by the electrical angle "
    "thetaM x polePairs; the solver integrates the angle, the q and d currents and the speed.",
    "The torque is iq x fluxLinkage x polePairs, without the factor 3/2 of the amplitude-invariant dq form of a "
    "three-phase machine: the torque per ampere of q current is fluxLinkage x polePairs.",
    "The cross-coupling terms of the current equations carry the factor 1/(2 pi): id x inductance x omegaE / (2 pi) "
    "and iq x inductance x omegaE / (2 pi); the back-EMF term fluxLinkage x omegaE carries none.",
    qelmotor::kFrictionBehaviour,
    qelmotor::kGearBehaviour,
    qelmotor::kSensingBehaviour,
    qelmotor::kTableBehaviour,
    "shaftTorque and electricalAngle change at every call; the measured outputs change only at sensor ticks and "
    "hold their value in between.",
};

inline constexpr qeldesc::BlockDescription kDescription = {
    .modelName = kModelName,
    .summary = "permanent-magnet synchronous motor in the dq frame with gear, load and measurement chain",
    .behaviour = kBehaviour,
    .inputs = kInputs,
    .outputs = kOutputs,
    .arguments = kArguments,
    .stateNames = kStateNames,
    .rtbFields = kRtbFields,
    .rtdwFields = kRtdwFields,
    .rtbBytes = sizeof(Rtb),
    .rtdwBytes = sizeof(Rtdw),
};
static_assert(qeldesc::wellFormedDescription(kDescription));
static_assert(std::size(kStateNames) == kNumContinuousStates);

}  // namespace Qel_Lib_motor_dq_sub
