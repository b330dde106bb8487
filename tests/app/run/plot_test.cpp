#include <gtest/gtest.h>

#include <cmath>

#include "app/run/plot.h"

namespace qelsim::run {
namespace {

// A million samples of a fast sine with a step keep at most four points per pixel column, and
// keep each column's extremes and the step's edges exactly.
TEST(PlotEnvelope, KeepsEachColumnsExtremesAndEdgesWithFewPoints) {
    constexpr int kColumns = 100;
    PlotEnvelope envelope(0.0, 1.0, kColumns);
    constexpr int kSamples = 1000000;
    double lowest = INFINITY;
    double highest = -INFINITY;
    for (int i = 0; i <= kSamples; ++i) {
        const double t = static_cast<double>(i) / kSamples;
        const double value = std::sin(2000.0 * t) + (t >= 0.5 ? 10.0 : 0.0);
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
        envelope.add(t, value);
    }
    envelope.add(0.7, NAN);   // skipped, not drawn
    envelope.add(1.5, 99.0);  // outside the span
    const std::vector<PlotEnvelope::Point> points = envelope.points();
    EXPECT_LE(points.size(), 4u * kColumns);
    EXPECT_EQ(envelope.low(), lowest);
    EXPECT_EQ(envelope.high(), highest);
    for (size_t i = 1; i < points.size(); ++i) ASSERT_LT(points[i - 1].time, points[i].time) << i;
    EXPECT_EQ(points.front().time, 0.0);
    EXPECT_EQ(points.back().time, 1.0);
    // The step: the last sample before 0.5 and the first from it are both kept.
    bool before = false;
    bool after = false;
    for (const PlotEnvelope::Point& point : points) {
        before = before || point.time == 499999.0 / kSamples;
        after = after || point.time == 0.5;
    }
    EXPECT_TRUE(before);
    EXPECT_TRUE(after);
}

}  // namespace
// The numbers on an axis say what they mean by themselves (no scale factor beside the axis,
// which has no room between the panels), in as few characters as the step allows; the layout
// makes room for the widest.
TEST(PlotTicks, NumbersAsShortAsTheirStepAllows) {
    struct Case {
        double low, high, count;
        double step;
        std::vector<std::pair<double, std::string>> labels;
        int widest;
    };
    const Case cases[] = {
        {-13580.0, -11111.0, 5.0, 500.0, {{-13500.0, "-13500"}, {-11500.0, "-11500"}}, 6},
        {-0.0145, 0.0145, 5.0, 0.005, {{0.01, "0.010"}, {-0.005, "-0.005"}, {1.7e-18, "0.000"}, {-1.7e-18, "0.000"}}, 6},
        {2.7e7, 3.3e7, 5.0, 1e6, {{3e7, "3.0e7"}, {2.8e7, "2.8e7"}}, 5},
        {1e-7, 3e-7, 5.0, 5e-8, {{2.5e-7, "2.5e-7"}, {0.0, "0"}}, 6},
        {0.0, 0.4, 8.0, 0.05, {{0.15000000000000002, "0.15"}, {0.4, "0.40"}}, 4},
        {-1.0, 1.0, 5.0, 0.5, {{-1.0, "-1.0"}, {0.5, "0.5"}}, 4},
        {0.0, 1100.0, 5.0, 200.0, {{1000.0, "1000"}, {0.0, "0"}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + " .. " + std::to_string(c.high));
        const Ticks ticks = ticksOf(c.low, c.high, c.count);
        EXPECT_DOUBLE_EQ(ticks.step, c.step);
        for (const auto& [value, text] : c.labels) EXPECT_EQ(tickLabel(value, ticks), text);
        EXPECT_EQ(widestTickLabel(ticks), c.widest);
    }
}

}  // namespace qelsim::run
