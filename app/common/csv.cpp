/*
 * Reads a whole CSV file through readTextFile, limited to kMaxDataBytes, and splits it at
 * newlines. The first line that is not blank becomes the header and each later non-blank line
 * becomes a row, with the row keeping its line number in the file.
 */
#include "app/common/csv.h"

#include "app/common/error.h"
#include "app/common/files.h"

namespace qelsim {
namespace {

constexpr const char* kBlank = " \t\r";

std::vector<std::string> splitCells(std::string_view line) {
    std::vector<std::string> cells;
    size_t start = 0;
    while (true) {
        const size_t comma = line.find(',', start);
        // With no comma left, the cell runs to the end of the line, so a trailing comma yields a
        // final empty cell.
        const std::string_view cell = line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const size_t first = cell.find_first_not_of(kBlank);
        const size_t last = cell.find_last_not_of(kBlank);
        // A cell that is all blanks becomes an empty string.
        cells.emplace_back(first == std::string_view::npos ? std::string_view() : cell.substr(first, last - first + 1));
        if (comma == std::string_view::npos) return cells;
        start = comma + 1;
    }
}

}  // namespace

CsvTable readCsv(const std::filesystem::path& file) {
    const std::string text = readTextFile(file, "the CSV file", kMaxDataBytes);
    CsvTable table;
    table.file = file.string();
    bool haveHeader = false;
    size_t lineNumber = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        // Blank lines are counted as well, so a row's number matches its line in the file.
        ++lineNumber;
        if (line.find_first_not_of(kBlank) == std::string_view::npos) continue;
        if (!haveHeader) {
            table.header = splitCells(line);
            haveHeader = true;
        } else {
            table.rows.push_back({lineNumber, splitCells(line)});
        }
    }
    // A file holding only blank lines counts as empty.
    if (!haveHeader) throw Error(table.file, "the file is empty, expected a header line");
    return table;
}

}  // namespace qelsim
