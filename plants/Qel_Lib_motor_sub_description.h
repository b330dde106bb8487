// The description of Qel_Lib_motor_sub: its ports, arguments (named, with unit, meaning, range and
// default), continuous states and record fields. The frame, qelsim, the parameter reference and
// the tests read it.
#pragma once

#include <array>

#include "plants/Qel_Lib_motor_sub.h"
#include "plants/motor_arguments.h"

namespace Qel_Lib_motor_sub {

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
    kMotorConstant,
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

// A DC servo of the dq motor's size: 0.05 N m/A with 0.5 ohm and 0.5 mH.
inline constexpr auto kArguments = [] {
    using namespace arg;
    std::array<qeldesc::ArgumentDescription, kCount> a{};
    a[kSensorSelect] = qelmotor::kSensorSelect;
    a[kCurrentResolution] = qelmotor::kCurrentResolution;
    a[kAngleResolution] = qelmotor::kAngleResolution;
    a[kInertia] = qelmotor::kInertia;
    a[kInductance] = {.name = "inductance", .unit = "H", .meaning = "winding inductance",
                      .range = qeldesc::kPositive, .defaultValue = 0.0005, .readByOutputs = true};
    a[kResistance] = qelmotor::kResistance;
    a[kResistance].defaultValue = 0.5;
    a[kCoulombFriction] = qelmotor::kCoulombFriction;
    a[kViscousFriction] = qelmotor::kViscousFriction;
    a[kMotorConstant] = {.name = "motorConstant", .unit = "N m/A", .meaning = "torque per ampere, equal to the back-EMF per rad/s",
                         .range = qeldesc::kNonNegative, .defaultValue = 0.05, .readByOutputs = true};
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
    {"armatureVoltage", 1, 0.0, "V", "winding voltage"},
    qelmotor::kLoadTorque,
};
inline constexpr qeldesc::PortDescription kOutputs[] = {
    qelmotor::kMeasuredAngle,
    qelmotor::kMeasuredSpeed,
    {"measuredCurrent", 1, 1e-4, "A", "winding current, sampled and quantised"},
    qelmotor::kShaftTorque,
};
inline constexpr std::string_view kStateNames[] = {"thetaM", "iArm", "omegaM"};
inline constexpr qeldesc::FieldDescription kRtbFields[] = {
    QEL_RECORD_FIELD(Rtb, enc2Angle),        QEL_RECORD_FIELD(Rtb, enc3Angle),
    QEL_RECORD_FIELD(Rtb, omegaMSignal),     QEL_RECORD_FIELD(Rtb, iArmDot),
    QEL_RECORD_FIELD(Rtb, omegaMDot),        QEL_RECORD_FIELD(Rtb, enc3SpeedFiltDot),
    QEL_RECORD_FIELD(Rtb, obsError),         QEL_RECORD_FIELD(Rtb, obsSpeed),
    QEL_RECORD_FIELD(Rtb, obsSpeedFiltDot),  QEL_RECORD_FIELD(Rtb, enc2SpeedFiltDot),
};
inline constexpr qeldesc::FieldDescription kRtdwFields[] = {
    QEL_RECORD_FIELD(Rtdw, obsAngle),      QEL_RECORD_FIELD(Rtdw, obsSpeedFilt),   QEL_RECORD_FIELD(Rtdw, enc2SpeedFilt),
    QEL_RECORD_FIELD(Rtdw, enc3SpeedFilt), QEL_RECORD_FIELD(Rtdw, enc3PrevAngle),  QEL_RECORD_FIELD(Rtdw, obsSpeedInt),
    QEL_RECORD_FIELD(Rtdw, enc2PrevAngle), QEL_RECORD_FIELD(Rtdw, enc2AngleHold),  QEL_RECORD_FIELD(Rtdw, enc3AngleHold),
    QEL_RECORD_FIELD(Rtdw, sens1AngleHold), QEL_RECORD_FIELD(Rtdw, iHold),
};
inline constexpr std::string_view kBehaviour[] = {
    "A motor with one winding (a DC-type machine): motorConstant is both the torque per ampere and the back-EMF "
    "per rad/s. The winding current obeys inductance x diArm/dt = armatureVoltage - omegaM x motorConstant - "
    "iArm x resistance; the solver integrates the angle, the current and the speed.",
    "With a constant voltage V, no load and no friction the motor settles at V / motorConstant rad/s with zero current.",
    qelmotor::kFrictionBehaviour,
    qelmotor::kGearBehaviour,
    qelmotor::kSensingBehaviour,
    qelmotor::kTableBehaviour,
    "shaftTorque changes at every call; the measured outputs change only at sensor ticks and hold their value in "
    "between.",
};

inline constexpr qeldesc::BlockDescription kDescription = {
    .modelName = kModelName,
    .summary = "single-winding motor with gear, load and measurement chain",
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

}  // namespace Qel_Lib_motor_sub
