// The analysed columns of a streamed run, kept for the step analysis at its end without growing
// the process: rows fill a buffer of fixed size, and each full buffer goes to a scratch file.
// A short run never touches the disk.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "app/common/files.h"
#include "app/run/metrics.h"

namespace qelsim::run {

class KeptRows final : public AnalysedRows {
public:
    // Keeps time and the given columns of the log's rows, read back by the log's own column
    // numbers (the analysis's configurations as they stand).
    explicit KeptRows(std::vector<int> columns, size_t bufferRows = 4096);

    // Rows of `columnsPerRow` values each, one per time.
    void append(std::span<const double> time, std::span<const double> values, int columnsPerRow);

    size_t size() const override { return fileRows_ + bufferRows_; }
    void read(size_t first, int reference, int measured, std::span<StepSample> out) const override;

private:
    void pick(const double* row, int reference, int measured, StepSample& sample) const {
        sample = {row[0], row[1 + slot_[static_cast<size_t>(reference)]], row[1 + slot_[static_cast<size_t>(measured)]]};
    }

    std::vector<int> columns_;
    std::vector<int> slot_;   // where a log column is kept: slot_[column] (-1: not kept)
    size_t width_;          // doubles per kept row: time and the columns
    size_t capacity_;       // rows the buffer holds
    std::vector<double> buffer_;
    size_t bufferRows_ = 0;
    size_t fileRows_ = 0;
    std::unique_ptr<ScratchFile> file_;
    mutable std::vector<double> readBack_;
};

}  // namespace qelsim::run
