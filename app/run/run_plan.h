// From a scenario to what a run needs: the engine's model (blocks with their plug-in files and
// argument values, connections, logged ports, step, solver), the stop step, the names of the
// logged columns, the reference/measurement pairs to analyse and the plot panels. Every name in
// the scenario is checked against the block catalogue and the built-in block kinds. The work is
// split by job: scenario_fields.h reads typed values, model_reader.h the blocks and their wiring,
// output_plan.h the log, analysis and plot; run_plan.cpp reads the scenario's own fields.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/scenario.h"
#include "host/engine/engine.h"

namespace qelsim::run {

struct LoggedSignal {
    std::string name;        // "motor.measuredCurrent"
    qelengine::PortRef port;
    int width = 0;           // known once the engine has registered the blocks
    int firstColumn = 0;     // within the logged values, the time column not counted
};

// One logged signal, or one element of it.
struct SignalSelection {
    std::string text;        // as written in the scenario
    std::string place;       // where it is written, for messages
    int logged = 0;          // index into RunPlan::logged
    int element = -1;        // -1: the whole signal
};

struct AnalysisConfig {
    std::string name;                      // "position"
    std::string unit;                      // "deg"
    SignalSelection reference, measured;
    double band = 0.0;                     // settling band, absolute; 0: 2 % of the step
    std::optional<double> disturbanceTime; // a load step, analysed apart from the reference step
    int referenceColumn = 0;               // filled by assignColumns
    int measuredColumn = 0;
};

struct PlotLine {
    int column = 0;
    std::string label;
};

struct PlotPanelConfig {
    struct Entry {
        SignalSelection signal;
        std::vector<std::string> labels;   // one per element drawn; empty: the signal's name
    };
    std::string title;
    std::string unit;
    std::vector<Entry> entries;
    std::optional<std::pair<double, double>> timeRange;   // a zoom; the whole run otherwise
    std::vector<PlotLine> lines;                          // filled by assignColumns
};

struct RunPlan {
    std::string name;
    std::string description;
    std::string origin;                     // where the scenario came from, for messages
    qelengine::ModelConfig model;
    double stopTime = 0.0;
    int64_t stopStep = 0;
    std::vector<LoggedSignal> logged;
    std::vector<std::string> columnNames;   // one per logged value: "motor.measuredCurrent[0]"
    std::vector<AnalysisConfig> analysis;
    std::string plotTitle;
    std::vector<PlotPanelConfig> panels;
};

struct RunOverrides {
    std::optional<double> stopTime;
    std::optional<qelengine::Solver> solver;
};

// The solvers a scenario or --solver may name, the default first.
inline constexpr std::array kSolvers = {qelengine::Solver::ode4, qelengine::Solver::ode1};
std::optional<qelengine::Solver> solverNamed(std::string_view name);
// "ode4 or ode1".
std::string solverNames();

// Error naming the item and where it is in the scenario when anything is wrong.
RunPlan buildRunPlan(const Scenario& scenario, const std::filesystem::path& pluginDir, const RunOverrides& overrides);

}  // namespace qelsim::run
