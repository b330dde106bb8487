#include "app/run/kept_rows.h"

#include <algorithm>
#include <utility>

namespace qelsim::run {

KeptRows::KeptRows(std::vector<int> columns, size_t bufferRows)
    : columns_(std::move(columns)), width_(columns_.size() + 1), capacity_(std::max<size_t>(bufferRows, 1)), buffer_(capacity_ * width_) {
    for (size_t k = 0; k < columns_.size(); ++k) {
        const size_t column = static_cast<size_t>(columns_[k]);
        if (slot_.size() <= column) slot_.resize(column + 1, -1);
        slot_[column] = static_cast<int>(k);
    }
}

void KeptRows::append(std::span<const double> time, std::span<const double> values, int columnsPerRow) {
    const size_t stride = static_cast<size_t>(columnsPerRow);
    for (size_t row = 0; row < time.size(); ++row) {
        if (bufferRows_ == capacity_) {
            if (!file_) file_ = std::make_unique<ScratchFile>("the analysed signals");
            file_->append(buffer_.data(), buffer_.size() * sizeof(double));
            fileRows_ += bufferRows_;
            bufferRows_ = 0;
        }
        double* kept = buffer_.data() + bufferRows_ * width_;
        kept[0] = time[row];
        for (size_t k = 0; k < columns_.size(); ++k) kept[k + 1] = values[row * stride + static_cast<size_t>(columns_[k])];
        ++bufferRows_;
    }
}

void KeptRows::read(size_t first, int reference, int measured, std::span<StepSample> out) const {
    size_t done = 0;
    if (first < fileRows_) {
        const size_t count = std::min(out.size(), fileRows_ - first);
        readBack_.resize(count * width_);
        file_->readAt(static_cast<uint64_t>(first * width_ * sizeof(double)), readBack_.data(), readBack_.size() * sizeof(double));
        for (size_t i = 0; i < count; ++i) pick(readBack_.data() + i * width_, reference, measured, out[i]);
        done = count;
    }
    for (; done < out.size(); ++done) {
        pick(buffer_.data() + (first + done - fileRows_) * width_, reference, measured, out[done]);
    }
}

}  // namespace qelsim::run
