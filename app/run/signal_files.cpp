/*
 * Writes a finished run's logged signals from a RunPlan and a SignalLog into an AtomicFile's
 * temporary file. The CSV writer emits a header of "time" and the plan's column names, then one
 * line per logged row. The MAT writer emits the time column, then a two-level struct built by
 * grouping the plan's logged signals by the block prefix of their names.
 */
#include "app/run/signal_files.h"

#include <algorithm>
#include <cstdio>

#include "app/common/number_format.h"
#include "app/run/mat_file.h"

namespace qelsim::run {

void writeSignalsCsv(AtomicFile& file, const RunPlan& plan, const qelengine::SignalLog& log) {
    std::FILE* out = file.stream();
    std::string line = "time";
    for (const std::string& name : plan.columnNames) line += "," + name;
    line += "\n";
    // Each row is built into one string and written with one fputs call.
    std::fputs(line.c_str(), out);
    for (size_t row = 0; row < log.time.size(); ++row) {
        // formatNumber gives the shortest form that reads back to the same double.
        line = formatNumber(log.time[row]);
        for (int column = 0; column < log.columns; ++column) {
            line += ',';
            line += formatNumber(log.at(row, column));
        }
        line += '\n';
        std::fputs(line.c_str(), out);
    }
}

void writeSignalsMat(const AtomicFile& file, const RunPlan& plan, const qelengine::SignalLog& log) {
    MatWriter writer(file);
    const size_t rows = log.time.size();
    writer.write(matDoubles("time", log.time, rows, 1));

    // signals.<block>.<port>, blocks and ports in the order they were first logged.
    auto blockOf = [](const std::string& name) { return name.substr(0, name.find('.')); };
    // Blocks are collected in first-seen order, so the struct's fields follow the logging order,
    // not alphabetical order.
    std::vector<std::string> blockNames;
    for (const LoggedSignal& signal : plan.logged) {
        const std::string block = blockOf(signal.name);
        if (std::find(blockNames.begin(), blockNames.end(), block) == blockNames.end()) blockNames.push_back(block);
    }
    std::vector<MatStructField> blocks;
    for (const std::string& block : blockNames) {
        std::vector<MatStructField> ports;
        for (const LoggedSignal& signal : plan.logged) {
            if (blockOf(signal.name) != block) continue;
            // MAT matrices are column-major: with 100 rows, element 1 of row 5 lands at index
            // 1*100+5 = 105.
            std::vector<double> columnMajor(rows * static_cast<size_t>(signal.width));
            for (int element = 0; element < signal.width; ++element) {
                for (size_t row = 0; row < rows; ++row) {
                    columnMajor[static_cast<size_t>(element) * rows + row] = log.at(row, signal.firstColumn + element);
                }
            }
            // The port is the name after "block.": "motor.measuredCurrent" gives
            // "measuredCurrent".
            const std::string port = signal.name.substr(block.size() + 1);
            ports.push_back({port, matDoubles(port, columnMajor, rows, static_cast<size_t>(signal.width))});
        }
        blocks.push_back({block, matStruct(block, std::move(ports))});
    }
    writer.write(matStruct("signals", std::move(blocks)));
    // close finishes the MAT data; committing the file is left to the caller.
    writer.close();
}

}  // namespace qelsim::run
