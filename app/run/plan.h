// What a run is made of once its scenario is read: the engine's model, the stop step, the logged
// signals and their columns, the analysis and the plot panels; and the logged rows as a run hands
// them on. Filled by run_plan.h (the scenario's own fields) and output_plan.h (log, analysis, plot).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/engine/engine.h"

namespace qelsim::run {

struct LoggedSignal {
    std::string name;        // "motor.measuredCurrent"
    qelengine::PortRef port;
    int width = 0;           // known once the engine has registered the blocks
    int firstColumn = 0;     // within the logged values, the time column not counted
    std::string unit;        // from the block catalogue; "" when unknown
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

// A figure of one logged value over a window of time, named in the scenario's analysis by its kind:
// rms (root mean square), peak (largest magnitude), ripple (largest minus smallest value) or energy
// (time integral by the trapezoidal rule, of a power signal in W: J).
struct SignalMetricConfig {
    enum class Kind { rms, peak, ripple, energy };
    std::string name;                                  // "currentRms"
    Kind kind = Kind::rms;
    SignalSelection signal;
    std::optional<std::pair<double, double>> window;   // without one: the run (ripple: its last tenth)
    std::string unit;                                  // of the figure
    int column = 0;                                    // filled by assignColumns
};

inline constexpr std::array<std::pair<SignalMetricConfig::Kind, std::string_view>, 4> kSignalMetricKinds = {{
    {SignalMetricConfig::Kind::rms, "rms"},
    {SignalMetricConfig::Kind::peak, "peak"},
    {SignalMetricConfig::Kind::ripple, "ripple"},
    {SignalMetricConfig::Kind::energy, "energy"},
}};
std::string_view signalMetricKindName(SignalMetricConfig::Kind kind);
// The figure's unit from its signal's: energy of W is J, of anything else the unit times s.
std::string signalMetricUnit(SignalMetricConfig::Kind kind, const std::string& signalUnit);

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
    std::vector<std::filesystem::path> inputFiles;   // files the blocks read (CSV inputs)
    qelengine::ModelConfig model;
    double stopTime = 0.0;
    int64_t stopStep = 0;
    std::vector<LoggedSignal> logged;
    std::vector<std::string> columnNames;   // one per logged value: "motor.measuredCurrent[0]"
    std::vector<AnalysisConfig> analysis;
    std::vector<SignalMetricConfig> signalMetrics;
    std::string plotTitle;
    std::string plotSettings;               // "set: speedReference.final=1500": under the title
    std::vector<PlotPanelConfig> panels;
};

// Logged rows, as Simulation::streamRows hands them on: a time each and one value per logged
// column (named in RunPlan::columnNames), row by row.
struct SignalRows {
    int columns = 0;
    std::span<const double> time;
    std::span<const double> values;   // row-major: time.size() rows of `columns` values
    size_t size() const { return time.size(); }
    std::span<const double> row(size_t index) const {
        return values.subspan(index * static_cast<size_t>(columns), static_cast<size_t>(columns));
    }
};

}  // namespace qelsim::run
