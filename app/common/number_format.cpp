#include "app/common/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qelsim {
namespace {

const char* specialText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return nullptr;
}

}  // namespace

std::string formatNumber(double value) {
    if (const char* special = specialText(value)) return special;
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string formatNumberFull(double value) {
    if (const char* special = specialText(value)) return special;
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

bool readNumber(std::string_view text, double& value) {
    if (text.empty()) return false;
    const std::string whole(text);   // strtod needs a terminated string
    char* end = nullptr;
    value = std::strtod(whole.c_str(), &end);
    return end == whole.c_str() + whole.size();
}

}  // namespace qelsim
