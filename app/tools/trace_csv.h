// The CSV side of `qelsim trace`: the column names of a block's input and output files, and
// reading an input file into values.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/common/block_catalog.h"

namespace qelsim {

// Column names of a group of values: `name` for width 1, `name[0]` .. `name[w-1]` otherwise.
void appendElementNames(std::vector<std::string>& names, std::string_view name, int width);

// Input columns of a trace, in canonical order: input ports, model arguments, then x[0] ..
// x[n-1] for the n continuous states.
std::vector<std::string> traceInputColumns(const BlockInfo& block, int numContStates);
// Output columns: k, output ports, dx[0] .. dx[n-1], rtb.<field>, rtdw.<field>.
std::vector<std::string> traceOutputColumns(const BlockInfo& block, int numContStates);

// The rows of an input file, each holding the values of `columns` in that order whatever the
// file's column order (app/common/csv.h reads the file). Throws Error naming the line, row and column of the first fault: a
// missing, unknown or repeated column, a value that strtod does not read whole, or a row with
// fewer or more values than the header.
std::vector<std::vector<double>> readTraceInput(const std::filesystem::path& path,
                                                std::span<const std::string> columns);

}  // namespace qelsim
