// A sweep: one base scenario run many times with some of its values changed. The sweep file (JSON,
// described in docs/sweep.md) names the base scenario, the parameters to vary by block.argument,
// the design (a grid, or a seeded Monte Carlo sample), the metrics to collect from each run's
// summary, an optional objective and how much to keep per point.
//
// The design is a pure function: the values of point i depend only on the sweep and on i, never on
// which process or shard runs it or in which order, so any subset of points can run anywhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/run/run_plan.h"
#include "app/run/scenario.h"
#include "app/run/setting.h"

namespace qelsim::sweep {

using Json = nlohmann::ordered_json;

// How one parameter is drawn in a Monte Carlo design.
struct Distribution {
    enum class Kind { uniform, normal };
    Kind kind = Kind::uniform;
    double low = 0.0, high = 0.0;     // uniform: [low, high)
    double mean = 0.0, sd = 0.0;      // normal
};

struct Parameter {
    std::string name;                 // "controller.speedGain"
    std::vector<double> values;       // grid: the values of this axis
    bool logScale = false;            // grid: the axis was given as a logarithmic range
    Distribution distribution;        // Monte Carlo
    std::string describe;             // one line for sweep.json: "uniform 0.00014 .. 0.00026"
};

struct Objective {
    std::string metric;
    bool minimize = true;
};

struct Sweep {
    std::string name;
    std::string description;
    std::string origin;                        // the sweep file as given, for messages
    std::optional<std::string> scenarioFile;   // as written; empty: the built-in default
    run::Scenario scenario;                    // the base scenario as read
    run::Scenario base;                        // the same with the sweep's fixed settings applied
    Json document;                             // the sweep file's JSON
    enum class Design { grid, monteCarlo };
    Design design = Design::grid;
    std::vector<Parameter> parameters;
    uint64_t seed = 0;                         // Monte Carlo
    int64_t points = 0;
    std::vector<std::string> metrics;          // "speed.settlingTime", "final.motor.measuredSpeed"
    std::vector<std::string> metricUnits;      // one per metric: "s", "%", "rev/min"; "" for none
    std::optional<Objective> objective;
    bool keepOutputs = false;                  // the run's files per point, not only its metrics
    run::RunOverrides overrides;               // stop time and solver, placed in the sweep file
};

// Reads a sweep file and its base scenario. Error at "file:line" for anything wrong in the sweep
// file, and the scenario's own errors for the scenario.
Sweep loadSweepFile(const std::filesystem::path& file);
// The same from text, with the base scenario given (for a sweep re-read from its results folder,
// whose copy of the scenario may no longer exist where it was).
Sweep parseSweep(std::string_view text, std::string origin, const std::filesystem::path& baseDir,
                 const std::optional<run::Scenario>& scenario);

// The unit of a metric of a run of `plan`: a time figure's "s", the overshoot's "%", an analysed
// pair's unit for its values, a logged signal's for final.<signal>; "" when none is known.
std::string metricUnit(const std::string& metric, const run::RunPlan& plan);

// The values of point `index` (0 <= index < points), one per parameter in order.
std::vector<double> pointValues(const Sweep& sweep, int64_t index);

// Shard k of n (1 <= k <= n) holds the points whose index modulo n is k - 1.
inline bool inShard(int64_t index, int shardIndex, int shardCount) { return index % shardCount == shardIndex - 1; }

// The point's values as settings, each the very double of the design.
std::vector<run::Setting> pointSettings(const Sweep& sweep, std::span<const double> values);

}  // namespace qelsim::sweep
