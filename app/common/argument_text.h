// How qelsim and the parameter reference write a description's numbers: ranges as rules
// ("> 0", "in (0, 1]", "any value"), defaults as the shortest text that reads back to the same
// double.
#pragma once

#include <string>

#include "runtime/block_description.h"

namespace qelsim {

std::string numberText(double value);
std::string rangeText(const qeldesc::Range& range);
// A scalar default as a number; a table as "120 values from -0.03942 to 0.02615".
std::string defaultText(const qeldesc::ArgumentDescription& argument);

}  // namespace qelsim
