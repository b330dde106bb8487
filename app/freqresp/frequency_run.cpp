#include "app/freqresp/frequency_run.h"

#include <chrono>
#include <cmath>

#include "app/common/error.h"
#include "app/common/number_format.h"
#include "app/run/simulation.h"

namespace qelsim::freqresp {
namespace {

run::SimulationOptions simulationOptions(const FrequencyResponse& fr, const std::filesystem::path& pluginDir) {
    run::SimulationOptions options;
    options.pluginDir = pluginDir;
    options.overrides.solver = fr.solver;
    return options;
}

// The log column of a signal as the file names it: "motor.measuredCurrent", "currentsDq[1]".
int columnOf(const run::RunPlan& plan, const std::string& signal, std::string& problem) {
    std::string whole = signal;
    int element = -1;
    if (const size_t bracket = signal.find('['); bracket != std::string::npos) {
        whole = signal.substr(0, bracket);
        char* end = nullptr;
        const long index = std::strtol(signal.c_str() + bracket + 1, &end, 10);
        if (end == signal.c_str() + bracket + 1 || *end != ']' || end[1] != '\0' || index < 0) {
            problem = "expected signal or signal[element], got '" + signal + "'";
            return -1;
        }
        element = static_cast<int>(index);
    }
    for (const run::LoggedSignal& logged : plan.logged) {
        if (logged.name != whole && logged.name != whole + ".out") continue;
        if (element < 0 && logged.width != 1) {
            problem = "'" + signal + "' is " + std::to_string(logged.width) + " values wide; name one element, e.g. " + whole + "[0]";
            return -1;
        }
        if (element >= logged.width) {
            problem = "'" + signal + "': the signal has " + std::to_string(logged.width) + " elements";
            return -1;
        }
        return logged.firstColumn + std::max(element, 0);
    }
    problem = "'" + signal + "' is not a signal of the scenario";
    return -1;
}

std::vector<int> columns(const FrequencyResponse& fr, const run::RunPlan& plan) {
    std::vector<int> result;
    const std::vector<std::string> signals = recordedSignals(fr);
    for (size_t i = 0; i < signals.size(); ++i) {
        std::string problem;
        const int column = columnOf(plan, signals[i], problem);
        if (column < 0) {
            const std::string path = i < kFirstMeasured ? "injection.at" : "measure[" + std::to_string(i - kFirstMeasured) + "]";
            const std::string place = i < kFirstMeasured ? fr.base.placeOf("log[0]") : fr.base.placeOf("log[" + std::to_string(i) + "]");
            throw Error(place, path + ": " + problem);
        }
        result.push_back(column);
    }
    return result;
}

// A sum whose two inputs differ in width is the one fault splicing can add: say it of the wire.
run::Simulation openSimulation(const FrequencyResponse& fr, const run::SimulationOptions& options) {
    try {
        return run::Simulation(fr.base, options);
    } catch (const Error& error) {
        if (error.message().find(kSumBlock) == std::string::npos) throw;
        throw Error(fr.base.placeOf(""), "injection.at: the wire into '" + fr.injectionAt + "' (from " + fr.wireSource +
                                             ") cannot carry the sine; inject on a wire one value wide (" + error.message() + ")");
    }
}

}  // namespace

std::vector<std::string> recordedSignals(const FrequencyResponse& fr) {
    std::vector<std::string> signals = {kInjectionBlock, kSumBlock, fr.wireSource};
    signals.insert(signals.end(), fr.measured.begin(), fr.measured.end());
    return signals;
}

std::vector<InputFile> checkModel(const FrequencyResponse& fr, const std::filesystem::path& pluginDir) {
    run::Simulation simulation = openSimulation(fr, simulationOptions(fr, pluginDir));
    columns(fr, simulation.plan());
    std::vector<InputFile> inputs;
    for (const std::filesystem::path& file : simulation.plan().inputFiles) inputs.push_back({"the CSV input", file});
    for (const qelengine::BlockConfig& block : simulation.plan().model.blocks) {
        if (!block.plugin.empty()) inputs.push_back({"the plug-in", block.plugin});
    }
    return inputs;
}

double resolveAmplitude(const FrequencyResponse& fr, const std::filesystem::path& pluginDir) {
    if (!fr.relativeAmplitude) return fr.amplitude;
    run::Simulation simulation = openSimulation(fr, simulationOptions(fr, pluginDir));
    const std::vector<int> column = columns(fr, simulation.plan());
    if (fr.startSample > 0) simulation.advanceTo(static_cast<double>(fr.startSample) * kSamplePeriod);
    if (simulation.diverged()) throw Error(fr.amplitudePlace, "the run to the injection's start diverged: " + simulation.divergence());
    const qelengine::SignalLog& log = simulation.log();
    const double value = log.time.empty() ? 0.0 : log.at(log.time.size() - 1, column[kBeforeSignal]);
    const double amplitude = *fr.relativeAmplitude * std::fabs(value);
    if (!(amplitude > 0.0) || !std::isfinite(amplitude)) {
        throw Error(fr.amplitudePlace, "injection.amplitude.relative: " + fr.wireSource + " is " + formatNumber(value) + " at the start (" +
                                           formatNumber(static_cast<double>(fr.startSample) * kSamplePeriod) +
                                           " s), so a relative amplitude is " + formatNumber(amplitude) + "; give an absolute amplitude");
    }
    return amplitude;
}

FrequencyMeasurement measureFrequency(const FrequencyResponse& fr, size_t index, double amplitude, const std::filesystem::path& pluginDir) {
    FrequencyMeasurement result;
    const FrequencyRun& run = fr.runs[index];
    try {
        run::SimulationOptions options = simulationOptions(fr, pluginDir);
        options.overrides.stopTime = run.stopTime;
        options.settings = injectionSettings(run, fr.startSample > 0 ? 0.0 : amplitude, fr.startSample);
        const auto start = std::chrono::steady_clock::now();
        run::Simulation simulation = openSimulation(fr, options);
        const std::vector<int> column = columns(fr, simulation.plan());
        if (fr.startSample > 0) {
            simulation.advanceTo(static_cast<double>(fr.startSample) * kSamplePeriod);
            if (!simulation.diverged()) {
                simulation.set(run::makeSetting(std::string(kInjectionBlock) + ".amplitude", amplitude, "the injection's amplitude"));
            }
        }
        if (!simulation.diverged()) simulation.advanceTo(run.stopTime);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (simulation.diverged()) {
            result.message = "the run diverged: " + simulation.divergence();
            return result;
        }
        // Each sample of the two windows from the row at its time (the last one, where a segment's
        // end repeats a row).
        const qelengine::SignalLog& log = simulation.log();
        const int64_t count = 2 * run.samples;
        std::vector<std::vector<double>> samples(column.size(), std::vector<double>(static_cast<size_t>(count), NAN));
        std::vector<bool> filled(static_cast<size_t>(count), false);
        for (size_t row = 0; row < log.time.size(); ++row) {
            const int64_t sample = std::llround(log.time[row] / kSamplePeriod) - run.firstSample;
            if (sample < 0 || sample >= count) continue;
            filled[static_cast<size_t>(sample)] = true;
            for (size_t s = 0; s < column.size(); ++s) samples[s][static_cast<size_t>(sample)] = log.at(row, column[s]);
        }
        for (bool f : filled) {
            if (!f) throw Error("", "the run's log misses samples of the measuring windows");
        }
        for (size_t s = 0; s < column.size(); ++s) {
            const std::span<const double> all(samples[s]);
            const std::span<const double> first = all.first(static_cast<size_t>(run.samples));
            const std::span<const double> second = all.subspan(static_cast<size_t>(run.samples));
            for (double v : all) {
                if (!std::isfinite(v)) {
                    result.message = "the run diverged: " + recordedSignals(fr)[s] + " is " + formatNumber(v) + " in the measuring window";
                    result.signals.clear();
                    return result;
                }
            }
            result.signals.push_back({fourierBin(first, run.cycles), fourierBin(second, run.cycles), harmonicContent(second, run.cycles)});
        }
        result.ok = true;
    } catch (const std::exception& error) {
        result.ok = false;
        result.message = error.what();
        result.signals.clear();
    }
    return result;
}

}  // namespace qelsim::freqresp
