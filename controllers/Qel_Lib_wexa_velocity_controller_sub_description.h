// The description of Qel_Lib_wexa_velocity_controller_sub: its ports, arguments (named, with unit,
// meaning, range and default) and record fields. The frame, qelsim, the parameter reference
// and the tests read it.
#pragma once

#include <array>

#include "controllers/cascade_fields.h"
#include "controllers/controller_arguments.h"
#include "controllers/Qel_Lib_wexa_velocity_controller_sub.h"

namespace Qel_Lib_wexa_velocity_controller_sub {

// The arguments by name, in the order the host delivers them.
namespace arg {
enum Argument : int {
    kSpeedGain,
    kCurrentGain,
    kSpeedIntegralTime,
    kCurrentIntegralTime,
    kSpeedScaleDenominator,
    kSpeedScaleNumerator,
    kCurrentLimitBase,
    kOutputLimitBase,
    kCount
};
}  // namespace arg

inline constexpr auto kArguments = [] {
    using namespace arg;
    std::array<qeldesc::ArgumentDescription, kCount> a{};
    a[kSpeedGain] = qelcontroller::kSpeedGain;
    a[kCurrentGain] = qelcontroller::kCurrentGain;
    a[kSpeedIntegralTime] = qelcontroller::kSpeedIntegralTime;
    a[kCurrentIntegralTime] = qelcontroller::kCurrentIntegralTime;
    a[kSpeedScaleDenominator] = qelcontroller::kSpeedScaleDenominator;
    a[kSpeedScaleNumerator] = qelcontroller::kSpeedScaleNumerator;
    a[kCurrentLimitBase] = qelcontroller::kCurrentLimitBase;
    a[kOutputLimitBase] = qelcontroller::kOutputLimitBase;
    return a;
}();

inline constexpr qeldesc::PortDescription kInputs[] = {
    qelcontroller::kSpeedReference,
    qelcontroller::kCurrentFeedForward,
    qelcontroller::kSpeedMeasured,
    qelcontroller::kCurrentMeasured,
};
inline constexpr qeldesc::PortDescription kOutputs[] = {
    qelcontroller::kControllerOutput,
};
inline constexpr std::string_view kBehaviour[] = {
    "Every 1e-4 s: the speed error is speedReference less speedMeasured, both scaled by speedScaleNumerator / speedScaleDenominator (the gear ratio when the speed is measured at the load). The speed PI output, limited to +-3 x currentLimitBase, plus currentFeedForward is the current reference of an inner PI current loop whose output is limited to 0.95 x outputLimitBase and held between steps.",
    "Both integrators are forward Euler with step 1e-4 s and clamping anti-windup; the speed integrator is clamped by the saturation flags of the previous computing step (current loop or speed loop at its limit).",
    "The limits are computed when the host evaluates the parameters; until then they are 0.",
};

inline constexpr qeldesc::BlockDescription kDescription = {
    .modelName = kModelName,
    .summary = "speed PI loop over a current PI loop, one output",
    .behaviour = kBehaviour,
    .inputs = kInputs,
    .outputs = kOutputs,
    .arguments = kArguments,
    .stateNames = {},
    .rtbFields = qelcontroller::kCascadeRtbFields<Rtb>,
    .rtdwFields = qelcontroller::kCascadeRtdwFields<Rtdw>,
    .rtbBytes = sizeof(Rtb),
    .rtdwBytes = sizeof(Rtdw),
};
static_assert(qeldesc::wellFormedDescription(kDescription));

}  // namespace Qel_Lib_wexa_velocity_controller_sub
