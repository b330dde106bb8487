// One point of a sweep: the base scenario with the point's values set, run through the same
// Simulation (app/run/simulation.h) as `qelsim run --set ...`, and the sweep's metrics read from
// its summary. A runner lives in
// one worker process and runs its points one after the other: the plug-ins keep per-process
// state, so two simulations never run at once in a process.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/sweep/sweep_file.h"

namespace qelsim::sweep {

struct PointResult {
    bool ok = false;
    std::string message;                          // why the point failed
    std::vector<std::optional<double>> metrics;   // one per sweep metric; empty when it has no value
    double seconds = 0.0;                         // wall time of the simulation's run alone
    double cpuSeconds = 0.0;                      // its processor time
};

// What can be known before the first point: the base scenario's blocks load from `pluginDir` and
// start, and every final.<column> metric names a column the run logs (an element the signal has).
// Error naming the plug-in, or the sweep file and the metric.
void checkSweepRuns(const Sweep& sweep, const std::filesystem::path& pluginDir);

class PointRunner {
public:
    // Keeps the base scenario's plug-ins loaded for the runner's life, so that every point after
    // the first finds them in memory.
    PointRunner(const Sweep& sweep, std::filesystem::path pluginDir);
    ~PointRunner();
    PointRunner(const PointRunner&) = delete;
    PointRunner& operator=(const PointRunner&) = delete;

    // Never throws for a fault of the point (a bad value, a diverging run): that is a failed
    // result. With `outputs`, the run's signal files, plot and summary are written there too.
    PointResult run(std::span<const double> values, const std::optional<std::filesystem::path>& outputs);

private:
    const Sweep& sweep_;
    std::filesystem::path pluginDir_;
    std::vector<void*> handles_;
};

}  // namespace qelsim::sweep
