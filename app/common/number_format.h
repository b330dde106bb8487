// Numbers as qelsim writes and reads them. Output files use the shortest text that reads back as
// the same double; `qelsim trace` keeps its documented %.17g, which its users compare against.
// Both spell nan, inf and -inf, whatever the sign or payload of a NaN.
#pragma once

#include <string>
#include <string_view>

namespace qelsim {

// The shortest text that reads back as the same double: "0.1", "1e-05", "-0".
std::string formatNumber(double value);

// Seventeen significant digits (%.17g): "0.10000000000000001".
std::string formatNumberFull(double value);

// Reads `text` whole as strtod does (decimal, hexadecimal float, nan, inf); false when it is
// empty or anything is left over.
bool readNumber(std::string_view text, double& value);

}  // namespace qelsim
