// From a scenario to what a run needs: the engine's model (blocks with their plug-in files and
// argument values, connections, logged ports, step, solver), the stop step, the names of the
// logged columns, the reference/measurement pairs to analyse and the plot panels. Every name in
// the scenario is checked against the block catalogue and the built-in block kinds. The work is
// split by job: scenario_fields.h reads typed values, model_reader.h the blocks and their wiring,
// output_plan.h the log, analysis and plot; run_plan.cpp reads the scenario's own fields.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/common/error.h"
#include "app/run/plan.h"
#include "app/run/scenario.h"

namespace qelsim::run {

// What a front end gives in place of the scenario's stop time and solver, and how it calls them
// in messages. buildRunPlan checks them with the scenario's own, in one place for every front end.
struct RunOverrides {
    std::optional<double> stopTime;
    std::optional<std::string> solver;            // a name from qelengine::kSolverNames
    std::string stopTimeOption = "--stop-time";
    std::string solverOption = "--solver";
    Error::Kind kind = Error::Kind::input;        // of a fault in them
};

// "ode4 or ode1".
std::string solverNames();

// Error naming the item and where it is in the scenario when anything is wrong.
RunPlan buildRunPlan(const Scenario& scenario, const std::filesystem::path& pluginDir, const RunOverrides& overrides);

}  // namespace qelsim::run
