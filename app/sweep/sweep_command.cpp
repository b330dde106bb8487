/*
 * Parses the words after "sweep" and takes one of four paths: a worker process that hands its
 * value to workerMain, a collect that merges the point results already in a folder, writing (and
 * optionally submitting) Slurm job scripts, or running the unfinished points here across worker
 * processes. The Slurm and local paths first load the design from a sweep file or a results
 * folder, check the results folder and that it overlaps no input, and write or check the design
 * there, all before any result exists. A local run builds its to-do list from finishedPoints,
 * narrowed by shard and max-points, feeds runPoints' progress callback into PointProgress, and
 * collects only when an unsharded sweep has no points left.
 */
#include "app/sweep/sweep_command.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <thread>

#include "app/common/block_catalog.h"
#include "app/common/error.h"
#include "app/common/options.h"
#include "app/run/progress.h"
#include "app/sweep/point_runner.h"
#include "app/sweep/results.h"
#include "app/sweep/slurm.h"
#include "app/sweep/sweep_file.h"
#include "app/sweep/workers.h"

namespace qelsim::sweep {

const char* const kSweepHelp =
    "usage: qelsim sweep SWEEP.json|DIR [--out DIR] [--jobs N] [--shard K/N] [--max-points N]\n"
    "                    [--plugin-dir DIR] [--quiet]\n"
    "       qelsim sweep SWEEP.json|DIR [--out DIR] [--shards N] [--submit] --slurm\n"
    "                    [--sbatch OPTION ...] [-- SBATCH_OPTION ...]\n"
    "       qelsim sweep collect DIR\n"
    "\n"
    "Runs a scenario many times with some of its values varied, as a sweep file describes (a grid\n"
    "or a seeded Monte Carlo design, see docs/sweep.md), and collects metrics of every run. Each\n"
    "point's results are written as it finishes, so a sweep that stops is finished by running the\n"
    "same command again (or by giving its results folder as DIR): finished points are never redone.\n"
    "When every point is done, writes sweep.csv (one row per point), sweep.json (design, counts,\n"
    "best point, percentiles), plots and report.html (all of it in one page for a browser) into\n"
    "the results folder.\n"
    "\n"
    "options:\n"
    "  --out DIR          results folder (default out/<sweep name>; DIR itself when DIR is given);\n"
    "                     a folder holding anything but a sweep's results is refused\n"
    "  --jobs N           worker processes (default: the cores this process may use)\n"
    "  --shard K/N        run only shard K of N: the points whose index modulo N is K - 1\n"
    "  --max-points N     run at most N of the unfinished points, then stop\n"
    "  --plugin-dir DIR   where the plug-ins lie (default: the build tree of this executable)\n"
    "  --quiet            no progress bar and no summary\n"
    "  --slurm            write a Slurm job array (one task per shard) and a collect job that\n"
    "                     runs after it into DIR/slurm/\n"
    "  --sbatch OPTION    one sbatch option for both jobs, e.g. --sbatch --time=00:30:00; may be\n"
    "                     repeated; every word after -- is an sbatch option too\n"
    "                     (e.g. -- --partition=cpu --cpus-per-task=8)\n"
    "  --shards N         tasks of the job array (default: the points, at most 64)\n"
    "  --submit           submit both jobs with sbatch\n"
    "  -h, --help         this text\n"
    "\n"
    "collect DIR merges the point results in DIR into sweep.csv, sweep.json and the plots; it\n"
    "exits with 1 when points are missing.\n";

namespace {

// Options takes a value unless marked otherwise; "--sbatch" collects every occurrence. "--worker"
// is missing from the help text, but when given, parseOptions returns early and sweepCommand
// passes it to workerMain.
constexpr OptionRule kOptions[] = {
    {"--out"}, {"--jobs"}, {"--shard"}, {"--max-points"}, {"--plugin-dir"}, {"--quiet", OptionRule::Takes::nothing},
    {"--shards"}, {"--submit", OptionRule::Takes::nothing}, {"--worker"}, {"--slurm", OptionRule::Takes::nothing},
    {"--sbatch", OptionRule::Takes::list},
};

// Parses the whole of `text` as a base-10 integer within [low, high], both ends included, and
// throws a usage error naming `option` otherwise: "8" gives 8, while "8x", "" and values beyond
// long long are refused.
int64_t wholeNumber(const std::string& option, const std::string& text, int64_t low, int64_t high) {
    char* end = nullptr;
    // strtoll sets errno only when it fails, so a value left from an earlier call would refuse a
    // good number.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // The empty check is needed on its own: for "" strtoll leaves `end` at the start, which is
    // also the end of the text, so the end test alone would let it pass as 0.
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || value < low || value > high) {
        throw Error(option, "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ", got '" + text + "'",
                    Error::Kind::usage);
    }
    return value;
}

// An empty optional means the option was not given, so the combination checks in parseOptions can
// tell "absent" from a default value.
struct Options {
    std::optional<std::string> input;
    bool collect = false;
    // The value of --worker; when set, no other field but pluginDir is filled.
    std::optional<std::string> worker;
    std::optional<std::filesystem::path> out;
    std::optional<int> jobs;
    // {K, N} with 1 <= K <= N, as read from "K/N".
    std::optional<std::pair<int, int>> shard;
    std::optional<int64_t> maxPoints;
    std::optional<std::filesystem::path> pluginDir;
    bool quiet = false;
    bool slurm = false;
    std::vector<std::vector<std::string>> sbatchOptions;   // the words of each
    // The number of Slurm array tasks asked for; sweepCommand caps it at the number of points.
    std::optional<int> shards;
    bool submit = false;
};

Options parseOptions(std::span<const std::string> args) {
    // Every word after "--" is for sbatch; before it every option is qelsim's own, so that none of
    // them can slip past the checks below as an sbatch option.
    const auto dashes = std::find(args.begin(), args.end(), std::string("--"));
    // The "--" itself is excluded, so CommandLine never sees it or any word after it.
    const std::span<const std::string> own(args.begin(), dashes);
    std::optional<CommandLine> parsed;
    try {
        parsed.emplace(own, kOptions, 2);
    } catch (const Error& error) {
        // Only with --slurm is an unknown option likely meant for sbatch, so only then is the hint
        // added; every other error is rethrown unchanged.
        if (std::find(own.begin(), own.end(), std::string("--slurm")) == own.end() || !error.message().starts_with("unknown option"))
            throw;
        throw usageError(error.message() + "; sbatch options go with --sbatch or after --");
    }
    const CommandLine& line = *parsed;
    Options options;
    options.slurm = line.has("--slurm");
    // Each --sbatch value becomes an option of one word; values after "--" may add words to the
    // option before them.
    for (const std::string& option : line.values("--sbatch")) options.sbatchOptions.push_back({option});
    if (dashes != args.end()) {
        if (!options.slurm) throw usageError("the words after -- are sbatch options, for --slurm");
        for (auto word = dashes + 1; word != args.end(); ++word) {
            // A word without a dash is the value of the option before it: "--partition cpu".
            if (!word->empty() && (*word)[0] == '-') {
                options.sbatchOptions.push_back({*word});
            } else if (word != dashes + 1) {
                // back() is the option pushed last from after "--", because a first word without a
                // dash throws just below. For "-- --partition cpu --exclusive" this gives
                // {"--partition", "cpu"} and {"--exclusive"}.
                options.sbatchOptions.back().push_back(*word);
            } else {
                throw Error("--", "'" + excerpt(*word) + "' is not an sbatch option", Error::Kind::usage);
            }
        }
    }
    // A worker runs on the plug-ins its sweep was given.
    if (const auto dir = line.value("--plugin-dir")) options.pluginDir = *dir;
    options.worker = line.value("--worker");
    // A worker skips the positional and combination checks below, so its command line needs no
    // sweep file.
    if (options.worker) return options;
    std::vector<std::string> positional = line.positional();
    // "collect" counts as a subcommand only in first position; in any other position it would be
    // taken as a sweep named "collect".
    if (!positional.empty() && positional.front() == "collect") {
        options.collect = true;
        positional.erase(positional.begin());
    }
    if (positional.size() > 1) throw usageError("more than one sweep given: '" + positional[0] + "' and '" + positional[1] + "'");
    if (positional.empty()) throw usageError(options.collect ? "collect: name the results folder" : "name a sweep file or a results folder");
    options.input = positional.front();
    if (const auto out = line.value("--out")) options.out = *out;
    if (const auto jobs = line.value("--jobs")) options.jobs = static_cast<int>(wholeNumber("--jobs", *jobs, 1, 4096));
    if (const auto shard = line.value("--shard")) {
        const size_t slash = shard->find('/');
        if (slash == std::string::npos) throw Error("--shard", "expected K/N, e.g. 2/8, got '" + *shard + "'", Error::Kind::usage);
        // N is read first so that K can be bounded by it: "2/8" gives {2, 8}, "9/8" is refused,
        // and "2/8/1" fails because "8/1" is not a whole number.
        const int count = static_cast<int>(wholeNumber("--shard", shard->substr(slash + 1), 1, 100000));
        options.shard = {static_cast<int>(wholeNumber("--shard", shard->substr(0, slash), 1, count)), count};
    }
    if (const auto limit = line.value("--max-points")) options.maxPoints = wholeNumber("--max-points", *limit, 1, INT64_MAX);
    options.quiet = line.has("--quiet");
    if (const auto shards = line.value("--shards")) options.shards = static_cast<int>(wholeNumber("--shards", *shards, 1, 100000));
    options.submit = line.has("--submit");

    // collect reads only the folder it is given, so every option that would choose what to run, or
    // where, is refused with it.
    if (options.collect && (options.out || options.jobs || options.shard || options.maxPoints || options.slurm || options.submit))
        throw usageError("collect takes only the results folder");
    if ((options.submit || options.shards || !options.sbatchOptions.empty()) && !options.slurm)
        throw usageError("--submit, --shards and --sbatch go with --slurm");
    // The Slurm job splits the points into its own shards, and each task gets its shard number
    // from the job, so a shard or limit given here would conflict with that split.
    if (options.slurm && (options.shard || options.maxPoints)) throw usageError("--slurm makes its own shards; drop --shard and --max-points");
    return options;
}

// On Linux /proc/self/exe gives the running binary's full path; when that link cannot be read,
// argv[0] is made absolute against the working directory instead, with "qelsim" used when argv[0]
// is null.
std::filesystem::path executablePath(const char* argv0) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return self;
    return std::filesystem::absolute(argv0 != nullptr ? argv0 : "qelsim", error);
}

