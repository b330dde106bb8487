#include "app/run/outputs.h"

#include <cstdio>
#include <system_error>
#include <vector>

#include "app/common/error.h"
#include "app/common/files.h"
#include "app/run/plot.h"
#include "app/run/signal_files.h"

namespace qelsim::run {
namespace {

struct OutputFile {
    const char* name;
    void (*write)(AtomicFile& file, const RunResults& results);
};

void writeSummary(AtomicFile& file, const RunResults& results) {
    const std::string text = results.summary.dump(2) + "\n";
    std::fputs(text.c_str(), file.stream());
}

constexpr OutputFile kOutputFiles[] = {
    {"signals.csv", [](AtomicFile& file, const RunResults& r) { writeSignalsCsv(file, r.plan, r.log); }},
    {"signals.mat", [](AtomicFile& file, const RunResults& r) { writeSignalsMat(file, r.plan, r.log); }},
    {"plot.png", [](AtomicFile& file, const RunResults& r) { writePlot(file, r.plan, r.log); }},
    {"summary.json", writeSummary},
};

}  // namespace

void writeResults(const std::filesystem::path& dir, const RunResults& results) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) throw Error(dir.string(), "cannot create the output folder: " + error.message());
    std::vector<AtomicFile> files;
    for (const OutputFile& output : kOutputFiles) {
        files.emplace_back(dir / output.name);
        output.write(files.back(), results);
    }
    for (AtomicFile& file : files) file.commit();
}

std::string outputFileNames() {
    std::string names;
    for (const OutputFile& output : kOutputFiles) names += (names.empty() ? "" : ", ") + std::string(output.name);
    return names;
}

}  // namespace qelsim::run
