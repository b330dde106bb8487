// A scenario: the JSON document that describes one closed-loop simulation (blocks with their
// model arguments, connections, logged signals, stop time, solver, analysis and plot). The schema
// is described in docs/scenario.md. This unit reads the document, remembering where every value
// came from, and applies command-line settings to it; run_plan.h turns it into a model the engine
// runs.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/common/error.h"
#include "app/run/setting.h"

namespace qelsim::run {

struct Scenario {
    std::string origin;                 // the file as given, or "default scenario"
    std::filesystem::path baseDir;      // where relative file names in the scenario start
    nlohmann::ordered_json document;
    // Where each value came from, by its path as messages name it ("stopTime",
    // "blocks.motor.arguments.inertia", "connections[3].to"): "file:line" for a value read from
    // the text, "--set motor.inertia=3" for one set on the command line.
    std::map<std::string, std::string, std::less<>> places;
    std::string file;                   // the file as given; empty when it came from no file
    std::string sha256;                 // SHA-256 of the text it was read from, in hex

    // The place of the value at `path`, else of the nearest value that encloses it, else the
    // origin.
    std::string placeOf(std::string_view path) const;
    // Error at the place of `path`: "file:line: path: message".
    [[noreturn]] void fail(std::string_view path, const std::string& message) const;
};

// How deep objects and arrays may nest; a scenario needs about six levels.
constexpr size_t kMaxScenarioDepth = 64;

// Reads and parses a scenario file. Error naming the file and the system's reason when it cannot
// be read, and file:line for malformed JSON, nesting deeper than kMaxScenarioDepth, a key given
// twice in one object or a number out of the range of a double.
Scenario loadScenarioFile(const std::filesystem::path& file);
Scenario parseScenario(std::string_view text, std::string origin, std::filesystem::path baseDir);

// The built-in default: the dq position loop, shipped as scenarios/dq_position_loop.json.
Scenario defaultScenario();
std::string_view defaultScenarioText();

// Applies one setting: a model argument of a plug-in block or a parameter of a built-in block.
// The value goes into the document as it is (numbers exact; one that is not finite as its text,
// which the reader takes as that number) and is then checked with the rest of the scenario, in
// one place for every front end. Error at the setting's origin when it names no block or
// parameter.
void applySetting(Scenario& scenario, const Setting& setting);

}  // namespace qelsim::run
