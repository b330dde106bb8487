#include "app/sweep/sweep_plots.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cmath>
#include <filesystem>

#include <cairo.h>

#include "app/common/error.h"

namespace qelsim::sweep {
namespace {

namespace fs = std::filesystem;

// A sweep's picture is written like every other output: a write that fails part-way (here a
// file-size limit, as a full disk or a quota) is an error naming the file and the reason, not a
// truncated PNG taken for a result.
TEST(SweepPlots, AFailedWriteIsAnErrorNotACutPicture) {
    const fs::path dir = fs::path(::testing::TempDir()) / "qel_sweep_plots";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::vector<double> x = {2.0, 6.3, 20.0};
    const std::vector<MetricSeries> metrics = {{"speed.riseTime", {0.01, 0.005, NAN}, "s"}, {"speed.overshootPercent", {0.0, 3.0, 9.5}, "%"}};

    plotLines(dir / "whole.png", "gains", "controller.speedGain", true, x, metrics);
    const auto whole = fs::file_size(dir / "whole.png");
    ASSERT_GT(whole, 8000u);

    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    const auto signalBefore = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = whole / 2;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string message;
    try {
        plotLines(dir / "cut.png", "gains", "controller.speedGain", true, x, metrics);
    } catch (const Error& error) {
        message = error.what();
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, signalBefore);
    EXPECT_EQ(message, (dir / "cut.png").string() + ": cannot write the file: File too large");
    EXPECT_FALSE(fs::exists(dir / "cut.png"));
    for (const auto& entry : fs::directory_iterator(dir)) EXPECT_EQ(entry.path().filename(), "whole.png");
}

// Pixels of one colour in a PNG.
size_t pixelsOf(const fs::path& file, uint32_t rgb) {
    cairo_surface_t* image = cairo_image_surface_create_from_png(file.c_str());
    EXPECT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS) << file;
    cairo_surface_flush(image);
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    size_t count = 0;
    for (int y = 0; data != nullptr && y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) count += (row[x] & 0xffffffu) == rgb ? 1 : 0;
    }
    cairo_surface_destroy(image);
    return count;
}

// A cell's value reads as a plain number of three significant digits.
TEST(SweepPlots, CellValuesArePlainNumbers) {
    const std::pair<double, const char*> cases[] = {
        {0.012345, "0.0123"}, {1234.4, "1234"}, {-0.5, "-0.500"}, {100.0, "100"}, {0.0, "0"}, {1.2e-7, "1.2e-7"}, {3.25e7, "3.25e7"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(cellText(value), text) << value;
    EXPECT_EQ(metricLabel({"speed.settlingTime", {}, "s"}), "speed.settlingTime [s]");
    EXPECT_EQ(metricLabel({"final.x", {}, ""}), "final.x");
}

// The best point is outlined in its cell, also in a cell on the edge of the grid, and drawn only
// when there is one.
TEST(SweepPlots, TheBestPointIsMarkedOnTheEdgeToo) {
    const fs::path dir = fs::path(::testing::TempDir()) / "qel_sweep_best";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::vector<double> x = {2.0, 4.0, 8.0};
    const std::vector<double> y = {1.0, 2.0};
    const MetricSeries metric{"speed.settlingTime", {0.03, 0.02, 0.015, NAN, 0.012, 0.009}, "s"};
    const BestPoint best{{2, 1}, "best (minimum speed.settlingTime): a = 8, b = 2: 0.009 s", true};
    plotHeatMap(dir / "without.png", "gains", "a", true, x, "b", false, y, metric);
    plotHeatMap(dir / "with.png", "gains", "a", true, x, "b", false, y, metric, best);
    constexpr uint32_t kMarker = 214u << 16 | 39u << 8 | 40u;
    EXPECT_EQ(pixelsOf(dir / "without.png", kMarker), 0u);
    EXPECT_GT(pixelsOf(dir / "with.png", kMarker), 1000u);
    plotLines(dir / "lines.png", "gains", "a", true, x, {{"speed.settlingTime", {0.03, NAN, 0.01}, "s"}}, BestPoint{{2}, "best", true});
    EXPECT_GT(pixelsOf(dir / "lines.png", kMarker), 50u);
}

}  // namespace
}  // namespace qelsim::sweep
