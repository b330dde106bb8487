// The description of Qel_Lib_wexa_position_controller_sub: its ports, arguments (named, with unit,
// meaning, range and default) and record fields. The frame, qelsim, the parameter reference
// and the tests read it.
#pragma once

#include <array>

#include "controllers/cascade_fields.h"
#include "controllers/controller_arguments.h"
#include "controllers/Qel_Lib_wexa_position_controller_sub.h"

namespace Qel_Lib_wexa_position_controller_sub {

// The arguments by name, in the order the host delivers them.
namespace arg {
enum Argument : int {
    kSpeedGain,
    kCurrentGain,
    kPositionGain,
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
    a[kPositionGain] = qelcontroller::kPositionGain;
    a[kSpeedIntegralTime] = qelcontroller::kSpeedIntegralTime;
    a[kCurrentIntegralTime] = qelcontroller::kCurrentIntegralTime;
    a[kSpeedScaleDenominator] = qelcontroller::kSpeedScaleDenominator;
    a[kSpeedScaleNumerator] = qelcontroller::kSpeedScaleNumerator;
    a[kCurrentLimitBase] = qelcontroller::kCurrentLimitBase;
    a[kOutputLimitBase] = qelcontroller::kOutputLimitBase;
    return a;
}();

inline constexpr qeldesc::PortDescription kInputs[] = {
    qelcontroller::kPositionReference,
    qelcontroller::kSpeedFeedForward,
    qelcontroller::kCurrentFeedForward,
    qelcontroller::kPositionMeasured,
    qelcontroller::kSpeedMeasured,
    qelcontroller::kCurrentMeasured,
};
inline constexpr qeldesc::PortDescription kOutputs[] = {
    qelcontroller::kControllerOutput,
};
inline constexpr std::string_view kBehaviour[] = {
    "Every 1e-4 s: the position error (both positions scaled by speedScaleNumerator / speedScaleDenominator) times positionGain, plus speedFeedForward, less the scaled measured speed, is the speed error of the speed and current cascade of the velocity controller.",
    "The position term is proportional only: a constant load leaves no position error only because the speed loop integrates.",
    "Both integrators are forward Euler with step 1e-4 s and clamping anti-windup; the output is limited to 0.95 x outputLimitBase and held between steps.",
};

inline constexpr qeldesc::BlockDescription kDescription = {
    .modelName = kModelName,
    .summary = "position term over the speed and current PI loops, one output",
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

}  // namespace Qel_Lib_wexa_position_controller_sub
