// The results folder of a sweep, the same on one machine and on a cluster:
//   design.json           the sweep file and its base scenario, as the sweep was started
//   points/<index>.json   one file per finished point: its values, status, message and metrics
//   points/<index>/       with "keep": "outputs", what `qelsim run` writes for the point
//   sweep.csv, sweep.json, percentiles.csv, *.png   written by collect
// Every file is written under a temporary name and renamed, so a point file exists only complete:
// a point is finished exactly when its file is there, which is what resuming relies on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/common/output_folder.h"
#include "app/sweep/point_runner.h"
#include "app/sweep/sweep_file.h"

namespace qelsim::sweep {

// The files the points read: the base scenario's file (when the sweep was started from its sweep
// file), the scenario's CSV inputs and the plug-ins in `pluginDir`.
std::vector<InputFile> sweepInputs(const Sweep& sweep, const std::filesystem::path& pluginDir);

// Marks the folder as a sweep's results and writes design.json with the digest of every input;
// or, when the folder holds a design already, checks that it describes the same sweep (the same
// sweep document and base scenario) and that no input changed since: Error when the folder holds
// another sweep's results, or naming the input that changed (the points run before and after it
// would not belong together).
void writeOrCheckDesign(const std::filesystem::path& dir, const Sweep& sweep, const std::filesystem::path& sweepFile,
                        const std::vector<InputFile>& inputs);
// The sweep whose results the folder holds. Error when there is no readable design.json.
Sweep loadDesign(const std::filesystem::path& dir);

std::filesystem::path pointFile(const std::filesystem::path& dir, const Sweep& sweep, int64_t index);
std::filesystem::path pointOutputs(const std::filesystem::path& dir, const Sweep& sweep, int64_t index);
void writePointFile(const std::filesystem::path& dir, const Sweep& sweep, int64_t index, std::span<const double> values,
                    const PointResult& result);
// The indices of the point files present (one listing of the folder, not one look-up per point).
std::set<int64_t> finishedPoints(const std::filesystem::path& dir, const Sweep& sweep);

struct CollectCounts {
    int64_t points = 0;
    int64_t ok = 0;
    int64_t failed = 0;
    int64_t missing = 0;
};

// Merges the point files into sweep.csv, sweep.json, the plots and (Monte Carlo) percentiles.csv.
// Missing points are counted and left out; a point file that does not belong to the design is an
// Error naming it. `report` receives a few lines for the terminal.
CollectCounts collectResults(const std::filesystem::path& dir, const Sweep& sweep, std::string& report);

}  // namespace qelsim::sweep
