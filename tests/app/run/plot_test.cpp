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
}  // namespace qelsim::run
