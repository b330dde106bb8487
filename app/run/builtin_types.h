// The built-in block types as a scenario names them: the engine's kinds, and "csv", a table whose
// points come from a column of a CSV file. Read by the model reader and by a setting applied to a
// built-in block.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "host/engine/builtin_blocks.h"

namespace qelsim::run {

inline constexpr std::string_view kCsvType = "csv";
// A csv block takes the file's parameters and the table's other than its times and values.
inline constexpr std::array<std::string_view, 3> kCsvFileParameters = {"file", "column", "timeColumn"};

// Whether a table parameter of a csv block is filled from its file.
bool isCsvFilled(std::string_view parameter);

// The engine's kind of a built-in block type; null for an unknown type.
const qelengine::BuiltinKindInfo* findBuiltinType(std::string_view name);

// The built-in block types, in the engine's order with csv after the table.
std::vector<std::string_view> builtinTypeNames();

// The parameters a built-in block of kind `type` takes ("step": time, initial, final); empty for
// an unknown kind.
std::vector<std::string_view> builtinParameterNames(std::string_view type);

}  // namespace qelsim::run
