#include <string>
#include <vector>

#include "app/tools/block_trace.h"
#include "app/tools/tools.h"
#include "app/tools/trace_csv.h"
#include "app/common/files.h"
#include "app/common/number_format.h"

namespace qelsim {
namespace {

void writeLine(std::FILE* file, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) std::fputc(',', file);
        std::fputs(fields[i].c_str(), file);
    }
    std::fputc('\n', file);
}

}  // namespace

void traceBlock(const BlockInfo& info, const std::filesystem::path& pluginDir, const std::filesystem::path& inFile,
                const std::filesystem::path& outFile) {
    BlockTrace trace(info, pluginDir);
    const int numStates = trace.numContStates();
    const std::vector<std::vector<double>> rows = readTraceInput(inFile, traceInputColumns(info, numStates));

    AtomicFile file(outFile);
    const std::vector<std::string> header = traceOutputColumns(info, numStates);
    writeLine(file.stream(), header);

    std::vector<double> values(trace.outputCount());
    std::vector<std::string> fields;
    fields.reserve(header.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        trace.step(k, rows[k], values);
        fields.clear();
        fields.push_back(std::to_string(k));
        for (std::size_t i = 0; i < values.size(); ++i) {
            fields.push_back(trace.isBooleanOutput(i) ? std::to_string(static_cast<int>(values[i]))
                                                      : formatNumberFull(values[i]));
        }
        writeLine(file.stream(), fields);
    }
    trace.finish();
    file.commit();
}

}  // namespace qelsim
