/*
 * Draws a sweep's results with PLplot through run::PlotCanvas: stacked line panels of each metric
 * against one parameter, a heat map of one metric over two parameters, and a grid of histograms,
 * one per metric. Each plot opens a canvas and sets the character scale, then for each panel pairs
 * a viewport with a window. Around each numbered plbox it registers labelTick through plslabelfunc
 * so ticks read as plain numbers, then unregisters it before the tick data goes out of scope. A
 * non-finite metric value marks a point with no value: it is skipped in lines and histograms and
 * drawn grey in the heat map. The picture is finished into an AtomicFile's temporary path and
 * committed only afterwards.
 */
#include "app/sweep/sweep_plots.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <plplot.h>

#include "app/common/error.h"
#include "app/common/files.h"
#include "app/run/plot.h"
#include "app/run/plot_canvas.h"

namespace qelsim::sweep {
namespace {

// Printed under the best point's text whenever BestPoint::onEdge is set, in both the line plot and
// the heat map.
constexpr const char* kEdgeNote = "on the edge of the grid: the best may lie beyond it";

// Character height factor passed to plschr for ordinary text; titles use 1.15 times it.
constexpr double kCharacterScale = 0.55;
// An axis with at most this many grid values gets a label at each cell, and the heat map writes
// values into cells only when both axes are within it.
constexpr size_t kMaxLabelledCells = 16;

// cmap0: 0 background, 1 text and axes, 2 grid, 3 and 4 lines and bars, 5 markers.
constexpr std::array<std::array<int, 3>, 6> kColours = {{
    {255, 255, 255}, {40, 40, 40}, {200, 200, 200}, {31, 119, 180}, {214, 39, 40}, {150, 150, 150},
}};

// The finite range of some values, widened a little; [-1, 1] when there is none.
std::pair<double, double> range(const std::vector<double>& values) {
    // Starting at the infinities lets the first finite value set both bounds.
    double low = INFINITY;
    double high = -INFINITY;
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    // Fails only when no finite value was seen, as low is then still +infinity.
    if (!(low <= high)) return {-1.0, 1.0};
    const double span = high - low;
    // Example: values 2..12 span 10, margin 0.6, range [1.4, 12.6]; a single value 5 gets margin
    // 0.5, giving [4.5, 5.5]; all zeros get 1e-12.
    const double margin = span > 0.0 ? 0.06 * span : std::max(1e-12, std::fabs(high) * 0.1);
    return {low - margin, high + margin};
}

using AxisTicks = std::pair<run::Ticks, run::Ticks>;

// PLplot asks for each tick's text: plain numbers as on the run's plot, never a "x10^-2" beside
// the axis.
void labelTick(PLINT axis, PLFLT value, char* label, PLINT length, PLPointer data) {
    // `data` is the AxisTicks given to plslabelfunc, so that object must live until the label
    // function is unregistered.
    const auto* ticks = static_cast<const AxisTicks*>(data);
    const std::string text = run::tickLabel(value, axis == PL_X_AXIS ? ticks->first : ticks->second);
    // The snprintf bound cuts the text to PLplot's buffer length.
    std::snprintf(label, static_cast<size_t>(length), "%s", text.c_str());
}

// How far left of the axis its label stands, in character heights, beyond numbers `widest` wide.
double labelDisplacement(const run::Ticks& ticks) { return std::max(3.6, 0.62 * run::widestTickLabel(ticks) + 1.8); }

// Cell edges around grid values, halfway between neighbours (in log10 for a logarithmic axis).
std::vector<double> edges(const std::vector<double>& values, bool log) {
    // A logarithmic axis works in log10 of the absolute value, the same coordinates the plots use
    // for the window.
    std::vector<double> v;
    for (double x : values) v.push_back(log ? std::log10(std::fabs(x)) : x);
    std::vector<double> e(v.size() + 1);
    if (v.size() == 1) {
        // A single linear nonzero value gets a cell of ±10%, e.g. 5 gives [4.5, 5.5]; zero or a
        // log axis gets ±0.5 (half a decade).
        const double half = v[0] != 0.0 && !log ? std::fabs(v[0]) * 0.1 : 0.5;
        e[0] = v[0] - half;
        e[1] = v[0] + half;
        return e;
    }
    // Inner edges are midpoints and outer edges mirror the nearest inner one: values 1, 2, 4 give
    // edges 0.5, 1.5, 3, 5.
    for (size_t i = 1; i < v.size(); ++i) e[i] = 0.5 * (v[i - 1] + v[i]);
    e[0] = v[0] - (e[1] - v[0]);
    e[v.size()] = v.back() + (v.back() - e[v.size() - 1]);
    return e;
}

}  // namespace

// Appends the unit in brackets only when one is known, e.g. "speed.settlingTime [s]".
std::string metricLabel(const MetricSeries& metric) { return metric.unit.empty() ? metric.name : metric.name + " [" + metric.unit + "]"; }

// Writes about three significant digits, switching to a short scientific form for very small or
// large magnitudes.
std::string cellText(double value) {
    constexpr int kDigits = 3;
    char text[32];
    if (value == 0.0 || !std::isfinite(value)) {
        // Zero, including -0.0, prints as "0"; infinities and NaN go through %g.
        std::snprintf(text, sizeof text, "%g", value == 0.0 ? 0.0 : value);
        return text;
    }
    // The decade of the value, e.g. 0.0123 gives -2 and 123456 gives 5.
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    // Below 1e-4 or from 1e6 up, the number is written in scientific form with three significant
    // digits.
    if (exponent < -4 || exponent >= 6) {
        std::snprintf(text, sizeof text, "%.*e", kDigits - 1, value);
        // "1.20e-07" -> "1.2e-7": the exponent without padding, the mantissa without trailing zeros.
        std::string written = text;
        const size_t e = written.find('e');
        std::string mantissa = written.substr(0, e);
        while (mantissa.find('.') != std::string::npos && (mantissa.back() == '0' || mantissa.back() == '.')) mantissa.pop_back();
        // std::stoi drops the sign's plus and the padding zeros: "-07" becomes -7 and "+06"
        // becomes 6.
        return mantissa + "e" + std::to_string(std::stoi(written.substr(e + 1)));
    }
    // Decimals keep three significant digits: 12.345 (exponent 1) gives "12.3", 0.0123 gives
    // "0.0123", 123456 gives "123456".
    const int decimals = std::max(0, kDigits - 1 - exponent);
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// metric.values[i] belongs to x[i] in every series, and best->cell[0] indexes x; all panels share
// the x range.
void plotLines(const std::filesystem::path& file, const std::string& title, const std::string& parameter, bool logScale,
               const std::vector<double>& x, const std::vector<MetricSeries>& metrics, const std::optional<BestPoint>& best) {
    constexpr int kWidth = 1400, kTop = 160, kPanel = 280, kGap = 40, kBottom = 100;
    const int n = static_cast<int>(metrics.size());
    // Example: three metrics give 160 + 100 + 3·280 + 2·40 = 1180 pixels.
    const int height = kTop + kBottom + n * kPanel + (n - 1) * kGap;
    run::PlotCanvas canvas(kWidth, height, kColours, file.string());
    plschr(0.0, kCharacterScale);
    std::vector<double> xs;
    // A logarithmic parameter is plotted at log10 of its magnitude, matching PLplot's "l" axis
    // option.
    for (double v : x) xs.push_back(logScale ? std::log10(std::fabs(v)) : v);
    auto [x0, x1] = range(xs);
    int top = kTop;
    for (int p = 0; p < n; ++p) {
        const MetricSeries& metric = metrics[static_cast<size_t>(p)];
        const auto [y0, y1] = range(metric.values);
        // Panels are placed by pixels from the top, while plvpor counts up from the bottom, hence
        // 1 minus each fraction.
        plvpor(0.12, 0.95, 1.0 - static_cast<double>(top + kPanel) / height, 1.0 - static_cast<double>(top) / height);
        top += kPanel + kGap;
        AxisTicks ticks{run::ticksOf(x0, x1, 8.0), run::ticksOf(y0, y1, 5.0)};
        plslabelfunc(labelTick, &ticks);
        // A logarithmic axis keeps PLplot's own decades; a linear one has the plain numbers.
        const double left = logScale ? x0 : ticks.first.low;
        const double right = logScale ? x1 : ticks.first.high;
        const double xStep = logScale ? 0.0 : ticks.first.step;
        plwind(left, right, ticks.second.low, ticks.second.high);
        // Thin grid lines in colour 2 are drawn first so the frame and numbers in colour 1 lie
        // over them.
        plcol0(2);
        plwidth(0.5);
        plbox(logScale ? "gl" : "g", xStep, 0, "g", ticks.second.step, 0);
        plcol0(1);
        plwidth(1.0);
        const bool last = p == n - 1;
        // Only the bottom panel numbers its x axis; "o" uses labelTick, so the log variants leave
        // it out and keep PLplot's decade labels.
        plbox(last ? (logScale ? "bcnstl" : "bcnsto") : (logScale ? "bcstl" : "bcst"), xStep, 0, "bcnstvo", ticks.second.step, 0);
        // Unregistered here because `ticks` is rebuilt for the next panel and dies with this
        // iteration.
        plslabelfunc(nullptr, nullptr);
        plmtex("l", labelDisplacement(ticks.second), 0.5, 0.5, metricLabel(metric).c_str());
        if (last) plmtex("b", 2.8, 0.5, 0.5, parameter.c_str());
        if (p == 0) {
            const bool edge = best && best->onEdge;
            plschr(0.0, kCharacterScale * 1.15);
            // The title rises by one or two lines to leave room for the best text and the edge
            // note below it.
            plmtex("t", edge ? 5.0 : best ? 3.4 : 2.0, 0.0, 0.0, title.c_str());
            plschr(0.0, kCharacterScale);
            if (best) {
                plcol0(4);
                plmtex("t", edge ? 3.0 : 1.2, 0.0, 0.0, best->text.c_str());
                if (edge) plmtex("t", 1.2, 0.0, 0.0, kEdgeNote);
                plcol0(1);
            }
        }
        // Lines join neighbouring points that both have a value; each point is marked.
        plcol0(3);
        plwidth(1.6);
        // A segment is drawn only between consecutive points that both have values, so a failed
        // run leaves a gap.
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            if (std::isfinite(metric.values[i]) && std::isfinite(metric.values[i + 1])) {
                const double lx[2] = {xs[i], xs[i + 1]};
                const double ly[2] = {metric.values[i], metric.values[i + 1]};
                plline(2, lx, ly);
            }
        }
        for (size_t i = 0; i < xs.size(); ++i) {
            if (!std::isfinite(metric.values[i])) continue;
            plpoin(1, &xs[i], &metric.values[i], 17);
        }
        // The best point gets a symbol at three times the normal size, and the size is reset
        // afterwards.
        if (best && !best->cell.empty() && best->cell[0] < xs.size() && std::isfinite(metric.values[best->cell[0]])) {
            plcol0(4);
            plwidth(2.0);
            plssym(0.0, 3.0);
            plpoin(1, &xs[best->cell[0]], &metric.values[best->cell[0]], 4);
            plssym(0.0, 1.0);
        }
    }
    // Under a temporary name until complete: a failed write leaves no cut picture behind.
    AtomicFile pending(file);
    canvas.finish(pending.path());
    pending.commit();
}

// Values are laid out x-major: x[i], y[j] is at metric.values[i * y.size() + j], and each cell
// spans the edges around its grid value.
void plotHeatMap(const std::filesystem::path& file, const std::string& title, const std::string& xName, bool xLog,
                 const std::vector<double>& x, const std::string& yName, bool yLog, const std::vector<double>& y,
                 const MetricSeries& metric, const std::optional<BestPoint>& best) {
    run::PlotCanvas canvas(1200, 1000, kColours, file.string());
    plschr(0.0, kCharacterScale);
    const std::vector<double> ex = edges(x, xLog);
    const std::vector<double> ey = edges(y, yLog);
    double low = INFINITY;
    double high = -INFINITY;
    for (double v : metric.values) {
        if (!std::isfinite(v)) continue;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    if (!(low <= high)) {
        low = 0.0;
        high = 1.0;
    }
    // A flat set of values gets a nonzero span so the colour fraction below never divides by zero:
    // all values 4 give high 4.4.
    if (high == low) high = low + std::max(1e-12, std::fabs(low) * 0.1);
    // Dark blue through teal to yellow: ordered in lightness, readable in grey.
    const PLFLT positions[] = {0.0, 0.35, 0.7, 1.0};
    const PLFLT red[] = {0.27, 0.19, 0.37, 0.99};
    const PLFLT green[] = {0.0, 0.41, 0.79, 0.91};
    const PLFLT blue[] = {0.33, 0.56, 0.38, 0.14};
    // A colour map of four control points interpolated in RGB, with the first argument selecting
    // RGB.
    plscmap1l(1, 4, positions, red, green, blue, nullptr);

    plvpor(0.12, 0.8, 0.1, 0.85);
    // The window runs from the outermost edges, in log10 units on a logarithmic axis.
    plwind(ex.front(), ex.back(), ey.front(), ey.back());
    for (size_t i = 0; i < x.size(); ++i) {
        for (size_t j = 0; j < y.size(); ++j) {
            const double value = metric.values[i * y.size() + j];
            double cx[4] = {ex[i], ex[i + 1], ex[i + 1], ex[i]};
            double cy[4] = {ey[j], ey[j], ey[j + 1], ey[j + 1]};
            if (std::isfinite(value)) {
                // plcol1 takes a fraction in [0, 1] along the colour map.
                plcol1((value - low) / (high - low));
            } else {
                plcol0(5);   // failed or missing
            }
            plfill(4, cx, cy);
        }
    }
    // The values themselves, while the cells are large enough to hold them: light on the dark
    // end of the colours, dark on the light end.
    if (x.size() <= kMaxLabelledCells && y.size() <= kMaxLabelledCells) {
        const size_t most = std::max(x.size(), y.size());
        // Text shrinks once an axis has more than ten cells: sixteen cells give 10/16 of the
        // normal size.
        plschr(0.0, kCharacterScale * std::min(1.0, 10.0 / static_cast<double>(most)));
        for (size_t i = 0; i < x.size(); ++i) {
            for (size_t j = 0; j < y.size(); ++j) {
                const double value = metric.values[i * y.size() + j];
                if (!std::isfinite(value)) continue;
                // Colour 0 (white) is used on the lower 55% of the range, where the map is dark,
                // and colour 1 elsewhere.
                plcol0((value - low) / (high - low) < 0.55 ? 0 : 1);
                plptex(0.5 * (ex[i] + ex[i + 1]), 0.5 * (ey[j] + ey[j + 1]), 1.0, 0.0, 0.5, cellText(value).c_str());
            }
        }
        plschr(0.0, kCharacterScale);
    }
    if (best && best->cell.size() == 2 && best->cell[0] < x.size() && best->cell[1] < y.size()) {
        // Drawn inside its cell, so that a best point on the grid's edge is not cut by the frame.
        const size_t i = best->cell[0];
        const size_t j = best->cell[1];
        // A 6% inset on each side keeps the outline inside the cell.
        const double insetX = 0.06 * (ex[i + 1] - ex[i]);
        const double insetY = 0.06 * (ey[j + 1] - ey[j]);
        double bx[5] = {ex[i] + insetX, ex[i + 1] - insetX, ex[i + 1] - insetX, ex[i] + insetX, ex[i] + insetX};
        double by[5] = {ey[j] + insetY, ey[j] + insetY, ey[j + 1] - insetY, ey[j + 1] - insetY, ey[j] + insetY};
        plcol0(4);
        plwidth(4.0);
        plline(5, bx, by);
    }
    plcol0(1);
    plwidth(1.0);
    // A short axis is labelled with its grid values at the cells; a long one with a scale.
    const bool labelCellsX = x.size() <= kMaxLabelledCells;
    const bool labelCellsY = y.size() <= kMaxLabelledCells;
    // With labels at cells the frame is drawn bare ("bc"); otherwise PLplot numbers the axis, in
    // decades when it is logarithmic.
    plbox(labelCellsX ? "bc" : (xLog ? "bcnstl" : "bcnst"), 0.0, 0, labelCellsY ? "bc" : (yLog ? "bcnstvl" : "bcnstv"), 0.0, 0);
    char label[32];
    for (size_t i = 0; labelCellsX && i < x.size(); ++i) {
        // The label is the grid value as given, not its log10.
        std::snprintf(label, sizeof label, "%.4g", x[i]);
        // plmtex takes a fraction along the side, so the cell's centre is mapped from window
        // coordinates to [0, 1].
        plmtex("b", 1.6, (0.5 * (ex[i] + ex[i + 1]) - ex.front()) / (ex.back() - ex.front()), 0.5, label);
    }
    for (size_t j = 0; labelCellsY && j < y.size(); ++j) {
        std::snprintf(label, sizeof label, "%.4g", y[j]);
        plmtex("lv", 0.8, (0.5 * (ey[j] + ey[j + 1]) - ey.front()) / (ey.back() - ey.front()), 1.0, label);
    }
    plmtex("b", 3.4, 0.5, 0.5, xName.c_str());
    plmtex("l", 5.0, 0.5, 0.5, yName.c_str());
    // From the top: title, metric, best point, edge note; each only when there is one.
    const int notes = (best ? 1 : 0) + (best && best->onEdge ? 1 : 0);
    const double line = 1.8;
    plschr(0.0, kCharacterScale * 1.15);
    plmtex("t", 1.2 + line * (notes + 1), 0.0, 0.0, title.c_str());
    plmtex("t", 1.2 + line * notes, 0.0, 0.0, (metricLabel(metric) + " (grey: no value)").c_str());
    plschr(0.0, kCharacterScale);
    if (best) {
        plcol0(4);
        plmtex("t", 1.2 + line * (notes - 1), 0.0, 0.0, best->text.c_str());
        if (best->onEdge) plmtex("t", 1.2, 0.0, 0.0, kEdgeNote);
        plcol0(1);
    }

    // The colour scale right of the map, its numbers plain and its label with the unit.
    AxisTicks barTicks{run::ticksOf(low, high, 6.0), run::ticksOf(low, high, 6.0)};
    plslabelfunc(labelTick, &barTicks);
    PLFLT barWidth = 0.0, barHeight = 0.0;
    const std::string barLabel = metricLabel(metric);
    const PLINT labelOptions[] = {PL_COLORBAR_LABEL_RIGHT};
    const char* labels[] = {barLabel.c_str()};
    const char* axisOptions[] = {"bcvtmo"};
    const PLFLT ticks[] = {barTicks.first.step};
    const PLINT subticks[] = {0};
    // Drawn as an image of many levels: the gradient form leaks its pattern in the cairo driver.
    constexpr int kLevels = 128;
    const PLINT counts[] = {kLevels};
    PLFLT levels[kLevels];
    // 128 evenly spaced levels from low to high, drawn as the bar's image.
    for (int k = 0; k < kLevels; ++k) levels[k] = low + (high - low) * k / (kLevels - 1);
    const PLFLT* values[] = {levels};
    plcolorbar(&barWidth, &barHeight, PL_COLORBAR_IMAGE, PL_POSITION_RIGHT | PL_POSITION_OUTSIDE, 0.05, 0.0, 0.04, 0.78, 0, 1, 1,
               0.0, 0.0, 0, 0.0, 1, labelOptions, labels, 1, axisOptions, ticks, subticks, counts, values);
    plslabelfunc(nullptr, nullptr);
    // Under a temporary name until complete: a failed write leaves no cut picture behind.
    AtomicFile pending(file);
    canvas.finish(pending.path());
    pending.commit();
}

// markers[p] holds the vertical lines for metric p; the line at index 1 is solid and the others
// dashed, matching the caption.
void plotHistograms(const std::filesystem::path& file, const std::string& title, const std::vector<MetricSeries>& metrics,
                    const std::vector<std::vector<double>>& markers) {
    const int n = static_cast<int>(metrics.size());
    const int columns = n > 1 ? 2 : 1;
    // Example: three metrics give two columns and two rows, a canvas 1600 by 910 pixels.
    const int rows = (n + columns - 1) / columns;
    constexpr int kTop = 110, kCell = 380, kBottom = 40;
    const int width = columns * 800;
    const int height = kTop + kBottom + rows * kCell;
    run::PlotCanvas canvas(width, height, kColours, file.string());
    plschr(0.0, kCharacterScale);
    for (int p = 0; p < n; ++p) {
        const MetricSeries& metric = metrics[static_cast<size_t>(p)];
        const int row = p / columns;
        const int column = p % columns;
        const double left = static_cast<double>(column) / columns + 0.09 / columns;
        const double right = static_cast<double>(column + 1) / columns - 0.07 / columns;
        const double cellTop = 1.0 - static_cast<double>(kTop + row * kCell) / height;
        const double cellBottom = 1.0 - static_cast<double>(kTop + (row + 1) * kCell) / height;
        plvpor(left, right, cellBottom + 80.0 / height, cellTop - 20.0 / height);

        std::vector<double> values;
        for (double v : metric.values) {
            if (std::isfinite(v)) values.push_back(v);
        }
        auto [low, high] = range(values);
        // The bin count is the square root of the count rounded up, held to 5..50: 200 values give
        // 15 bins.
        const int bins = std::clamp(static_cast<int>(std::ceil(std::sqrt(static_cast<double>(values.size())))), 5, 50);
        std::vector<double> counts(static_cast<size_t>(bins), 0.0);
        std::vector<double> left_edges(static_cast<size_t>(bins));
        // The widened range keeps binWidth positive even when all values are equal.
        const double binWidth = (high - low) / bins;
        for (int b = 0; b < bins; ++b) left_edges[static_cast<size_t>(b)] = low + b * binWidth;
        for (double v : values) {
            // The clamp keeps values at or beyond the top edge inside the last bin.
            const int b = std::clamp(static_cast<int>((v - low) / binWidth), 0, bins - 1);
            counts[static_cast<size_t>(b)] += 1.0;
        }
        const double most = *std::max_element(counts.begin(), counts.end());
        // 10% headroom above the tallest bar, and at least 1 so an empty panel still has a window.
        const double top = std::max(1.0, most * 1.1);
        // Whole numbers of points: at most one tick a point.
        AxisTicks ticks{run::ticksOf(low, high, 6.0), run::ticksOf(0.0, top, std::min(5.0, top))};
        // Tick bounds are reset to the exact window so the axes are not snapped to rounded ticks,
        // which would misalign the bins.
        ticks.first.low = low;
        ticks.first.high = high;
        ticks.second.low = 0.0;
        ticks.second.high = top;
        plslabelfunc(labelTick, &ticks);
        plwind(low, high, 0.0, top);
        plcol0(2);
        plwidth(0.5);
        plbox("g", ticks.first.step, 0, "g", ticks.second.step, 0);
        for (int b = 0; b < bins; ++b) {
            const double x0 = left_edges[static_cast<size_t>(b)];
            const double c = counts[static_cast<size_t>(b)];
            // Empty bins are not drawn.
            if (c <= 0.0) continue;
            double bx[4] = {x0, x0 + binWidth, x0 + binWidth, x0};
            double by[4] = {0.0, 0.0, c, c};
            plcol0(3);
            plfill(4, bx, by);
            plcol0(0);
            // An outline in the background colour separates neighbouring bars.
            plline(4, bx, by);
        }
        plcol0(1);
        plwidth(1.0);
        plbox("bcnsto", ticks.first.step, 0, "bcnstvo", ticks.second.step, 0);
        plslabelfunc(nullptr, nullptr);
        plmtex("b", 2.8, 0.5, 0.5, metricLabel(metric).c_str());
        plmtex("l", labelDisplacement(ticks.second), 0.5, 0.5, "points");
        const std::vector<double>& marks = markers[static_cast<size_t>(p)];
        plcol0(4);
        plwidth(1.5);
        for (size_t k = 0; k < marks.size(); ++k) {
            // Line style 1 is solid and 2 dashed.
            pllsty(k == 1 ? 1 : 2);
            const double mx[2] = {marks[k], marks[k]};
            const double my[2] = {0.0, most * 1.1};
            plline(2, mx, my);
        }
        pllsty(1);
        plcol0(1);
        // The caption sits top-right of every panel; the title is drawn only above the first.
        plmtex("t", 0.6, 1.0, 1.0, "red: 5th, 50th (solid), 95th percentile");
        if (p == 0) {
            plschr(0.0, kCharacterScale * 1.15);
            plmtex("t", 3.2, 0.0, 0.0, title.c_str());
            plschr(0.0, kCharacterScale);
        }
    }
    // Under a temporary name until complete: a failed write leaves no cut picture behind.
    AtomicFile pending(file);
    canvas.finish(pending.path());
    pending.commit();
}

}  // namespace qelsim::sweep
