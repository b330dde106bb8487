// The drive around the controllers, as built-in kinds: a textbook permanent-magnet machine in the
// dq frame (pmsm), a three-phase two-level inverter, averaged or with a triangular carrier
// (inverter), and an incremental encoder (encoder). Their rows in the table of kinds are in
// builtin_blocks.cpp; their parameters, ports and states are here, their devices in
// drive_blocks.cpp. docs/drive-models.md gives the equations.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "host/engine/builtin_blocks.h"

namespace qelengine::drive {

// Used as a bound that no finite value reaches.
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();
// With lowOpen the bound 0 itself is outside the range. An ld of 0.0012 passes and an ld of 0 does
// not, so inductances, inertia, gear ratio, DC voltage and carrier frequency must all exceed zero.
inline constexpr BuiltinRange kPositive{.low = 0.0, .lowOpen = true};
// Closed at 0, so a resistance, friction, dead time or on-state drop of exactly 0 is accepted.
inline constexpr BuiltinRange kNonNegative{.low = 0.0};

// ---- pmsm
inline constexpr BuiltinParameter kPmsmParameters[] = {
    {.name = "resistance", .fallback = 0.4, .unit = "ohm", .range = kNonNegative, .meaning = "stator resistance of a phase"},
    {.name = "ld", .fallback = 0.0012, .unit = "H", .range = kPositive, .meaning = "d-axis inductance"},
    {.name = "lq", .fallback = 0.0012, .unit = "H", .range = kPositive, .meaning = "q-axis inductance"},
    {.name = "fluxLinkage", .fallback = 0.015, .unit = "V s/rad", .range = kNonNegative,
     .meaning = "magnet flux linkage (peak of a phase's flux)"},
    {.name = "polePairs", .fallback = 4.0, .unit = "-", .range = {.low = 1.0, .whole = true}, .meaning = "pole pairs"},
    {.name = "inertia", .fallback = 2e-4, .unit = "kg m^2", .range = kPositive,
     .meaning = "inertia at the motor shaft, load included"},
    {.name = "viscousFriction", .fallback = 1e-5, .unit = "N m s/rad", .range = kNonNegative,
     .meaning = "viscous friction at the motor shaft"},
    {.name = "coulombFriction", .fallback = 0.005, .unit = "N m", .range = kNonNegative,
     .meaning = "Coulomb friction at the motor shaft (0 at standstill)"},
    {.name = "gearRatio", .fallback = 1.0, .unit = "-", .range = kPositive,
     .meaning = "motor turns per load turn of an ideal gear; angle, speed and load torque are on its load side"},
};
// The ports are ordered by position: voltages is port 0 with three values, and loadTorque is port
// 1.
inline constexpr BuiltinInput kPmsmInputs[] = {
    {.name = "voltages", .width = 3, .unit = "V", .meaning = "phase voltages va, vb, vc"},
    {.name = "loadTorque", .width = 1, .unit = "N m", .meaning = "load torque at the load side of the gear"},
};
// Each enumerator is the index of its row in kPmsmOutputs, from kCurrents = 0 to kEnergy = 7.
// Reordering either one without the other sends each name to the wrong port.
enum PmsmOutput : int { kCurrents, kElectricalAngle, kAngle, kSpeed, kTorque, kCurrentsDq, kPower, kEnergy };
// The widths add up to 21 values: 3 + 1 + 1 + 1 + 1 + 2 + 6 + 6. The six power terms line up with
// the six energy terms, so the first four energies are the time integrals of the first four
// powers.
inline constexpr BuiltinOutput kPmsmOutputs[] = {
    {.name = "currents", .width = 3, .unit = "A", .meaning = "phase currents ia, ib, ic"},
    {.name = "electricalAngle", .width = 1, .unit = "rad", .meaning = "electrical rotor angle, wrapped into [0, 2 pi)"},
    {.name = "angle", .width = 1, .unit = "deg", .meaning = "rotor angle at the load side of the gear, not wrapped"},
    {.name = "speed", .width = 1, .unit = "rpm", .meaning = "speed at the load side of the gear"},
    {.name = "torque", .width = 1, .unit = "N m", .meaning = "electromagnetic torque at the motor shaft"},
    {.name = "dq", .width = 2, .unit = "A", .meaning = "d- and q-axis currents"},
    {.name = "power", .width = 6, .unit = "W",
     .meaning = "electrical input, copper loss, friction loss, load, rate of magnetic and of kinetic energy"},
    {.name = "energy", .width = 6, .unit = "J",
     .meaning = "integrals of input, copper loss, friction loss and load power since the start; stored magnetic and "
                "kinetic energy"},
};
// There are eight continuous states. The first four are the two currents, speed and angle. The
// last four are running integrals that feed the first four entries of the energy output.
inline constexpr std::string_view kPmsmStates[] = {"id",          "iq",           "omegaM",         "thetaM",
                                                   "inputEnergy", "copperEnergy", "frictionEnergy", "loadEnergy"};

// ---- inverter
inline constexpr std::array<std::string_view, 2> kInverterModes = {"averaged", "switched"};
// The choice dcVoltageSource decides whether the link voltage comes from the dcVoltage parameter
// or from input port 2.
inline constexpr std::array<std::string_view, 2> kDcVoltageSources = {"parameter", "input"};
// Two rules here depend on the step size. At the default 10 kHz the carrier period is 100 µs, so
// kMinStepsPerCarrierPeriod = 4 allows a step of at most 25 µs. The dead time must then stay below
// 50 µs.
inline constexpr BuiltinParameter kInverterParameters[] = {
    {.name = "mode", .type = ParameterType::choice, .choices = kInverterModes, .unit = "-",
     .meaning = "\"averaged\": the limited reference over a carrier period; \"switched\": the legs switched by the carrier"},
    {.name = "dcVoltage", .fallback = 48.0, .unit = "V", .range = kPositive, .meaning = "DC-link voltage"},
    {.name = "dcVoltageSource", .type = ParameterType::choice, .choices = kDcVoltageSources, .unit = "-",
     .meaning = "\"input\": the DC-link voltage comes from input dcVoltage instead of the parameter"},
    {.name = "carrierFrequency", .fallback = 10000.0, .unit = "Hz", .range = kPositive,
     .meaning = "frequency of the triangular carrier; its period must span at least 4 steps"},
    {.name = "deadTime", .fallback = 0.0, .unit = "s", .range = kNonNegative,
     .meaning = "both switches of a leg off after each commanded edge; shorter than half a carrier period"},
    {.name = "onStateDrop", .fallback = 0.0, .unit = "V", .range = kNonNegative,
     .meaning = "voltage across a conducting switch or diode"},
};
// The dcVoltage port always exists, so the input count and widths stay the same whichever source
// is chosen. Its value is read only with the source "input".
inline constexpr BuiltinInput kInverterInputs[] = {
    {.name = "references", .width = 3, .unit = "V", .meaning = "phase voltage references (a controller's outputs)"},
    {.name = "currents", .width = 3, .unit = "A", .meaning = "phase currents out of the legs"},
    {.name = "dcVoltage", .width = 1, .unit = "V", .meaning = "DC-link voltage (only with dcVoltageSource \"input\")"},
};
// Each enumerator indexes a row of kInverterOutputs: kVoltages = 0, kDcCurrent = 1, kLegStates =
// 2.
enum InverterOutput : int { kVoltages, kDcCurrent, kLegStates };
// A leg state takes one of three values in switched mode: 1 when the upper switch conducts, 0 when
// the lower one does, and 0.5 when neither does, as in a dead time. In averaged mode it is a share
// of the carrier period, anywhere from 0 to 1.
inline constexpr BuiltinOutput kInverterOutputs[] = {
    {.name = "voltages", .width = 3, .unit = "V", .meaning = "phase voltages applied (to the machine's star point)"},
    {.name = "dcCurrent", .width = 1, .unit = "A", .meaning = "current drawn from the DC link"},
    {.name = "legStates", .width = 3, .unit = "-",
     .meaning = "1: upper switch or diode conducts, 0: lower, 0.5: neither; averaged: the share of the period"},
};
// The carrier period must span this many steps: fewer, and a step holds several switching
// instants of a leg, each a span of its own.
inline constexpr double kMinStepsPerCarrierPeriod = 4.0;

// ---- encoder
inline constexpr BuiltinParameter kEncoderParameters[] = {
    {.name = "lines", .fallback = 16384.0, .unit = "1/rev", .range = {.low = 1.0, .whole = true},
     .meaning = "lines per revolution; four counts a line (quadrature)"},
    {.name = "samplePeriod", .fallback = 1e-4, .unit = "s", .range = kPositive,
     .meaning = "time between samples; a whole number of steps"},
    {.name = "window", .fallback = 1.0, .unit = "samples", .range = {.low = 1.0, .high = 1000.0, .whole = true},
     .meaning = "the speed is the angle difference over this many samples"},
};
// The angle is in degrees, the same unit as the pmsm's angle output, so that output can be wired
// here without any conversion.
inline constexpr BuiltinInput kEncoderInputs[] = {
    {.name = "angle", .width = 1, .unit = "deg", .meaning = "shaft angle (a pmsm's angle)"},
};
// With quadrature counting the default 16384 lines give 65536 counts per revolution, which is 360
// / 65536 ≈ 0.00549 degrees per count. By the stated meaning, one count over a single 1e-4 s
// sample corresponds to about 9.16 rpm.
inline constexpr BuiltinOutput kEncoderOutputs[] = {
    {.name = "angle", .width = 1, .unit = "deg", .meaning = "counted angle: whole counts, rounded down"},
    {.name = "speed", .width = 1, .unit = "rpm", .meaning = "counted angle difference over the window, per time"},
};

// Each kind has one factory that builds its device from a BuiltinConfig.
std::unique_ptr<BuiltinDevice> makePmsm(const BuiltinConfig& config);
std::unique_ptr<BuiltinDevice> makeInverter(const BuiltinConfig& config);
std::unique_ptr<BuiltinDevice> makeEncoder(const BuiltinConfig& config);
// Only the inverter and the encoder take the step size, and only their parameters state rules in
// steps: a carrier period of at least four steps, and a sample period that is a whole number of
// steps.
BuiltinProblem inverterProblem(const BuiltinConfig& config, double stepSize);
BuiltinProblem encoderProblem(const BuiltinConfig& config, double stepSize);

}  // namespace qelengine::drive
