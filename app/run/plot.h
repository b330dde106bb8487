// The picture of a run: one panel per plot panel of the plan, stacked over a common time axis,
// references dashed against what tracks them, a legend in every panel. Drawn by PLplot onto a
// cairo image, written as PNG by png_file.h.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "app/common/files.h"
#include "app/run/run_plan.h"
#include "host/engine/engine.h"

namespace qelsim::run {

// What one line shows at the plot's resolution: for each pixel column of a time span, the first
// and last sample in it and its lowest and highest, each with its time. Drawing these points in
// time order looks like drawing every sample, at a cost that does not grow with the run. Fed
// sample by sample in time order; samples outside the span and non-finite values are skipped.
class PlotEnvelope {
public:
    struct Point {
        double time;
        double value;
    };

    PlotEnvelope(double start, double end, int columns);
    void add(double time, double value);
    // The kept points in time order (at most four per column).
    std::vector<Point> points() const;
    double low() const { return low_; }
    double high() const { return high_; }
    bool empty() const { return !(low_ <= high_); }

private:
    struct Column {
        Point first, last, lowest, highest;
        bool used = false;
    };
    double start_, end_;
    std::vector<Column> columns_;
    double low_, high_;
};

// The envelopes of every line of every panel, fed row by row as the log grows.
class PlotData {
public:
    // `runStart` and `runEnd` are the times of the first and last logged row.
    PlotData(const RunPlan& plan, double runStart, double runEnd);
    // One logged row: the time and every logged value, in column order.
    void addRow(double time, std::span<const double> values);

    double runStart, runEnd;
    // The time span of each panel, and one envelope per line of it.
    std::vector<std::pair<double, double>> spans;
    std::vector<std::vector<PlotEnvelope>> lines;
    std::vector<std::vector<size_t>> columns;   // the logged column of each line
};

// The numbers on an axis: every multiple of `step` between `low` and `high`.
struct Ticks {
    double low = 0.0;
    double high = 1.0;
    double step = 1.0;
};
// About `count` intervals of 1, 2 or 5 times a power of ten.
Ticks ticksOf(double low, double high, double count);
// A tick's number, as short as its step allows: fixed-point with the step's decimals, or for
// very large or small values a mantissa and exponent ("3.2e7"); never a separate scale factor,
// which would need room beside the axis.
std::string tickLabel(double value, const Ticks& ticks);
// The widest label among the ticks, in characters: the room the numbers take.
int widestTickLabel(const Ticks& ticks);

// Error naming the scenario when its plot cannot be drawn (too many panels for an image); made
// before the run, so that no run is lost to it. Needs the columns assigned.
void checkPlotLayout(const RunPlan& plan);

// Writes the PNG into `file`, every write checked, synced and closed. Error naming `shown` when
// it cannot be drawn or written.
void writePlot(const std::filesystem::path& file, const std::string& shown, const RunPlan& plan, const PlotData& data);

}  // namespace qelsim::run
