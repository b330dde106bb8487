// The simulation API as the scripting front ends use it: a Simulation from a RunRequest, and a
// finished run's plan, log and summary kept together so that the front end can write the same
// files qelsim run writes.
#pragma once

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/common/output_folder.h"
#include "app/run/simulation.h"
#include "app/scripting/script_run.h"

namespace qelsim::scripting {

run::Scenario loadScenario(const ScenarioSource& source);
// The scenario with the request's settings, stop time and solver, loaded and set to time 0.
// Error naming the option (by the front end's name) when the stop time or solver is invalid.
std::unique_ptr<run::Simulation> openSimulation(const RunRequest& request);

// A copy of what a simulation has logged, with its plan and summary.
struct RunRecord {
    run::RunPlan plan;
    qelengine::SignalLog log;
    nlohmann::ordered_json summary;
    std::vector<InputFile> inputs;   // what the run read: no output may replace them
};
RunRecord takeRecord(run::Simulation& simulation);
// The files a simulation read (scenario, CSV inputs, plug-ins), which no output may replace.
std::vector<InputFile> runInputs(const run::Simulation& simulation);

std::vector<LoggedInfo> loggedInfo(const run::RunPlan& plan);

// The files of qelsim run, each complete or not at all. Error naming the file, and (as qelsim run
// refuses them) when the file is, or the folder holds, one of the run's inputs.
void writeCsv(const RunRecord& record, const std::filesystem::path& file);
void writeMat(const RunRecord& record, const std::filesystem::path& file);
// All of them into a folder: signals.csv, signals.mat, plot.png, summary.json, report.html.
void writeFolder(const RunRecord& record, const std::filesystem::path& dir);

}  // namespace qelsim::scripting
