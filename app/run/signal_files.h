// The logged signals as files, written as the rows come so that memory does not grow with the
// run: CSV (numbers in their shortest round-trip form) and MAT. Every write is checked; a
// failure is an Error naming the file as the user knows it (`shown`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common/files.h"
#include "app/run/run_plan.h"
#include "host/engine/engine.h"

namespace qelsim::run {

// time, then every logged value, one row per logged step.
class CsvSignalWriter {
public:
    CsvSignalWriter(const std::filesystem::path& file, std::string shown, const RunPlan& plan);
    void addRows(const SignalRows& rows);
    void close();

private:
    OutputFile file_;
    std::vector<char> text_;
    size_t used_ = 0;
};

// A MAT file (version 5, uncompressed) with `time` (a column) and `signals`, a struct with one
// field per block holding one field per logged port: a matrix of one row per time and one column
// per element, e.g. signals.motor.measuredCurrent(:, 1), signals.positionReference.out; and
// `units` of the same shape holding each signal's unit as text ('' where none is known).
//
// A matrix is stored column by column, so the rows cannot go straight into it: they go to a
// column store beside the file (each chunk column by column), and close() writes the MAT file
// from it one column at a time and removes it. Memory stays bounded however long the run.
class MatSignalWriter {
public:
    // Error when `plannedRows` rows would not fit in a MAT file of version 5.
    MatSignalWriter(const std::filesystem::path& file, std::string shown, const RunPlan& plan, int64_t plannedRows);
    ~MatSignalWriter();
    MatSignalWriter(const MatSignalWriter&) = delete;
    MatSignalWriter& operator=(const MatSignalWriter&) = delete;
    void addRows(const SignalRows& rows);
    void close();

private:
    void readColumn(size_t column, OutputFile& out);

    std::filesystem::path file_;
    std::filesystem::path store_;
    std::string shown_;
    const RunPlan& plan_;
    int storeFd_ = -1;
    std::vector<double> transposed_;
    std::vector<size_t> chunkRows_;
    uint64_t rows_ = 0;
};

// A whole log at once, into the temporary file of `file`, which the caller commits.
void writeSignalsCsv(AtomicFile& file, const RunPlan& plan, const qelengine::SignalLog& log);
void writeSignalsMat(const AtomicFile& file, const RunPlan& plan, const qelengine::SignalLog& log);

// The rows of a whole log, as a writer takes them.
SignalRows rowsOf(const qelengine::SignalLog& log);

}  // namespace qelsim::run
