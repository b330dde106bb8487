// The description of Qel_Lib_wexa_current_controller_sub: its ports, arguments (named, with unit,
// meaning, range and default) and record fields. The frame, qelsim, the parameter reference
// and the tests read it.
#pragma once

#include <array>

#include "controllers/controller_arguments.h"
#include "controllers/Qel_Lib_wexa_current_controller_sub.h"

namespace Qel_Lib_wexa_current_controller_sub {

// The arguments by name, in the order the host delivers them.
namespace arg {
enum Argument : int {
    kProportionalGain,
    kIntegralTime,
    kReferenceLimitBase,
    kOutputLimitBase,
    kCount
};
}  // namespace arg

inline constexpr auto kArguments = [] {
    using namespace arg;
    std::array<qeldesc::ArgumentDescription, kCount> a{};
    a[kProportionalGain] = {.name = "proportionalGain", .unit = "V/A", .meaning = "multiplies the PI sum", .range = qeldesc::kAnyValue, .defaultValue = 1.5, .readByOutputs = true};
    a[kIntegralTime] = {.name = "integralTime", .unit = "s", .meaning = "integral time (divides the integrator state)", .range = qeldesc::kPositive, .defaultValue = 0.001, .readByOutputs = true};
    a[kReferenceLimitBase] = {.name = "referenceLimitBase", .unit = "A", .meaning = "the reference is limited to +-3 x this value", .range = qeldesc::kNonNegative, .defaultValue = 5.0};
    a[kOutputLimitBase] = qelcontroller::kOutputLimitBase;
    return a;
}();

inline constexpr qeldesc::PortDescription kInputs[] = {
    {"currentReference", 1, 1e-4, "A", "current set-point, limited to +-3 x referenceLimitBase"},
    qelcontroller::kCurrentMeasured,
};
inline constexpr qeldesc::PortDescription kOutputs[] = {
    qelcontroller::kControllerOutput,
};
inline constexpr qeldesc::FieldDescription kRtbFields[] = {
    QEL_RECORD_FIELD(Rtb, measuredCopy),
    QEL_RECORD_FIELD(Rtb, integratorInput),
    QEL_RECORD_FIELD(Rtb, referenceUpperLimit),
    QEL_RECORD_FIELD(Rtb, referenceLowerLimit),
    QEL_RECORD_FIELD(Rtb, outputLimit),
};
inline constexpr qeldesc::FieldDescription kRtdwFields[] = {
    QEL_RECORD_FIELD(Rtdw, integratorState),
};
inline constexpr std::string_view kBehaviour[] = {
    "Every 1e-4 s: the reference, limited to +-3 x referenceLimitBase, less the measured current is the error; the output is (integratorState / integralTime + error) x proportionalGain, limited in magnitude to 0.95 x outputLimitBase, and held until the next step.",
    "The integrator is forward Euler with step 1e-4 s. It stops (clamping anti-windup) while the output is saturated and the error would drive it further into saturation.",
    "The limits are computed once, when the host evaluates the parameters; until then they are 0.",
};

inline constexpr qeldesc::BlockDescription kDescription = {
    .modelName = kModelName,
    .summary = "discrete PI current controller with clamping anti-windup",
    .behaviour = kBehaviour,
    .inputs = kInputs,
    .outputs = kOutputs,
    .arguments = kArguments,
    .stateNames = {},
    .rtbFields = kRtbFields,
    .rtdwFields = kRtdwFields,
    .rtbBytes = sizeof(Rtb),
    .rtdwBytes = sizeof(Rtdw),
};
static_assert(qeldesc::wellFormedDescription(kDescription));

}  // namespace Qel_Lib_wexa_current_controller_sub
