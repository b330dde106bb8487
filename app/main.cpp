// qelsim: inspect the qel blocks, trace one block, run closed-loop drive simulations.
#include <csignal>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/command.h"
#include "app/common/error.h"
#include "app/freqresp/freqresp_command.h"
#include "app/run/run_command.h"
#include "app/sweep/sweep_command.h"
#include "app/tools/tools.h"
#include "app/tune/tune_command.h"

namespace {

constexpr const char* kUsage =
    "usage: qelsim <command> [options]\n"
    "\n"
    "Inspect, trace and simulate the eight blocks of the qel drive library through their\n"
    "plug-ins.\n"
    "\n"
    "commands:\n"
    "  blocks   list the blocks: model name, plug-in file, description\n"
    "  info     ports, model arguments, states, rates, work record and simulation-state layout\n"
    "           of one block\n"
    "  sizes    the 40 numbers of a block's command-line sizes call\n"
    "  trace    drive one block through the rows of a CSV file and record every step\n"
    "  run      closed-loop drive simulation\n"
    "  sweep    parameter study: a scenario run over a grid or a Monte Carlo sample of its\n"
    "           values, on every core or as a Slurm job array\n"
    "  freqresp frequency response of a loop by simulation: gain, phase, margins, bandwidth\n"
    "  tune     controller arguments from motor data and target bandwidths, as a ready scenario\n"
    "\n"
    "Run 'qelsim <command> --help' for the options of a command.\n";

struct Command {
    std::string_view name;
    qelsim::CommandFunction run;
    const char* help;
};

const Command kCommands[] = {
    {"blocks", qelsim::blocksCommand, qelsim::kBlocksHelp},
    {"info", qelsim::infoCommand, qelsim::kInfoHelp},
    {"sizes", qelsim::sizesCommand, qelsim::kSizesHelp},
    {"trace", qelsim::traceCommand, qelsim::kTraceHelp},
    {"run", qelsim::run::runCommand, qelsim::run::kRunHelp},
    {"sweep", qelsim::sweep::sweepCommand, qelsim::sweep::kSweepHelp},
    {"freqresp", qelsim::freqresp::freqrespCommand, qelsim::freqresp::kFreqrespHelp},
    {"tune", qelsim::tune::tuneCommand, qelsim::tune::kTuneHelp},
};

// Every line of a report with the command's prefix: an error may hold one line per problem.
void printReport(const std::string& prefix, std::string_view report, std::string_view lastLineEnd = "") {
    while (true) {
        const size_t end = report.find('\n');
        if (end == std::string_view::npos) break;
        std::cerr << prefix << report.substr(0, end) << '\n';
        report.remove_prefix(end + 1);
    }
    std::cerr << prefix << report << lastLineEnd << '\n';
}

bool isHelp(std::string_view word) { return word == "--help" || word == "-h"; }

// The exit statuses of a command; `qelsim run --help` and docs/scenario.md list them.
constexpr int kExitFailure = 1;    // bad input, a file that cannot be read or written, any other error
constexpr int kExitUsage = 2;      // the command line's shape
constexpr int kExitDiverged = 3;   // the simulation diverged; its results up to then were written

// Runs one command and turns every failure into its one-line report and exit status.
int runReported(const Command& command, const std::vector<std::string>& args, const char* argv0) {
    const std::string prefix = "qelsim " + std::string(command.name) + ": ";
    const qelsim::Console console{std::cout, std::cerr, argv0};
    try {
        command.run(args, console);
    } catch (const qelsim::Error& error) {
        std::cout.flush();
        if (error.kind() == qelsim::Error::Kind::usage) {
            printReport(prefix, error.what(), " (see 'qelsim " + std::string(command.name) + " --help')");
            return kExitUsage;
        }
        printReport(prefix, error.what());
        return error.kind() == qelsim::Error::Kind::diverged ? kExitDiverged : kExitFailure;
    } catch (const std::bad_alloc&) {
        std::cout.flush();
        std::cerr << prefix << "out of memory while running '" << command.name << "'\n";
        return kExitFailure;
    } catch (const std::exception& error) {
        std::cout.flush();
        printReport(prefix, error.what());
        return kExitFailure;
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << prefix << "cannot write the standard output\n";
        return kExitFailure;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A file size limit then fails the write, which names the file, instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string_view name = argv[1];
    if (isHelp(name) || name == "help") {
        std::cout << kUsage;
        return 0;
    }
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const Command& command : kCommands) {
        if (command.name != name) continue;
        for (const std::string& arg : args) {
            if (isHelp(arg)) {
                std::cout << command.help;
                return 0;
            }
        }
        return runReported(command, args, argv[0]);
    }
    std::cerr << "qelsim: unknown command \"" << name << "\"; run 'qelsim --help' for the list\n";
    return 2;
}
