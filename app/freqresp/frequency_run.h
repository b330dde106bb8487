// One run of a frequency response: the base scenario with the injected sine at one frequency,
// simulated through the same Simulation as `qelsim run`, and the complex amplitude of that
// frequency in every recorded signal over the two measuring windows that end the run. The
// plug-ins keep per-process state: one run at a time in a process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/common/output_folder.h"
#include "app/freqresp/freqresp_file.h"
#include "app/freqresp/frequency_analysis.h"

namespace qelsim::freqresp {

// The signals a run records, in this order: the sine, the wire after the sum, the wire's source
// (the signal before the sum), then the measured signals.
std::vector<std::string> recordedSignals(const FrequencyResponse& fr);
inline constexpr size_t kSineSignal = 0, kAfterSignal = 1, kBeforeSignal = 2, kFirstMeasured = 3;

struct SignalBins {
    Complex first;             // the first window
    Complex second;            // the second, which the response is taken from
    double harmonics = 0.0;    // harmonic content in the second window
};

struct FrequencyMeasurement {
    bool ok = false;
    std::string message;               // why the run failed
    std::vector<SignalBins> signals;   // as recordedSignals
    double seconds = 0.0;              // wall time of the simulation
};

// Builds the base scenario once without running it, and checks what only a loaded model can say:
// each measured signal is recorded and one value wide (or an element is named), and so is the
// wire of the injection. Error at the place in the file. Returns the files the model reads (CSV
// inputs and plug-ins), which no result may replace.
std::vector<InputFile> checkModel(const FrequencyResponse& fr, const std::filesystem::path& pluginDir);

// The amplitude a relative one stands for: the fraction of the wire's magnitude at the start,
// from a run without the sine. Error at the amplitude's place when that magnitude is zero.
double resolveAmplitude(const FrequencyResponse& fr, const std::filesystem::path& pluginDir);

// Runs frequency `index` with the sine at `amplitude`. Never throws for a fault of the run (a
// divergence, a refused value): that is a failed measurement.
FrequencyMeasurement measureFrequency(const FrequencyResponse& fr, size_t index, double amplitude, const std::filesystem::path& pluginDir);

}  // namespace qelsim::freqresp