// A bar on standard error while points finish, with the rate and the time left.
class PointProgress {
public:
    // lastDraw_ starts at start_, so no bar appears in the first tenth of a second unless every
    // point is already done.
    PointProgress(bool enabled, int64_t total) : enabled_(enabled), total_(total), start_(Clock::now()), lastDraw_(start_) {}
    // Clearing in the destructor erases the bar also when an exception leaves sweepCommand while
    // points are running.
    ~PointProgress() { finish(); }

    void update(int64_t done, int64_t failed) {
        if (!enabled_) return;
        const Clock::time_point now = Clock::now();
        // Redraws at most ten times a second, but always when the last point is done, so the final
        // count is shown.
        if (done < total_ && std::chrono::duration<double>(now - lastDraw_).count() < 0.1) return;
        lastDraw_ = now;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        const double fraction = total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_) : 1.0;
        constexpr int kWidth = 30;
        char bar[kWidth + 1];
        // Whole cells only: at 50 % of 30 cells, 15 are '#'; the bar is full only when every point
        // is done.
        for (int i = 0; i < kWidth; ++i) bar[i] = i < static_cast<int>(fraction * kWidth) ? '#' : '.';
        bar[kWidth] = '\0';
        char eta[32] = "--:--";
        if (done > 0) {
            // Remaining time is the mean time per finished point times the points left: 10 points
            // done in 20 s with 40 in all gives 2 s × 30 = 60 s, printed as 0:01:00.
            const long long left = std::llround(elapsed / static_cast<double>(done) * static_cast<double>(total_ - done));
            std::snprintf(eta, sizeof eta, "%lld:%02lld:%02lld", left / 3600, left / 60 % 60, left % 60);
        }
        // The leading \r rewrites the same terminal line on each update instead of scrolling.
        std::fprintf(stderr, "\r[%s] %lld/%lld points", bar, static_cast<long long>(done), static_cast<long long>(total_));
        if (failed > 0) std::fprintf(stderr, " (%lld failed)", static_cast<long long>(failed));
        std::fprintf(stderr, "  %.3g points/s  %s left ", elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0, eta);
        std::fflush(stderr);
        drawn_ = true;
    }

    void finish() {
        if (!drawn_) return;
        // Overwrites the line with 100 spaces and returns to its start, so the text printed next
        // starts on a clean line.
        std::fprintf(stderr, "\r%*s\r", 100, "");
        std::fflush(stderr);
        drawn_ = false;
    }

    double elapsedSeconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    int64_t total_;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    bool drawn_ = false;
};

