#include "app/run/run_command.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "app/common/block_catalog.h"
#include "app/common/error.h"
#include "app/common/files.h"
#include "app/common/number_format.h"
#include "app/common/options.h"
#include "app/run/outputs.h"
#include "app/run/progress.h"
#include "app/run/simulation.h"
#include "app/run/state_file.h"

namespace qelsim::run {

const char* const kRunHelp =
    "usage: qelsim run [SCENARIO] [--out DIR] [--set BLOCK.NAME=VALUE ...] [--stop-time T]\n"
    "                  [--solver ode4|ode1] [--save-state FILE] [--resume FILE] [--plugin-dir DIR]\n"
    "\n"
    "Simulates a closed drive loop: the blocks of the scenario (a JSON file, see docs/scenario.md)\n"
    "loaded from their plug-ins, wired together and run with a fixed step. Without SCENARIO it runs\n"
    "the built-in default, a position loop of the dq motor with its dq position controller.\n"
    "\n"
    "Writes into the output folder: signals.csv and signals.mat (time and every logged signal),\n"
    "plot.png (references against measurements, currents, voltages, torque) and summary.json, and\n"
    "prints a short summary (final values, rise time, overshoot, settling time, steady-state error).\n"
    "\n"
    "options:\n"
    "  --out DIR              output folder (default out/<scenario name>)\n"
    "  --set BLOCK.NAME=VALUE ...\n"
    "                         set model arguments of plug-in blocks or parameters of built-in\n"
    "                         blocks; VALUE is JSON (a number, an array); --set may be repeated\n"
    "  --stop-time T          simulate up to T seconds (after --resume: the time to continue to)\n"
    "  --solver ode4|ode1     integration method (default: the scenario's, else ode4)\n"
    "  --save-state FILE      at the stop time, save every block's state and the engine's into FILE\n"
    "  --resume FILE          continue from a state saved with --save-state\n"
    "  --plugin-dir DIR       where the plug-ins lie (default: the build tree of this executable)\n"
    "  --quiet                no progress bar and no summary\n"
    "  -h, --help             this text\n";

namespace {

constexpr OptionSpec kOptions[] = {
    {"--out"}, {"--set", OptionSpec::Takes::list}, {"--stop-time"}, {"--solver"}, {"--save-state"}, {"--resume"},
    {"--plugin-dir"}, {"--quiet", OptionSpec::Takes::nothing},
};

double parseTime(const std::string& option, const std::string& text) {
    double value = 0.0;
    if (!readNumber(text, value)) throw Error(option, "'" + text + "' is not a number", Error::Kind::usage);
    if (!(value > 0.0) || !std::isfinite(value)) {
        throw Error(option, "must be a positive number of seconds, got " + text, Error::Kind::usage);
    }
    return value;
}

qelengine::Solver parseSolver(const std::string& text) {
    const std::optional<qelengine::Solver> solver = solverNamed(text);
    if (!solver) throw Error("--solver", "unknown solver '" + text + "' (expected " + solverNames() + ")", Error::Kind::usage);
    return *solver;
}

}  // namespace

void runCommand(std::span<const std::string> args, const Console& console) {
    const CommandLine line(args, kOptions, 1);
    SimulationOptions options;
    options.settings = line.values("--set");
    if (const auto text = line.value("--stop-time")) options.stopTime = parseTime("--stop-time", *text);
    if (const auto text = line.value("--solver")) options.solver = parseSolver(*text);
    const std::optional<std::string> pluginDir = line.value("--plugin-dir");
    options.pluginDir = pluginDir ? std::filesystem::path(*pluginDir) : defaultPluginDir(console.argv0);
    const std::optional<std::string> resume = line.value("--resume");
    const std::optional<std::string> saveState = line.value("--save-state");
    const bool quiet = line.has("--quiet");

    Scenario scenario = line.positional().empty() ? defaultScenario() : loadScenarioFile(line.positional().front());
    Simulation simulation(std::move(scenario), options);
    const RunPlan& plan = simulation.plan();
    if (resume) {
        simulation.restoreStateFile(*resume);
        if (plan.stopStep <= simulation.step()) {
            throw Error("--stop-time", "the run to continue already reached " + formatNumber(simulation.time()) +
                                           " s; give a later stop time");
        }
    }

    Progress progress(!quiet && standardErrorIsTerminal(), simulation.step(), plan.stopStep, plan.model.stepSize);
    simulation.run([&](int64_t step) { progress.update(step); });
    std::optional<qelengine::EngineState> savedState;
    if (saveState) savedState = simulation.saveState();
    const nlohmann::ordered_json summary = simulation.summary();
    progress.finish();

    const std::filesystem::path outDir = line.value("--out") ? std::filesystem::path(*line.value("--out"))
                                                             : std::filesystem::path("out") / plan.name;
    std::optional<AtomicFile> stateFile;
    if (savedState) {
        stateFile.emplace(*saveState);
        writeStateFile(*stateFile, plan.name, simulation.stateOrigin(), *savedState);
    }
    writeResults(outDir, {plan, simulation.log(), summary});
    if (stateFile) stateFile->commit();

    if (!quiet) {
        console.out << simulation.summaryText();
        std::error_code ignored;
        const std::filesystem::path shown = std::filesystem::absolute(outDir, ignored).lexically_normal();
        console.out << "results in " << shown.string() << "/ (" << outputFileNames() << ")\n";
        if (savedState) console.out << "state at " << formatNumber(plan.stopTime) << " s saved in " << *saveState << "\n";
    }
}

}  // namespace qelsim::run
