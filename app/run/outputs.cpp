#include "app/run/outputs.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/common/error.h"
#include "app/run/plot.h"
#include "app/run/signal_files.h"

namespace qelsim::run {
namespace {

class CsvOutput final : public OutputWriter {
public:
    CsvOutput(const std::filesystem::path& file, std::string shown, const RunShape& shape) : writer_(file, std::move(shown), shape.plan) {}
    void addRows(const SignalRows& rows) override { writer_.addRows(rows); }
    void finish(const nlohmann::ordered_json&) override { writer_.close(); }

private:
    CsvSignalWriter writer_;
};

class MatOutput final : public OutputWriter {
public:
    MatOutput(const std::filesystem::path& file, std::string shown, const RunShape& shape)
        : writer_(file, std::move(shown), shape.plan, shape.rows) {}
    void addRows(const SignalRows& rows) override { writer_.addRows(rows); }
    void finish(const nlohmann::ordered_json&) override { writer_.close(); }

private:
    MatSignalWriter writer_;
};

// A PNG file starts with its signature and ends with the chunk IEND (empty, with its CRC).
bool pngComplete(const std::filesystem::path& file) {
    static constexpr unsigned char kStart[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static constexpr unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) return false;
    unsigned char start[8] = {};
    unsigned char end[12] = {};
    const bool read = std::fread(start, 1, 8, in) == 8 && std::fseek(in, -12, SEEK_END) == 0 && std::fread(end, 1, 12, in) == 12;
    std::fclose(in);
    return read && std::memcmp(start, kStart, 8) == 0 && std::memcmp(end, kEnd, 12) == 0;
}

class PlotOutput final : public OutputWriter {
public:
    PlotOutput(const std::filesystem::path& file, std::string shown, const RunShape& shape)
        : file_(file), shown_(std::move(shown)), plan_(shape.plan), data_(shape.plan, shape.startTime, shape.stopTime) {}
    void addRows(const SignalRows& rows) override {
        for (size_t row = 0; row < rows.size(); ++row) data_.addRow(rows.time[row], rows.row(row));
    }
    void finish(const nlohmann::ordered_json&) override {
        writePlot(file_, shown_, plan_, data_);
        // PLplot does not report a failed write (a full disk): the image must end as a PNG ends.
        if (!pngComplete(file_)) throw Error(shown_, "cannot write the file: it was cut short (is the disk full?)");
        if (!syncPath(file_)) throw Error(shown_, std::string("cannot write the file: ") + std::strerror(errno));
    }

private:
    std::filesystem::path file_;
    std::string shown_;
    const RunPlan& plan_;
    PlotData data_;
};

class SummaryOutput final : public OutputWriter {
public:
    SummaryOutput(const std::filesystem::path& file, std::string shown, const RunShape&) : file_(file, std::move(shown)) {}
    void addRows(const SignalRows&) override {}
    void finish(const nlohmann::ordered_json& summary) override {
        file_.write(summary.dump(2) + "\n");
        file_.close();
    }

private:
    OutputFile file_;
};

struct OutputFileRow {
    const char* name;
    std::unique_ptr<OutputWriter> (*make)(const std::filesystem::path& file, std::string shown, const RunShape& shape);
};

template <class Writer>
std::unique_ptr<OutputWriter> make(const std::filesystem::path& file, std::string shown, const RunShape& shape) {
    return std::make_unique<Writer>(file, std::move(shown), shape);
}

constexpr OutputFileRow kOutputFiles[] = {
    {"signals.csv", make<CsvOutput>},
    {"signals.mat", make<MatOutput>},
    {"plot.png", make<PlotOutput>},
    {"summary.json", make<SummaryOutput>},
};

constexpr std::array<const char*, std::size(kOutputFiles)> kOutputNames = [] {
    std::array<const char*, std::size(kOutputFiles)> names{};
    for (size_t i = 0; i < names.size(); ++i) names[i] = kOutputFiles[i].name;
    return names;
}();

}  // namespace

RunOutputs::RunOutputs(const std::filesystem::path& dir, const RunShape& shape) : folder_(dir, kOutputNames) {
    for (const OutputFileRow& row : kOutputFiles) {
        writers_.push_back(row.make(folder_.file(row.name), (dir / row.name).string(), shape));
    }
}

RunOutputs::~RunOutputs() = default;

void RunOutputs::addRows(const SignalRows& rows) {
    for (const auto& writer : writers_) writer->addRows(rows);
}

void RunOutputs::commit(const nlohmann::ordered_json& summary) {
    for (const auto& writer : writers_) writer->finish(summary);
    writers_.clear();
    folder_.commit();
}

void writeResults(const std::filesystem::path& dir, const RunResults& results) {
    const qelengine::SignalLog& log = results.log;
    const double start = log.time.empty() ? 0.0 : log.time.front();
    const double stop = log.time.empty() ? 0.0 : log.time.back();
    RunOutputs outputs(dir, RunShape{results.plan, start, stop, static_cast<int64_t>(log.time.size())});
    outputs.addRows(rowsOf(log));
    outputs.commit(results.summary);
}

std::string outputFileNames() {
    std::string names;
    for (const OutputFileRow& row : kOutputFiles) names += (names.empty() ? "" : ", ") + std::string(row.name);
    return names;
}

std::vector<std::filesystem::path> outputFiles(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const OutputFileRow& row : kOutputFiles) files.push_back(dir / row.name);
    return files;
}

}  // namespace qelsim::run
