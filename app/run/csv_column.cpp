#include "app/run/csv_column.h"

#include <algorithm>
#include <cmath>

#include "app/common/csv.h"
#include "app/common/error.h"
#include "app/common/number_format.h"

namespace qelsim::run {

CsvColumn readCsvColumn(const std::filesystem::path& file, const std::string& column, const std::string& timeColumn) {
    const CsvTable table = readCsv(file);
    const std::vector<std::string>& header = table.header;
    auto indexOf = [&](const std::string& wanted) -> size_t {
        for (size_t i = 0; i < header.size(); ++i) {
            if (header[i] == wanted) return i;
        }
        std::string known;
        for (const std::string& cell : header) known += (known.empty() ? "" : ", ") + cell;
        throw Error(fileLine(table.file, 1), "no column '" + wanted + "' (columns: " + known + ")");
    };
    const size_t timeIndex = timeColumn.empty() ? 0 : indexOf(timeColumn);
    const size_t valueIndex = indexOf(column);

    CsvColumn result;
    for (const CsvRow& row : table.rows) {
        const std::vector<std::string>& cells = row.cells;
        const std::string where = fileLine(table.file, row.line);
        if (cells.size() <= std::max(timeIndex, valueIndex)) {
            throw Error(where, "the row has " + std::to_string(cells.size()) + " cells, column '" +
                                   header[std::max(timeIndex, valueIndex)] + "' is missing");
        }
        double time = 0.0;
        double value = 0.0;
        if (!readNumber(cells[timeIndex], time) || !std::isfinite(time)) {
            throw Error(where, "column '" + header[timeIndex] + "': '" + cells[timeIndex] + "' is not a finite number");
        }
        if (!readNumber(cells[valueIndex], value)) {
            throw Error(where, "column '" + header[valueIndex] + "': '" + cells[valueIndex] + "' is not a number");
        }
        if (!result.times.empty() && !(time > result.times.back())) {
            throw Error(where, "column '" + header[timeIndex] + "': the times do not increase");
        }
        result.times.push_back(time);
        result.values.push_back(value);
    }
    if (result.times.empty()) throw Error(table.file, "the file has no data row");
    return result;
}

}  // namespace qelsim::run
