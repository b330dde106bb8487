// What a script asks of a simulation and gets back, in plain types: the front ends of scripting
// languages (the Python module, the Octave functions) turn their own values into these. This
// header includes nothing of the host interface, so that a front end built against another
// array API (Octave's MEX) can use it in the same file as that API.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/setting.h"

namespace qelsim::scripting {

// Where the scenario comes from: a file, JSON text (a script's own dictionary or struct, encoded),
// or neither for the built-in default.
struct ScenarioSource {
    std::optional<std::filesystem::path> file;
    std::optional<std::string> json;
    std::string jsonOrigin = "scenario";   // names JSON text in messages
};

struct RunRequest {
    ScenarioSource scenario;
    std::vector<run::Setting> settings;       // applied in order
    std::optional<double> stopTime;           // checked with the scenario's (run_plan.h)
    std::optional<std::string> solver;        // a solver's name
    std::filesystem::path pluginDir;
    // How the front end calls its options, for messages: "stop_time" in Python, "stopTime" in Octave.
    std::string stopTimeOption = "stop_time";
    std::string solverOption = "solver";
};

struct LoggedInfo {
    std::string name;     // "motor.measuredCurrent"
    int firstColumn = 0;  // within the logged values, time not counted
    int width = 0;
    std::string unit;     // "" when unknown (built-in blocks)
};

// A whole run's log: the time column and the logged values row by row.
struct PlainRun {
    std::vector<double> time;
    std::vector<LoggedInfo> logged;
    int columns = 0;
    std::vector<double> values;   // time.size() rows of `columns` values
    std::string summaryJson;
};

// Runs the scenario to its stop time. Error (app/common/error.h) with the message qelsim gives.
// `between`, if given, is called between chunks of steps; an exception it throws (an interrupt)
// ends the run, which is then gone, and goes on to the caller.
PlainRun runPlain(const RunRequest& request, const std::function<void(int64_t step)>& between = {});

// The blocks of the catalogue as a JSON array of {model, description}.
std::string blockListJson();
// The reference of one block as a JSON object: ports, arguments, states, records. Error for an
// unknown name, as qelsim info gives it.
std::string blockReferenceJson(std::string_view model);

}  // namespace qelsim::scripting
