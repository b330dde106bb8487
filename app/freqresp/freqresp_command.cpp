#include "app/freqresp/freqresp_command.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "app/common/block_catalog.h"
#include "app/common/error.h"
#include "app/common/options.h"
#include "app/common/output_folder.h"
#include "app/run/progress.h"
#include "app/sweep/workers.h"

namespace qelsim::freqresp {

const char* const kFreqrespHelp =
    "usage: qelsim freqresp FREQRESP.json|DIR [--out DIR] [--jobs N] [--plugin-dir DIR] [--quiet]\n"
    "\n"
    "Measures the frequency response of a loop by simulation, as a frequency-response file\n"
    "describes (see docs/freqresp.md): a small sine is added on one wire of a scenario, one run per\n"
    "frequency, and the response of every measured signal is taken by a single-bin Fourier\n"
    "analysis over whole periods once the run has settled. Writes frf.csv (gain, phase, harmonic\n"
    "content and steadiness per frequency and response), frf.json (crossover frequency, phase and\n"
    "gain margin, -3 dB bandwidth) and bode.png into the results folder. Frequencies already\n"
    "measured there are not run again.\n"
    "\n"
    "options:\n"
    "  --out DIR          results folder (default out/<name>; DIR itself when DIR is given)\n"
    "  --jobs N           worker processes (default: the cores this process may use)\n"
    "  --plugin-dir DIR   where the plug-ins lie (default: the build tree of this executable)\n"
    "  --quiet            no summary\n"
    "  -h, --help         this text\n";

namespace {

constexpr OptionRule kOptions[] = {{"--out"}, {"--jobs"}, {"--plugin-dir"}, {"--quiet", OptionRule::Takes::nothing}, {"--worker"}};

int availableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::filesystem::path executablePath(const char* argv0) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return self;
    return std::filesystem::absolute(argv0 != nullptr ? argv0 : "qelsim", error);
}

std::vector<FrequencyMeasurement> readAll(const std::filesystem::path& dir, const FrequencyResponse& fr, int64_t& missing) {
    std::vector<FrequencyMeasurement> all;
    missing = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(fr.runs.size()); ++i) {
        std::optional<FrequencyMeasurement> m = readPointFile(dir, fr, i);
        if (!m) ++missing;
        all.push_back(m ? *m : FrequencyMeasurement{});
    }
    return all;
}

}  // namespace

ResponseTable measureInProcess(const FrequencyResponse& fr, const std::filesystem::path& pluginDir, double* amplitudeOut) {
    checkModel(fr, pluginDir);
    const double amplitude = resolveAmplitude(fr, pluginDir);
    if (amplitudeOut != nullptr) *amplitudeOut = amplitude;
    std::vector<FrequencyMeasurement> measurements;
    for (size_t i = 0; i < fr.runs.size(); ++i) measurements.push_back(measureFrequency(fr, i, amplitude, pluginDir));
    return responseTable(fr, measurements);
}

void freqrespCommand(std::span<const std::string> args, const Console& console) {
    const CommandLine line(args, kOptions, 1);
    const std::filesystem::path pluginDir = line.value("--plugin-dir") ? std::filesystem::path(*line.value("--plugin-dir"))
                                                                       : defaultPluginDir(console.argv0);
    if (const auto worker = line.value("--worker")) {
        const Design design = loadDesign(*worker);
        sweep::serveOrders(static_cast<int64_t>(design.study.runs.size()), [&](int64_t index) {
            const FrequencyMeasurement m = measureFrequency(design.study, static_cast<size_t>(index), design.amplitude, pluginDir);
            writePointFile(*worker, design.study, index, m);
            return m.ok;
        });
        return;
    }
    if (line.positional().empty()) throw usageError("name a frequency-response file or a results folder");
    const std::filesystem::path input = line.positional().front();
    int jobs = availableCores();
    if (const auto text = line.value("--jobs")) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(text->c_str(), &end, 10);
        if (text->empty() || *end != '\0' || errno != 0 || value < 1 || value > 4096)
            throw Error("--jobs", "expected a whole number from 1 to 4096, got '" + *text + "'", Error::Kind::usage);
        jobs = static_cast<int>(value);
    }

    std::error_code error;
    Design design;
    std::filesystem::path dir;
    const bool isFolder = std::filesystem::is_directory(input, error);
    std::vector<InputFile> inputs;
    if (isFolder) {
        design = loadDesign(input);
        dir = line.value("--out") ? std::filesystem::path(*line.value("--out")) : input;
    } else {
        design.study = loadFrequencyResponseFile(input);
        dir = line.value("--out") ? std::filesystem::path(*line.value("--out")) : std::filesystem::path("out") / design.study.name;
        inputs.push_back({"the frequency-response file", input});
        if (!design.study.scenario.file.empty()) inputs.push_back({"the scenario", design.study.scenario.file});
    }
    // Everything a loaded model can say is checked here, before any worker starts; the folder and
    // that no result replaces an input, before anything is written.
    const std::vector<InputFile> modelInputs = checkModel(design.study, pluginDir);
    inputs.insert(inputs.end(), modelInputs.begin(), modelInputs.end());
    checkResultFolder(dir, ResultKind::freqresp);
    checkFolderSparesInputs("--out", dir, inputs);
    if (!isFolder) design.amplitude = resolveAmplitude(design.study, pluginDir);
    if (!isFolder || line.value("--out")) writeOrCheckDesign(dir, design, isFolder ? std::filesystem::path(design.study.origin) : input);
    const FrequencyResponse& fr = design.study;

    const std::set<int64_t> finished = finishedPoints(dir, fr);
    std::vector<int64_t> todo;
    for (int64_t i = 0; i < static_cast<int64_t>(fr.runs.size()); ++i) {
        if (finished.count(i) == 0) todo.push_back(i);
    }
    sweep::WorkerOptions workers;
    workers.jobs = jobs;
    workers.executable = executablePath(console.argv0);
    workers.resultsDir = dir;
    workers.pluginDir = pluginDir;
    workers.command = "freqresp";
    const sweep::WorkOutcome outcome = sweep::runWorkerPoints(workers, todo, [](int64_t, int64_t) {}, [&](int64_t point, const std::string& message) {
        FrequencyMeasurement crashed;
        crashed.message = message;
        writePointFile(dir, fr, point, crashed);
    });
    if (!outcome.stopped.empty()) {
        throw Error("", outcome.stopped + "; " + std::to_string(static_cast<int64_t>(todo.size()) - outcome.done) +
                            " frequencies unfinished: run again to finish them");
    }
    int64_t missing = 0;
    const std::vector<FrequencyMeasurement> measurements = readAll(dir, fr, missing);
    if (missing > 0) throw Error(dir.string(), std::to_string(missing) + " frequencies have no results yet; run again to finish them");
    const ResponseTable table = responseTable(fr, measurements);
    std::string report;
    writeResults(dir, design, table, report);
    if (!line.has("--quiet")) console.out << report;
    // The others' results are written; a frequency whose run diverged is still no success.
    const auto failed = std::count(table.status.begin(), table.status.end(), "failed");
    if (failed > 0) {
        throw Error(dir.string(), std::to_string(failed) + " of " + std::to_string(table.status.size()) +
                                      " frequencies failed (see frf.json); the others' results are written", Error::Kind::diverged);
    }
}

}  // namespace qelsim::freqresp
