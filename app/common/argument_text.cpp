/*
 * Turns the numbers of a block description into the text qelsim shows. numberText finds the
 * shortest %g text that reads back to the same double, and both rangeText and defaultText build on
 * it.
 */
#include "app/common/argument_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qelsim {

// The fewest significant digits that read back to the same double, in %g form (0.0002, not 2e-04).
std::string numberText(double value) {
    char text[32];
    // Tries 1 to 17 significant digits; 17 always reproduce a double, and 0.1 already stops at 1
    // digit.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

std::string rangeText(const qeldesc::Range& range) {
    // An infinite bound means that side is open-ended and is left out of the rule.
    const bool lowBound = range.low != -qeldesc::kInfinity;
    const bool highBound = range.high != qeldesc::kInfinity;
    if (!lowBound && !highBound) return "any value";
    if (!highBound) return (range.lowOpen ? "> " : ">= ") + numberText(range.low);
    if (!lowBound) return (range.highOpen ? "< " : "<= ") + numberText(range.high);
    return std::string("in ") + (range.lowOpen ? "(" : "[") + numberText(range.low) + ", " + numberText(range.high) +
           (range.highOpen ? ")" : "]");
}

std::string defaultText(const qeldesc::ArgumentDescription& argument) {
    if (argument.width == 1) return numberText(argument.defaultValue);
    // A table default is summed up by its width and its smallest and largest values rather than
    // listed.
    const auto [lowest, highest] = std::minmax_element(argument.defaultValues.begin(), argument.defaultValues.end());
    return std::to_string(argument.width) + " values from " + numberText(*lowest) + " to " + numberText(*highest);
}

}  // namespace qelsim
