#include "app/run/outputs.h"

#include <array>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "app/common/error.h"
#include "app/run/plot.h"
#include "app/run/report_html.h"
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

class PlotOutput final : public OutputWriter {
public:
    PlotOutput(const std::filesystem::path& file, std::string shown, const RunShape& shape)
        : file_(file), shown_(std::move(shown)), plan_(shape.plan), data_(shape.plan, shape.startTime, shape.stopTime) {}
    void addRows(const SignalRows& rows) override {
        for (size_t row = 0; row < rows.size(); ++row) data_.addRow(rows.time[row], rows.row(row));
    }
    void finish(const nlohmann::ordered_json&) override {
        writePlot(file_, shown_, plan_, data_);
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

class ReportOutput final : public OutputWriter {
public:
    ReportOutput(const std::filesystem::path& file, std::string shown, const RunShape& shape)
        : writer_(file, std::move(shown), shape.plan, shape.rows) {}
    void addRows(const SignalRows& rows) override { writer_.addRows(rows); }
    void finish(const nlohmann::ordered_json& summary) override { writer_.close(summary); }

private:
    ReportHtmlWriter writer_;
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
    {"report.html", make<ReportOutput>},
};

// The one file a run may be asked to leave out (--no-report).
constexpr const char* kReportName = "report.html";

bool wanted(const OutputFileRow& row, bool report) { return report || std::string_view(row.name) != kReportName; }

constexpr std::array<const char*, std::size(kOutputFiles)> kOutputNames = [] {
    std::array<const char*, std::size(kOutputFiles)> names{};
    for (size_t i = 0; i < names.size(); ++i) names[i] = kOutputFiles[i].name;
    return names;
}();

}  // namespace

// The thread that writes the rows: the caller hands over a copy of each chunk and goes on. Two
// buffers in turn, so that the caller fills one while the thread writes the other; they grow to
// the largest chunk and are reused from then on. The first failure is kept and handed to the
// caller at its next call; later chunks are then dropped.
class RunOutputs::RowThread {
public:
    explicit RowThread(std::function<void(const SignalRows&)> write) : write_(std::move(write)), thread_([this] { run(); }) {}

    ~RowThread() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    RowThread(const RowThread&) = delete;
    RowThread& operator=(const RowThread&) = delete;

    void add(const SignalRows& rows) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return handedOver_ < chunks_.size() || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        Chunk& chunk = chunks_[next_];
        lock.unlock();
        // The thread reads only chunks handed over, and this one is not (yet).
        chunk.columns = rows.columns;
        chunk.time.assign(rows.time.begin(), rows.time.end());
        chunk.values.assign(rows.values.begin(), rows.values.end());
        lock.lock();
        next_ = (next_ + 1) % chunks_.size();
        ++handedOver_;
        lock.unlock();
        changed_.notify_all();
    }

    // Waits until every chunk handed over is written and the thread has ended; rethrows the
    // first failure of writing one.
    void drain() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            draining_ = true;
        }
        changed_.notify_all();
        thread_.join();
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    struct Chunk {
        int columns = 0;
        std::vector<double> time;
        std::vector<double> values;
    };

    void run() {
        size_t turn = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return handedOver_ > 0 || draining_ || stopping_; });
            if (stopping_) return;
            if (handedOver_ > 0) {
                const Chunk& chunk = chunks_[turn];
                const bool failed = failure_ != nullptr;
                lock.unlock();
                std::exception_ptr failure;
                if (!failed) {
                    try {
                        write_(SignalRows{chunk.columns, chunk.time, chunk.values});
                    } catch (...) {
                        failure = std::current_exception();
                    }
                }
                lock.lock();
                if (failure) failure_ = failure;
                turn = (turn + 1) % chunks_.size();
                --handedOver_;
                changed_.notify_all();
                continue;
            }
            return;   // drained
        }
    }

    std::function<void(const SignalRows&)> write_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<Chunk, 2> chunks_;
    size_t next_ = 0;         // the chunk the caller fills next
    size_t handedOver_ = 0;   // chunks handed over and not yet written
    bool draining_ = false;
    bool stopping_ = false;
    std::exception_ptr failure_;
    std::thread thread_;      // last: starts when everything it uses is there
};

RunOutputs::RunOutputs(const std::filesystem::path& dir, const RunShape& shape, Writing writing) : folder_(dir, ResultKind::run, kOutputNames) {
    for (const OutputFileRow& row : kOutputFiles) {
        if (wanted(row, shape.report)) writers_.push_back(row.make(folder_.file(row.name), (dir / row.name).string(), shape));
    }
    if (writing == Writing::ownThread) rowThread_ = std::make_unique<RowThread>([this](const SignalRows& rows) { writeRows(rows); });
}

RunOutputs::~RunOutputs() { rowThread_.reset(); }

void RunOutputs::addRows(const SignalRows& rows) {
    if (rowThread_) {
        rowThread_->add(rows);
    } else {
        writeRows(rows);
    }
}

void RunOutputs::writeRows(const SignalRows& rows) {
    for (const auto& writer : writers_) writer->addRows(rows);
}

void RunOutputs::commit(const nlohmann::ordered_json& summary) {
    // Every row is written before any file is finished, so that a failed write of the rows stops
    // the run before the others are finished, as it does when written by the caller.
    if (rowThread_) {
        rowThread_->drain();
        rowThread_.reset();
    }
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

std::string outputFileNames(bool report) {
    std::string names;
    for (const OutputFileRow& row : kOutputFiles) {
        if (wanted(row, report)) names += (names.empty() ? "" : ", ") + std::string(row.name);
    }
    return names;
}

std::vector<std::filesystem::path> outputFiles(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const OutputFileRow& row : kOutputFiles) files.push_back(dir / row.name);
    return files;
}

}  // namespace qelsim::run
