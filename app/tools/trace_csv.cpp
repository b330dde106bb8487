#include "app/tools/trace_csv.h"

#include <map>

#include "app/common/csv.h"
#include "app/common/error.h"
#include "app/common/number_format.h"

namespace qelsim {

void appendElementNames(std::vector<std::string>& names, std::string_view name, int width) {
    if (width == 1) {
        names.emplace_back(name);
        return;
    }
    for (int i = 0; i < width; ++i) {
        names.push_back(std::string(name) + "[" + std::to_string(i) + "]");
    }
}

std::vector<std::string> traceInputColumns(const BlockInfo& block, int numContStates) {
    std::vector<std::string> columns;
    for (const PortInfo& port : block.inputs) {
        appendElementNames(columns, port.name, port.width);
    }
    for (const ArgumentInfo& argument : block.arguments) {
        appendElementNames(columns, argument.name, argument.width);
    }
    for (int i = 0; i < numContStates; ++i) {
        columns.push_back("x[" + std::to_string(i) + "]");
    }
    return columns;
}

std::vector<std::string> traceOutputColumns(const BlockInfo& block, int numContStates) {
    std::vector<std::string> columns{"k"};
    for (const PortInfo& port : block.outputs) {
        appendElementNames(columns, port.name, port.width);
    }
    for (int i = 0; i < numContStates; ++i) {
        columns.push_back("dx[" + std::to_string(i) + "]");
    }
    for (const FieldInfo& field : block.rtbFields) {
        columns.push_back("rtb." + std::string(field.name));
    }
    for (const FieldInfo& field : block.rtdwFields) {
        columns.push_back("rtdw." + std::string(field.name));
    }
    return columns;
}

std::vector<std::vector<double>> readTraceInput(const std::filesystem::path& path,
                                                std::span<const std::string> columns) {
    const CsvTable table = readCsv(path);
    const std::string& file = table.file;
    const std::vector<std::string>& header = table.header;

    // Where each file column's values go among `columns`.
    std::map<std::string, std::size_t, std::less<>> wanted;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        wanted.emplace(columns[i], i);
    }
    std::vector<std::size_t> target(header.size());
    std::vector<bool> seen(columns.size(), false);
    for (std::size_t c = 0; c < header.size(); ++c) {
        const std::string where = file + " line 1 (header), column " + std::to_string(c + 1) + " \"" + header[c] + "\"";
        const auto found = wanted.find(header[c]);
        if (found == wanted.end()) throw Error(where, "unknown column");
        if (seen[found->second]) throw Error(where, "repeated column");
        seen[found->second] = true;
        target[c] = found->second;
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (!seen[i]) throw Error(file + " line 1 (header)", "missing column \"" + columns[i] + "\"");
    }

    std::vector<std::vector<double>> rows;
    rows.reserve(table.rows.size());
    for (const CsvRow& csvRow : table.rows) {
        const std::string where = file + " line " + std::to_string(csvRow.line) + " (row k=" + std::to_string(rows.size()) + ")";
        const std::vector<std::string>& fields = csvRow.cells;
        if (fields.size() < header.size()) {
            throw Error(where + ", column " + std::to_string(fields.size() + 1) + " \"" + header[fields.size()] + "\"",
                        "short row, " + std::to_string(fields.size()) + " of " + std::to_string(header.size()) + " values");
        }
        if (fields.size() > header.size()) {
            throw Error(where + ", column " + std::to_string(header.size() + 1),
                        "row has " + std::to_string(fields.size()) + " values, the header " + std::to_string(header.size()));
        }
        std::vector<double> row(columns.size());
        for (std::size_t c = 0; c < fields.size(); ++c) {
            if (!readNumber(fields[c], row[target[c]])) {
                throw Error(where + ", column " + std::to_string(c + 1) + " \"" + header[c] + "\"",
                            "malformed value \"" + fields[c] + "\"");
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace qelsim
