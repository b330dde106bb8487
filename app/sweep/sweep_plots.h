// The pictures of a sweep, drawn and written like the run's plot (app/run/plot_canvas.h): a
// metric against the parameter of a 1-D grid (one panel per metric), a heat map per metric of a
// 2-D grid, and histograms of the metrics of a Monte Carlo design with its 5th, 50th and 95th
// percentiles marked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qelsim::sweep {

struct MetricSeries {
    std::string name;
    std::vector<double> values;   // NaN where the point failed or has no value
};

// x: the parameter's values in grid order.
void plotLines(const std::filesystem::path& file, const std::string& title, const std::string& parameter, bool logScale,
               const std::vector<double>& x, const std::vector<MetricSeries>& metrics);

// values[i * y.size() + j] at (x[i], y[j]), the second parameter varying fastest.
void plotHeatMap(const std::filesystem::path& file, const std::string& title, const std::string& xName, bool xLog,
                 const std::vector<double>& x, const std::string& yName, bool yLog, const std::vector<double>& y,
                 const MetricSeries& metric);

// markers: the values to mark in each panel (percentiles), one list per metric.
void plotHistograms(const std::filesystem::path& file, const std::string& title, const std::vector<MetricSeries>& metrics,
                    const std::vector<std::vector<double>>& markers);

}  // namespace qelsim::sweep
