// A frequency-response study: a base scenario, a wire of it on which a small sine is added (the
// injection point), the signals to measure, the frequencies, the sine's amplitude and how long
// each run settles and measures. The file (JSON, described in docs/freqresp.md) is read into a
// plan that says everything a run needs, checked whole before anything runs.
//
// The injection is spliced into the scenario as two built-in blocks: a sine `qelInjection` and a
// sum `qelInjectionSum` that takes the wire's source and the sine and feeds the wire's input, so
// the loop is broken there: the signal before the sum and after it give the loop gain.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/run/scenario.h"

namespace qelsim::freqresp {

using Json = nlohmann::ordered_json;

inline constexpr const char* kInjectionBlock = "qelInjection";
inline constexpr const char* kSumBlock = "qelInjectionSum";
// The controllers compute every 1e-4 s: the samples the responses are taken from, and the rate
// whose Nyquist frequency bounds the frequencies.
inline constexpr double kSamplePeriod = 1e-4;

// One run: the frequency as measured (adjusted so that a window holds whole periods in whole
// samples), and where its two measuring windows lie, in samples of kSamplePeriod from time 0.
struct FrequencyRun {
    double requested = 0.0;
    double frequency = 0.0;
    int cycles = 0;             // periods in one window
    int64_t samples = 0;        // samples in one window
    int64_t firstSample = 0;    // of the first window; the second follows it
    double stopTime = 0.0;      // the end of the second window
};

struct FrequencyResponse {
    std::string name;
    std::string description;
    std::string origin;                        // the file as given, for messages
    Json document;                             // the file's JSON
    std::optional<std::string> scenarioFile;   // as written; empty: the built-in default
    run::Scenario scenario;                    // the base scenario as read
    run::Scenario base;                        // with `set` applied, the injection spliced in, the log replaced
    std::string injectionAt;                   // the input whose wire carries the injection
    std::string wireSource;                    // the output that drives it
    std::vector<std::string> measured;         // signals whose response to the injection is wanted
    double amplitude = 0.0;                    // of the sine, in the wire's unit
    std::optional<double> relativeAmplitude;   // the amplitude is this fraction of the wire's value at the start
    int64_t startSample = 0;                   // the sine begins here
    double steadyTolerance = 0.01;
    std::optional<std::string> solver;
    std::vector<FrequencyRun> runs;
    std::string amplitudePlace;                // where the amplitude is written, for messages
};

// Reads a frequency-response file and its base scenario. Error at "file:line" for anything wrong,
// the scenario's own errors for the scenario.
FrequencyResponse loadFrequencyResponseFile(const std::filesystem::path& file);
FrequencyResponse parseFrequencyResponse(std::string_view text, std::string origin, const std::filesystem::path& baseDir,
                                         const std::optional<run::Scenario>& scenario);

// The settings that make the base scenario run at `run`'s frequency with the sine at `amplitude`
// (0 before the start), its phase such that it begins at zero.
std::vector<run::Setting> injectionSettings(const FrequencyRun& run, double amplitude, int64_t startSample);

}  // namespace qelsim::freqresp
