#include "app/run/plan.h"

namespace qelsim::run {

std::string_view signalMetricKindName(SignalMetricConfig::Kind kind) {
    for (const auto& [known, name] : kSignalMetricKinds) {
        if (known == kind) return name;
    }
    return "";
}

std::string signalMetricUnit(SignalMetricConfig::Kind kind, const std::string& signalUnit) {
    if (kind != SignalMetricConfig::Kind::energy) return signalUnit;
    if (signalUnit == "W") return "J";
    return signalUnit.empty() ? "" : signalUnit + " s";
}

}  // namespace qelsim::run
