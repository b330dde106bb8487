// The CSV files qelsim reads (trace inputs, source profiles): a header line naming the columns,
// then one row per line. Cells are split at commas and trimmed of spaces, tabs and a CR; lines
// that hold only those are skipped.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qelsim {

struct CsvRow {
    size_t line = 0;                  // in the file, from 1
    std::vector<std::string> cells;
};

struct CsvTable {
    std::string file;                 // as given, for messages
    std::vector<std::string> header;
    std::vector<CsvRow> rows;
};

// Error naming the file when it cannot be read or has no header line.
CsvTable readCsv(const std::filesystem::path& file);

}  // namespace qelsim
