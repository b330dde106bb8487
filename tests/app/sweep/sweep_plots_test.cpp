#include "app/sweep/sweep_plots.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cmath>
#include <filesystem>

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
    const std::vector<MetricSeries> metrics = {{"speed.riseTime", {0.01, 0.005, NAN}}, {"speed.overshootPercent", {0.0, 3.0, 9.5}}};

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
}

}  // namespace
}  // namespace qelsim::sweep
