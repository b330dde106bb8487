/*
 * Runs the "run" command. It reads the options into SimulationOptions and loads the scenario,
 * either from a file or the built-in default. It builds a Simulation from that scenario and, for
 * --resume, restores the saved state before continuing. Before simulating it checks that no output
 * would replace an input and that the state file can be created, so a fault on the way out cannot
 * waste a finished run. Rows stream into RunOutputs during the run; then the state, the output
 * folder and the state file are written and committed in that order.
 */
#include "app/run/run_command.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/common/block_catalog.h"
#include "app/common/error.h"
#include "app/common/files.h"
#include "app/common/number_format.h"
#include "app/common/options.h"
#include "app/common/output_folder.h"
#include "app/run/outputs.h"
#include "app/run/progress.h"
#include "app/run/simulation.h"
#include "app/run/state_file.h"

namespace qelsim::run {

const char* const kRunHelp =
    "usage: qelsim run [SCENARIO] [--out DIR] [--set BLOCK.NAME=VALUE ...] [--stop-time T]\n"
    "                  [--solver ode4|ode1] [--save-state FILE] [--resume FILE] [--plugin-dir DIR]\n"
    "                  [--no-report]\n"
    "\n"
    "Simulates a closed drive loop: the blocks of the scenario (a JSON file, see docs/scenario.md)\n"
    "loaded from their plug-ins, wired together and run with a fixed step. Without SCENARIO it runs\n"
    "the built-in default, a position loop of the dq motor with its dq position controller.\n"
    "\n"
    "Writes into the output folder: signals.csv and signals.mat (time and every logged signal),\n"
    "plot.png (references against measurements, currents, voltages, torque), summary.json and\n"
    "report.html (the signals as zoomable plots, the figures and the run record, in one page for a\n"
    "browser), and prints a short summary (final values, rise time, overshoot, settling time,\n"
    "steady-state error).\n"
    "\n"
    "options:\n"
    "  --out DIR              output folder (default out/<scenario name>), replaced whole by the\n"
    "                         results of the run; a folder holding other files is refused\n"
    "  --set BLOCK.NAME=VALUE ...\n"
    "                         set model arguments of plug-in blocks or parameters of built-in\n"
    "                         blocks; VALUE is JSON (a number, an array); --set may be repeated\n"
    "  --stop-time T          simulate up to T seconds (after --resume: the time to continue to)\n"
    "  --solver ode4|ode1     integration method (default: the scenario's, else ode4)\n"
    "  --save-state FILE      at the stop time, save every block's state and the engine's into FILE\n"
    "  --resume FILE          continue from a state saved with --save-state\n"
    "  --plugin-dir DIR       where the plug-ins lie (default: the build tree of this executable)\n"
    "  --no-report            no report.html\n"
    "  --quiet                no progress bar and no summary\n"
    "  -h, --help             this text\n"
    "\n"
    "exit status:\n"
    "  0  the run completed and its results were written\n"
    "  1  an error: bad input (scenario, --set value, CSV or state file), a file that cannot be\n"
    "     read or written, no memory left; no results were written\n"
    "  2  a fault in the command line (an unknown option, a missing value)\n"
    "  3  the simulation diverged (a state or signal stopped being finite): the signals up to then\n"
    "     and the summary (status \"diverged\") were written; no state was saved\n";

namespace {

// --set collects a list because it may be repeated, --quiet and --no-report take no value, and
// every other option takes one.
constexpr OptionRule kOptions[] = {
    {"--out"}, {"--set", OptionRule::Takes::list}, {"--stop-time"}, {"--solver"}, {"--save-state"}, {"--resume"},
    {"--plugin-dir"}, {"--quiet", OptionRule::Takes::nothing}, {"--no-report", OptionRule::Takes::nothing},
};

// Only whether the text is a number is checked here; text that readNumber refuses is a usage
// fault, quoted shortened through excerpt.
double parseTime(const std::string& option, const std::string& text) {
    double value = 0.0;
    if (!readNumber(text, value)) throw Error(option, "'" + excerpt(text) + "' is not a number", Error::Kind::usage);
    return value;
}

// No output may replace an input: neither the output folder, replaced whole by a run, nor the
// state file.
void checkOutputsSpareInputs(const std::filesystem::path& outDir, const std::optional<std::string>& saveState,
                             const std::vector<InputFile>& inputs) {
    // Each input is checked against both outputs: the output folder, which a run replaces whole,
    // and the state file.
    for (const InputFile& input : inputs) {
        if (liesIn(input.path, outDir)) {
            throw Error("--out", "the output folder " + outDir.string() + " holds " + input.role + " " + input.path.string() +
                                     ", and a run replaces the folder whole; give another output folder");
        }
        // A resumed run may continue its own state file: the state was read in full before
        // anything is written, and the new one replaces it only when the run succeeded.
        const bool resumed = input.role == "the state to resume";
        // sameFile compares the state to save with each input other than the resumed state, so the
        // state cannot overwrite the scenario, a CSV input or a plug-in.
        if (saveState && !resumed && sameFile(*saveState, input.path)) {
            throw Error("--save-state", *saveState + " is " + input.role + " " + input.path.string() +
                                            "; save the state into another file");
        }
    }
    // Checked apart from the inputs: a state file inside the output folder would be lost when the
    // folder is replaced, even if it is no input.
    if (saveState && liesIn(*saveState, outDir)) {
        throw Error("--save-state", *saveState + " lies in the output folder " + outDir.string() +
                                        ", which a run replaces whole; save the state elsewhere");
    }
}

}  // namespace

void runCommand(std::span<const std::string> args, const Console& console) {
    const CommandLine line(args, kOptions, 1);
    SimulationOptions options;
    // Each --set is parsed on its own, in command-line order, and a malformed one throws before
    // the scenario is read.
    for (const std::string& text : line.values("--set")) options.settings.push_back(parseSetting(text));
    // Checked with the scenario's own values when the run is planned; a bad one is a usage fault.
    if (const auto text = line.value("--stop-time")) options.overrides.stopTime = parseTime("--stop-time", *text);
    options.overrides.solver = line.value("--solver");
    // The overrides come from this command line, so a bad stop time or solver is reported as a
    // usage fault rather than the input kind that RunOverrides defaults to.
    options.overrides.kind = Error::Kind::usage;
    const std::optional<std::string> pluginDir = line.value("--plugin-dir");
    // Without --plugin-dir the plug-in folder is derived from argv0, the path this executable was
    // started by.
    options.pluginDir = pluginDir ? std::filesystem::path(*pluginDir) : defaultPluginDir(console.argv0);
    const std::optional<std::string> resume = line.value("--resume");
    const std::optional<std::string> saveState = line.value("--save-state");
    const bool quiet = line.has("--quiet");
    const bool report = !line.has("--no-report");

    // Only the first positional word is used, as the scenario file; with none, the built-in
    // default scenario runs.
    const bool fromFile = !line.positional().empty();
    // What the run was doing, for a message when memory runs out.
    const char* doing = "reading the scenario";
    try {
        Scenario scenario = fromFile ? loadScenarioFile(line.positional().front()) : defaultScenario();
        doing = "loading the blocks";
        // Building the simulation plans the run from the scenario and the options; plan() then
        // holds the model, the stop step and the input files used below.
        Simulation simulation(std::move(scenario), options);
        const RunPlan& plan = simulation.plan();
        if (resume) {
            doing = "reading the state to resume";
            simulation.restoreStateFile(*resume);
            // A resumed run must still have steps to take: with the stop step at or before the
            // restored one, e.g. stopping at step 1000 after a state saved at step 1000, nothing
            // would be simulated.
            if (plan.stopStep <= simulation.step()) {
                throw Error("--stop-time", "the run to continue already reached " + formatNumber(simulation.time()) +
                                               " s; give a later stop time");
            }
        }

        // Everything that can fail on the way out is checked before the run, so that no run is lost.
        const std::filesystem::path outDir = line.value("--out") ? std::filesystem::path(*line.value("--out"))
                                                                 : std::filesystem::path("out") / plan.name;
        // Each input carries a role that the messages quote: the scenario only when given as a
        // file, every CSV input of the plan, each block's plug-in file, and the state being
        // resumed.
        std::vector<InputFile> inputs;
        if (fromFile) inputs.push_back({"the scenario", line.positional().front()});
        for (const std::filesystem::path& file : plan.inputFiles) inputs.push_back({"the CSV input", file});
        for (const qelengine::BlockConfig& block : plan.model.blocks) {
            // A block with an empty plugin field has no file to protect.
            if (!block.plugin.empty()) inputs.push_back({"the plug-in", block.plugin});
        }
        if (resume) inputs.push_back({"the state to resume", *resume});
        checkOutputsSpareInputs(outDir, saveState, inputs);
        std::optional<AtomicFile> stateFile;
        if (saveState) {
            std::error_code error;
            // A folder at the state path is refused before the run; with the error code, a failed
            // check counts as no folder.
            if (std::filesystem::is_directory(*saveState, error)) throw Error("--save-state", *saveState + " is a folder");
            // The state goes first into a file beside the target and replaces it only on commit,
            // so an earlier state survives a failed run.
            stateFile.emplace(*saveState);
            stateFile->stream();   // creates it beside the target: the folder can be written
        }
        // Rows expected from here to the stop: one per logEvery steps plus two; e.g. 1000 steps
        // left with logEvery 10 gives 100 + 2 = 102.
        const int64_t rows = (plan.stopStep - simulation.step()) / plan.model.logEvery + 2;
        // The outputs get the start time, which after a resume is the restored time, and the end
        // time stopStep × stepSize, and write on a thread of their own.
        RunOutputs outputs(outDir,
                           RunShape{plan, simulation.time(), static_cast<double>(plan.stopStep) * plan.model.stepSize, rows, report},
                           RunOutputs::Writing::ownThread);
        // Registered before run(), so every chunk of rows the simulation produces reaches the
        // outputs.
        simulation.streamRows([&](const SignalRows& chunk) { outputs.addRows(chunk); });

        doing = "simulating";
        // The bar is drawn only when not quiet and standard error is a terminal; it counts from
        // the current step, which after a resume is not zero.
        Progress progress(!quiet && standardErrorIsTerminal(), simulation.step(), plan.stopStep, plan.model.stepSize);
        simulation.run([&](int64_t step) { progress.update(step); });
        simulation.finish();   // the last row, which may still find the run diverged
        std::optional<qelengine::EngineState> savedState;
        // A diverged run has no state worth continuing from.
        if (saveState && !simulation.diverged()) savedState = simulation.saveState();
        doing = "writing the results";
        // The summary is taken before the progress line is finished and before anything is
        // committed, since the output commit stores it.
        const nlohmann::ordered_json summary = simulation.summary();
        progress.finish();

        // The state is written first and committed last, after the output folder, so a fault while
        // committing the outputs leaves the target state file as it was.
        if (savedState) writeStateFile(*stateFile, plan.name, simulation.stateOrigin(), *savedState);
        // A diverged run's signals up to the divergence are results too: they are swapped in.
        outputs.commit(summary);
        if (savedState) stateFile->commit();

        std::error_code ignored;
        // Any error while making the path absolute is ignored, since the path only goes into
        // messages.
        const std::string shown = std::filesystem::absolute(outDir, ignored).lexically_normal().string();
        if (!quiet) {
            console.out << simulation.summaryText();
            console.out << "results in " << shown << "/ (" << outputFileNames(report) << ")\n";
            // plan.stopTime is the time the state was saved at.
            if (savedState) console.out << "state at " << formatNumber(plan.stopTime) << " s saved in " << *saveState << "\n";
        }
        // The divergence is raised only after the results are committed and the summary printed,
        // so a diverged run leaves its files and still ends with the diverged kind.
        if (simulation.diverged()) {
            throw Error("", "the simulation diverged: " + simulation.divergence() + "; the signals up to then are in " + shown +
                                "/" + (saveState ? "; no state saved" : ""),
                        Error::Kind::diverged);
        }
    } catch (const std::bad_alloc&) {
        // Any std::bad_alloc inside the run becomes an ordinary Error naming the stage in doing;
        // other errors pass through as thrown.
        throw Error("", std::string("out of memory while ") + doing);
    }
}

}  // namespace qelsim::run