// The cores this process may run on (a batch system may grant fewer than the machine has).
int availableCores() {
    cpu_set_t set;
    // The affinity mask counts only the cores this process may be scheduled on; the hardware count
    // is used only when the mask cannot be read, and both are at least 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void collect(const std::filesystem::path& dir, const Sweep& sweep, const Console& console, bool quiet) {
    std::string report;
    const CollectCounts counts = collectResults(dir, sweep, report);
    if (!quiet) console.out << report;
    // The report is printed first, so a sweep with missing points still shows what it has before
    // the error.
    if (counts.missing > 0) {
        throw Error(dir.string(), std::to_string(counts.missing) + " of " + std::to_string(counts.points) +
                                      " points have no results yet; run the sweep again to finish them");
    }
}

}  // namespace

void sweepCommand(std::span<const std::string> args, const Console& console) {
    const Options options = parseOptions(args);
    // Resolved before the worker branch, since a worker also loads plug-ins.
    const std::filesystem::path pluginDir = options.pluginDir ? *options.pluginDir : defaultPluginDir(console.argv0);
    if (options.worker) {
        workerMain(*options.worker, pluginDir);
        return;
    }

    const std::filesystem::path input = *options.input;
    std::error_code error;
    // A path whose type cannot be read counts as not a folder, so a missing path is then read as a
    // sweep file.
    const bool isFolder = std::filesystem::is_directory(input, error);
    if (options.collect) {
        if (!isFolder) throw Error(input.string(), "not a results folder");
        collect(input, loadDesign(input), console, options.quiet);
        return;
    }

    // A sweep file starts (or continues) a sweep; a results folder continues the one it holds.
    Sweep sweep;
    std::filesystem::path dir;
    if (isFolder) {
        sweep = loadDesign(input);
        dir = options.out ? *options.out : input;
    } else {
        sweep = loadSweepFile(input);
        // Without --out, a sweep file's results go to out/<sweep name> under the working
        // directory.
        dir = options.out ? *options.out : std::filesystem::path("out") / sweep.name;
    }
    // Everything checked before anything is written: the folder, and that no result replaces an input.
    std::vector<InputFile> inputs = sweepInputs(sweep, pluginDir);
    // Put in front so the sweep file is checked along with the sweep's other inputs that the
    // results folder must not replace.
    if (!isFolder) inputs.insert(inputs.begin(), {"the sweep file", input});
    checkResultFolder(dir, ResultKind::sweep);
    checkFolderSparesInputs("--out", dir, inputs);
    std::optional<SlurmJob> job;
    if (options.slurm) {
        job.emplace();
        job->executable = executablePath(console.argv0);
        // Absolute, normalised paths, so the written scripts do not depend on the directory the
        // job starts in.
        job->pluginDir = std::filesystem::absolute(pluginDir, error).lexically_normal();
        job->resultsDir = std::filesystem::absolute(dir, error).lexically_normal();
        // Defaults to 64 tasks and never more than there are points: 10 points give 10 tasks, and
        // --shards 200 on 1000 points gives 200.
        job->shards = static_cast<int>(std::min<int64_t>(options.shards.value_or(64), sweep.points));
        job->sbatchOptions = options.sbatchOptions;
        checkSlurmJob(*job);
    }
    checkSweepRuns(sweep, pluginDir);
    // A continued sweep names the file its design first came from; a new sweep names the file just
    // read.
    writeOrCheckDesign(dir, sweep, isFolder ? std::filesystem::path(sweep.origin) : input, inputs);

    if (job) {
        const SlurmScripts scripts = writeSlurmScripts(sweep, *job);
        // Without --submit, prints the two sbatch commands, chained so that collect starts only
        // after the array has ended.
        if (!options.submit) {
            console.out << "wrote " << scripts.sweep.string() << " (" << job->shards << " array tasks) and " << scripts.collect.string()
                        << "\nsubmit them with:\n  id=$(sbatch --parsable " << shellWord(scripts.sweep.string())
                        << ")\n  sbatch --dependency=afterany:$id " << shellWord(scripts.collect.string()) << "\n";
            return;
        }
        const auto [array, collectJob] = submitSlurmScripts(scripts);
        console.out << "submitted job array " << array << " (" << job->shards << " tasks) and collect job " << collectJob
                    << "; results in " << job->resultsDir.string() << "/\n";
        return;
    }

    const std::set<int64_t> finished = finishedPoints(dir, sweep);
    std::vector<int64_t> todo;
    for (int64_t i = 0; i < sweep.points; ++i) {
        if (options.shard && !inShard(i, options.shard->first, options.shard->second)) continue;
        if (finished.count(i) == 0) todo.push_back(i);
    }
    const int64_t unfinished = static_cast<int64_t>(todo.size());
    // Keeps the lowest unfinished indices. `unfinished` keeps the count from before the cut, so
    // with 50 unfinished and --max-points 20 the summary reports 30 points left.
    if (options.maxPoints && unfinished > *options.maxPoints) todo.resize(static_cast<size_t>(*options.maxPoints));

    WorkerOptions workers;
    workers.jobs = options.jobs.value_or(availableCores());
    workers.executable = executablePath(console.argv0);
    workers.resultsDir = dir;
    workers.pluginDir = pluginDir;
    // The bar is drawn only to a terminal, so redirected standard error gets no carriage-return
    // noise.
    PointProgress progress(!options.quiet && run::standardErrorIsTerminal(), static_cast<int64_t>(todo.size()));
    const WorkOutcome outcome =
        runPoints(sweep, workers, todo, [&](int64_t done, int64_t failed) { progress.update(done, failed); });
    progress.finish();
    // A stopped run leaves its finished points on disk; the message counts the points still
    // missing out of those before the cut.
    if (!outcome.stopped.empty()) {
        throw Error("", outcome.stopped + "; " + std::to_string(unfinished - outcome.done) +
                            " points unfinished: run the sweep again to finish them");
    }

    const int64_t left = unfinished - outcome.done;
    // A shard run never collects, since other shards' points may still be missing; neither does a
    // run that leaves points undone.
    if (options.shard || left > 0) {
        if (!options.quiet) {
            console.out << sweep.name << ": ran " << outcome.done << " points (" << outcome.failed << " failed)";
            if (options.shard) console.out << " of shard " << options.shard->first << "/" << options.shard->second;
            if (left > 0) console.out << "; " << left << " left, run again to finish them";
            console.out << "\n";
        }
        return;
    }
    collect(dir, sweep, console, options.quiet);
}

}  // namespace qelsim::sweep
