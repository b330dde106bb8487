// qelsim sweep as a user runs it: processes, the files they leave, the messages they print.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const fs::path kScenarios = QEL_SCENARIO_DIR;

// Each test gets its own folder under the gtest temp folder, named suite.test. It is emptied first
// so that results left by an earlier run cannot be taken for a sweep to resume or a folder already
// in use.
fs::path freshFolder() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = fs::path(testing::TempDir()) / "qel_app_sweep" / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Written in binary mode so the text reaches the file byte for byte, with no line-ending
// translation.
void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

// Returns the whole file as it is on disk. A file that cannot be opened yields no characters, so
// it reads as an empty string.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Single-quotes a word for the POSIX shell. Each ' becomes '\'' (close the quote, an escaped
// quote, reopen), so it's turns into 'it'\''s' and reaches the program unchanged.
std::string quoted(const std::string& word) {
    std::string text = "'";
    for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

struct Result {
    // Stays -1 when the process did not exit normally, for instance when it was ended by a signal.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs qelsim through the shell with every argument quoted. Output goes to two files in dir, which
// each call overwrites, so out and err hold only this call's text. Input comes from /dev/null, so
// nothing can wait on the terminal.
Result qelsim(const fs::path& dir, const std::vector<std::string>& args) {
    std::string command = quoted(QELSIM);
    for (const std::string& arg : args) command += " " + quoted(arg);
    command += " >" + quoted((dir / "stdout.txt").string()) + " 2>" + quoted((dir / "stderr.txt").string()) + " </dev/null";
    const int status = std::system(command.c_str());
    Result result;
    // std::system returns a wait status. Only a normal exit carries an exit code; anything else
    // maps to -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(dir / "stdout.txt");
    result.err = readFile(dir / "stderr.txt");
    return result;
}

// Six points of the velocity loop, a short run each; the three with no inertia are refused.
std::string smallGrid(const std::string& extra = "") {
    // The scenario path is spliced into the JSON text. extra goes right after the objective's
    // object and before the closing brace, so it must start with a comma. Three gains times two
    // inertias make the six points. The tests read inertia as the faster index: even indices have
    // 0.0002, odd ones 0.
    return R"({
  "name": "small",
  "scenario": ")" + (kScenarios / "dq_velocity_loop.json").string() + R"(",
  "stopTime": 0.1,
  "grid": {
    "controller.speedGain": {"from": 3, "to": 12.5, "count": 3, "scale": "log"},
    "motor.inertia": [0.0002, 0]
  },
  "metrics": ["speed.riseTime", "speed.overshootPercent", "final.motor.measuredSpeed", "final.currentsDq.out[1]"],
  "objective": {"minimize": "speed.overshootPercent"})" + extra + "\n}\n";
}

// The fixed seed gives the same sampled points on every call. The job, shard and resume
// comparisons depend on that. std::to_string writes the double with six decimals, so 0.04 becomes
// "0.040000", which is still a valid JSON number.
std::string smallMonteCarlo(int points, double stopTime) {
    return R"({
  "name": "tolerances",
  "stopTime": )" + std::to_string(stopTime) + R"(,
  "monteCarlo": {"seed": 11, "points": )" + std::to_string(points) + R"(, "parameters": {
    "motor.inertia": {"tolerance": 0.3},
    "motor.resistance": {"normal": [0.4, 0.04]}
  }},
  "metrics": ["position.overshootPercent", "position.peakDeviation"]
}
)";
}

std::string pointName(int index) {
    // Zero-pads to six digits, so 13 becomes "000013". The 16-byte buffer also holds wider
    // indices.
    char name[16];
    std::snprintf(name, sizeof name, "%06d", index);
    return name;
}

// A file counts as unchanged only if its inode, modification time and contents all match.
// Replacing, touching or rewriting it each breaks equality. A file that cannot be stat'ed gives
// the all-default value.
struct FileIdentity {
    ino_t inode = 0;
    int64_t modified = 0;   // ns
    std::string text;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    // st_mtim is the nanosecond timestamp; seconds times 1e9 plus nanoseconds fits comfortably in
    // int64_t.
    return {info.st_ino, static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, readFile(file)};
}

// Keyed by file name and limited to the .json files directly in points/, so kept-output folders
// such as 000004/ are skipped. directory_iterator throws when points/ does not exist, which is why
// the polling loops check that first.
std::map<std::string, FileIdentity> pointFiles(const fs::path& dir) {
    std::map<std::string, FileIdentity> files;
    for (const auto& entry : fs::directory_iterator(dir / "points")) {
        if (entry.path().extension() == ".json") files[entry.path().filename().string()] = identity(entry.path());
    }
    return files;
}

TEST(SweepCommand, PointsEqualSingleRunsBitForBit) {
    const fs::path dir = freshFolder();
    // The extra "keep": "outputs" makes each successful point keep its signals and plot, which the
    // byte comparison below needs.
    writeFile(dir / "small.json", smallGrid(",\n  \"keep\": \"outputs\""));
    const fs::path out = dir / "results";
    const Result sweep = qelsim(dir, {"sweep", (dir / "small.json").string(), "--out", out.string(), "--jobs", "2"});
    ASSERT_EQ(sweep.exitCode, 0) << sweep.err;
    // The summary line counts all six points: the three with inertia 0 fail and none are missing.
    EXPECT_NE(sweep.out.find("small: 6 points, 3 ok, 3 failed, 0 missing"), std::string::npos) << sweep.out;

    for (int g = 0; g < 3; ++g) {
        // Gain position g sits at index 2g (0, 2, 4), the points with inertia 0.0002.
        const int index = 2 * g;   // inertia 0.0002
        const Json point = Json::parse(readFile(out / "points" / (pointName(index) + ".json")));
        // The value as the point file holds it (the middle one has every digit a double has).
        const std::string gain = point["parameters"]["controller.speedGain"].dump();
        SCOPED_TRACE(gain);
        const fs::path single = dir / ("run" + std::to_string(g));
        // A standalone run with the same stop time, the gain exactly as the point file wrote it,
        // and the same inertia. Its results must match the sweep point's.
        const Result run = qelsim(dir, {"run", (kScenarios / "dq_velocity_loop.json").string(), "--stop-time", "0.1", "--quiet",
                                        "--out", single.string(), "--set", "controller.speedGain=" + gain, "motor.inertia=0.0002"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Json summary = Json::parse(readFile(single / "summary.json"));
        EXPECT_EQ(point["status"], "ok");
        // The first analysis entry holds the speed figures that the sweep reports under the
        // speed.* metric names.
        const Json& analysis = summary["analysis"][0];
        // Compared as JSON values: exact for numbers, and a figure the run has not (null) matches too.
        EXPECT_EQ(point["metrics"]["speed.riseTime"], analysis["riseTime"]);
        EXPECT_EQ(point["metrics"]["speed.overshootPercent"], analysis["overshootPercent"]);
        EXPECT_EQ(point["metrics"]["final.motor.measuredSpeed"], summary["finalValues"]["motor.measuredSpeed"]);
        EXPECT_EQ(point["metrics"]["final.currentsDq.out[1]"], summary["finalValues"]["currentsDq.out[1]"]);
        // Guards the comparisons above: two nulls would compare equal, so at least rise time must
        // be a real number.
        EXPECT_TRUE(point["metrics"]["speed.riseTime"].is_number());
        // With the outputs kept, the point's files are the run's, byte for byte.
        const fs::path kept = out / "points" / pointName(index);
        EXPECT_EQ(readFile(kept / "signals.csv"), readFile(single / "signals.csv"));
        EXPECT_EQ(readFile(kept / "signals.mat").size(), readFile(single / "signals.mat").size());
        EXPECT_TRUE(fs::exists(kept / "plot.png"));
    }
    // A point that cannot run (no inertia: refused before it runs) is recorded with its reason and the sweep goes on.
    const Json failed = Json::parse(readFile(out / "points" / (pointName(1) + ".json")));
    EXPECT_EQ(failed["status"], "failed");
    // The message is stored in full, so the CSV and JSON carry the reason for the failure.
    EXPECT_EQ(failed["message"], "the point's motor.inertia: motor.inertia = 0: must be > 0");

    const std::string csv = readFile(out / "sweep.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "index,controller.speedGain,motor.inertia,speed.riseTime,speed.overshootPercent,final.motor.measuredSpeed,"
              "final.currentsDq.out[1],status,message");
    // One header line plus six point rows, each ending in a newline.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 7);
    const Json summary = Json::parse(readFile(out / "sweep.json"));
    EXPECT_EQ(summary["counts"]["ok"], 3);
    EXPECT_EQ(summary["counts"]["failed"], 3);
    EXPECT_TRUE(summary["objective"]["best"].is_object());
    EXPECT_EQ(summary["plots"].size(), 4u);   // a heat map per metric

    // docs/sweep.md names the point files as they are on disk.
    const std::string docs = readFile(kScenarios / ".." / "docs" / "sweep.md");
    for (const std::string& name : {pointName(13) + ".json", pointName(13) + "/"}) {
        EXPECT_NE(docs.find("`points/" + name + "`"), std::string::npos) << name;
    }
    // Index 5 failed and has only its .json, while index 4 succeeded with outputs kept and also
    // has a folder of that name.
    EXPECT_TRUE(fs::is_regular_file(out / "points" / (pointName(5) + ".json")));
    EXPECT_TRUE(fs::is_directory(out / "points" / pointName(4)));
}

TEST(SweepCommand, ResultsAreTheSameWhateverJobsAndShards) {
    const fs::path dir = freshFolder();
    // Nine points at a short stop time, run three ways that must give identical tables.
    writeFile(dir / "mc.json", smallMonteCarlo(9, 0.04));
    const std::string sweepFile = (dir / "mc.json").string();
    ASSERT_EQ(qelsim(dir, {"sweep", sweepFile, "--out", (dir / "one").string(), "--jobs", "1", "--quiet"}).exitCode, 0);
    ASSERT_EQ(qelsim(dir, {"sweep", sweepFile, "--out", (dir / "three").string(), "--jobs", "3", "--quiet"}).exitCode, 0);
    // The three shards run out of order into one folder, each taking a third of nine points. The
    // merged result must not depend on which shard ran first.
    for (const char* shard : {"2/3", "3/3", "1/3"}) {
        const Result result = qelsim(dir, {"sweep", sweepFile, "--out", (dir / "shards").string(), "--shard", shard, "--jobs", "2"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find(std::string("ran 3 points (0 failed) of shard ") + shard), std::string::npos) << result.out;
    }
    EXPECT_FALSE(fs::exists(dir / "shards" / "sweep.csv"));   // shards leave merging to collect
    const Result collect = qelsim(dir, {"sweep", "collect", (dir / "shards").string()});
    ASSERT_EQ(collect.exitCode, 0) << collect.err;

    const std::string reference = readFile(dir / "one" / "sweep.csv");
    // One header line plus nine point rows.
    EXPECT_EQ(std::count(reference.begin(), reference.end(), '\n'), 10);
    EXPECT_EQ(readFile(dir / "three" / "sweep.csv"), reference);
    EXPECT_EQ(readFile(dir / "shards" / "sweep.csv"), reference);
    // Percentiles are compared too, since they are computed from all points once the shards are
    // merged.
    EXPECT_EQ(readFile(dir / "shards" / "percentiles.csv"), readFile(dir / "one" / "percentiles.csv"));
    EXPECT_TRUE(fs::exists(dir / "shards" / "histograms.png"));
}

TEST(SweepCommand, AStoppedSweepResumesWithoutRedoingPoints) {
    const fs::path dir = freshFolder();
    // Seven points, with --max-points 3 stopping the first run early.
    writeFile(dir / "mc.json", smallMonteCarlo(7, 0.04));
    const std::string sweepFile = (dir / "mc.json").string();
    const fs::path out = dir / "results";
    const Result first = qelsim(dir, {"sweep", sweepFile, "--out", out.string(), "--max-points", "3", "--jobs", "2"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find("ran 3 points (0 failed); 4 left, run again to finish them"), std::string::npos) << first.out;
    // Snapshot of the three finished point files, used to prove the resumes never rewrite them.
    const auto before = pointFiles(out);
    ASSERT_EQ(before.size(), 3u);
    // The table is written only once every point has results.
    EXPECT_FALSE(fs::exists(out / "sweep.csv"));
    // Collecting an unfinished sweep writes what there is and says what is missing.
    const Result partial = qelsim(dir, {"sweep", "collect", out.string()});
    // Exit 1 signals the gap even though the partial files are written.
    EXPECT_EQ(partial.exitCode, 1);
    EXPECT_NE(partial.err.find("4 of 7 points have no results yet"), std::string::npos) << partial.err;

    // Continued from the results folder alone.
    const Result second = qelsim(dir, {"sweep", out.string(), "--jobs", "2"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const auto after = pointFiles(out);
    EXPECT_EQ(after.size(), 7u);
    for (const auto& [name, file] : before) EXPECT_EQ(after.at(name), file) << name << " was written again";

    // An uninterrupted run of the same sweep is the reference the resumed table must equal.
    ASSERT_EQ(qelsim(dir, {"sweep", sweepFile, "--out", (dir / "whole").string(), "--quiet"}).exitCode, 0);
    EXPECT_EQ(readFile(out / "sweep.csv"), readFile(dir / "whole" / "sweep.csv"));
    // Nothing left: a third run redoes nothing and collects again.
    const Result third = qelsim(dir, {"sweep", sweepFile, "--out", out.string()});
    ASSERT_EQ(third.exitCode, 0) << third.err;
    // Same names, inodes, times and contents: the third run rewrote no point file.
    EXPECT_EQ(pointFiles(out), after);
}

// A resumed sweep runs on the inputs it started with: a changed CSV input or plug-in is named and
// nothing runs, so that no results mix points computed before and after the change.
TEST(SweepCommand, ResumeIsRefusedWhenAnInputChanged) {
    // The scenario is copied with its block "zero" swapped for a CSV reader of profile.csv. That
    // makes the CSV file an input whose bytes can be changed between runs. The plug-ins are copied
    // so one can be altered without touching the build's.
    const fs::path dir = freshFolder();
    Json scenario = Json::parse(readFile(kScenarios / "dq_velocity_loop.json"));
    scenario["blocks"]["zero"] = Json{{"type", "csv"}, {"file", "profile.csv"}, {"column", "speed"}};
    writeFile(dir / "run.json", scenario.dump(2));
    writeFile(dir / "profile.csv", "time,speed\n0,0\n1,0\n");
    const fs::path plugins = dir / "plugins";
    fs::copy(QEL_PLUGIN_DIR, plugins, fs::copy_options::recursive);
    Json sweep = Json::parse(smallGrid());
    sweep["scenario"] = "run.json";
    writeFile(dir / "small.json", sweep.dump(2));
    const fs::path out = dir / "results";
    const std::vector<std::string> start = {"sweep", (dir / "small.json").string(), "--out", out.string(), "--plugin-dir",
                                            plugins.string(), "--max-points", "2", "--quiet"};
    // Two points run on the original profile and plug-ins.
    ASSERT_EQ(qelsim(dir, start).exitCode, 0);
    const auto before = pointFiles(out);
    ASSERT_EQ(before.size(), 2u);
    // The same plug-ins from another folder are the same inputs.
    const Result elsewhere = qelsim(dir, {"sweep", out.string(), "--max-points", "1", "--quiet"});
    ASSERT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
    ASSERT_EQ(pointFiles(out).size(), 3u);
    const auto kept = pointFiles(out);

    // Only the speed in the last row changes. The file name and size stay the same, so only the
    // contents tell it apart.
    writeFile(dir / "profile.csv", "time,speed\n0,0\n1,1\n");
    // Both ways of resuming are refused: the sweep file with its options, and the results folder
    // alone.
    for (const std::vector<std::string>& args : {start, std::vector<std::string>{"sweep", out.string(), "--plugin-dir", plugins.string()}}) {
        const Result resumed = qelsim(dir, args);
        EXPECT_EQ(resumed.exitCode, 1);
        EXPECT_EQ(resumed.err.rfind("qelsim sweep: " + (dir / "profile.csv").string() + ": the CSV input changed since the sweep started", 0),
                  0u)
            << resumed.err;
        // Exactly one line of error, and no point file created or rewritten.
        EXPECT_EQ(std::count(resumed.err.begin(), resumed.err.end(), '\n'), 1) << resumed.err;
        EXPECT_EQ(pointFiles(out), kept);
    }
    // The profile is restored first, so the only change left is the plug-in.
    writeFile(dir / "profile.csv", "time,speed\n0,0\n1,0\n");
    // A rebuilt plug-in is another input too.
    const fs::path motor = plugins / "Qel_Lib_motor_dq_sub_msp.mexa64";
    ASSERT_TRUE(fs::exists(motor));
    // Appends one zero byte. The temporary stream closes, and so flushes, at the end of the
    // statement.
    std::ofstream(motor, std::ios::binary | std::ios::app) << '\0';
    const Result rebuilt = qelsim(dir, start);
    EXPECT_EQ(rebuilt.exitCode, 1);
    EXPECT_EQ(rebuilt.err.rfind("qelsim sweep: " + motor.string() + ": the plug-in changed since the sweep started", 0), 0u) << rebuilt.err;
    EXPECT_EQ(pointFiles(out), kept);
}

// The workers load the plug-ins from --plugin-dir, as the points' own summaries record.
TEST(SweepCommand, WorkersRunOnThePluginsOfPluginDir) {
    const fs::path dir = freshFolder();
    // The folder name holds a blank, so its path must survive being passed on to the workers.
    const fs::path plugins = dir / "my plugins";
    fs::copy(QEL_PLUGIN_DIR, plugins, fs::copy_options::recursive);
    writeFile(dir / "small.json", smallGrid(R"(, "keep": "outputs")"));
    const Result result = qelsim(dir, {"sweep", (dir / "small.json").string(), "--out", (dir / "results").string(), "--plugin-dir",
                                       plugins.string(), "--max-points", "3", "--jobs", "2", "--quiet"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    int checked = 0;
    // The points with an inertia (the others are refused and keep no outputs).
    for (const char* point : {"000000", "000002"}) {
        const Json summary = Json::parse(readFile(dir / "results" / "points" / point / "summary.json"));
        const std::string text = summary.dump();
        EXPECT_NE(text.find((plugins / "Qel_Lib_motor_dq_sub_msp.mexa64").string()), std::string::npos) << text;
        // The trailing slash limits the match to a path inside the build's plug-in folder.
        EXPECT_EQ(text.find(fs::path(QEL_PLUGIN_DIR).string() + "/"), std::string::npos) << text;
        ++checked;
    }
    EXPECT_EQ(checked, 2);
}

// A file size limit is a failed write naming the file, not a process killed without a word; the
// point files written before it stay.
TEST(SweepCommand, AFileSizeLimitIsAMessageNamingTheFile) {
    // Without a limit on file size, all six point files and then the heat maps would be written.
    const fs::path dir = freshFolder();
    writeFile(dir / "small.json", smallGrid());
    const fs::path out = dir / "results";
    // 20 kB: the design and the point files fit, the first heat map does not.
    const std::string command = "ulimit -f 40; exec " + quoted(QELSIM) + " sweep " + quoted((dir / "small.json").string()) + " --out " +
                                quoted(out.string()) + " --quiet 2>" + quoted((dir / "stderr.txt").string());
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = readFile(dir / "stderr.txt");
    const fs::path picture = out / "heatmap-speed.riseTime.png";
    // The message must begin with the heat map's path. The first heat map is the one for the first
    // metric, speed.riseTime.
    EXPECT_EQ(err.rfind("qelsim sweep: " + picture.string() + ": cannot write the file: File too large", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // All six point files were written before the heat maps, and the failed picture leaves no
    // partial file behind.
    EXPECT_EQ(pointFiles(out).size(), 6u);
    EXPECT_FALSE(fs::exists(picture));
}

// Finds a child process of `parent` (a worker of the sweep).
pid_t childOf(pid_t parent) {
    // Reads the Linux children list of the process's main thread and takes the first pid listed.
    // If the file is missing or empty, child keeps -1; any value not above zero means no child was
    // found, which callers assert against.
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

TEST(SweepCommand, AKilledWorkerStopsTheSweepAndARerunFinishesIt) {
    const fs::path dir = freshFolder();
    // Twelve points at stop time 0.3, long enough that a worker is likely still busy when it is
    // killed.
    writeFile(dir / "mc.json", smallMonteCarlo(12, 0.3));
    const std::string sweepFile = (dir / "mc.json").string();
    const fs::path out = dir / "results";
    const std::string outText = out.string();
    const std::string err = (dir / "stderr.txt").string();
    // The child becomes the sweep process with stderr in a file and stdout discarded. If execl
    // fails, _exit(127) ends the child without running the test's cleanup.
    const pid_t sweep = fork();
    ASSERT_GE(sweep, 0);
    if (sweep == 0) {
        freopen(err.c_str(), "w", stderr);
        freopen("/dev/null", "w", stdout);
        execl(QELSIM, QELSIM, "sweep", sweepFile.c_str(), "--out", outText.c_str(), "--jobs", "2", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Once a point is done, kill one worker in the middle of its next.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 5 ms, for at most 60 seconds, until a first point file exists. points/ is
    // checked first because pointFiles throws on a missing folder.
    while ((!fs::exists(out / "points") || pointFiles(out).empty()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const pid_t worker = childOf(sweep);
    ASSERT_GT(worker, 0);
    ::kill(worker, SIGKILL);
    int status = 0;
    waitpid(sweep, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // If no worker was left to kill, the sweep finished normally and the test cannot show
    // anything.
    if (WEXITSTATUS(status) == 0) GTEST_SKIP() << "the sweep ended before the worker was killed";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string message = readFile(err);
    EXPECT_NE(message.find("a worker was stopped (signal 9"), std::string::npos) << message;
    EXPECT_NE(message.find("points unfinished: run the sweep again to finish them"), std::string::npos) << message;
    // The worker's death is reported on one line that also tells the user to run again.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;

    const auto before = pointFiles(out);
    // Fewer than twelve results: the killed point and those not yet started have no file.
    EXPECT_LT(before.size(), 12u);
    const Result rerun = qelsim(dir, {"sweep", sweepFile, "--out", outText});
    ASSERT_EQ(rerun.exitCode, 0) << rerun.err;
    const auto after = pointFiles(out);
    EXPECT_EQ(after.size(), 12u);
    for (const auto& [name, file] : before) EXPECT_EQ(after.at(name), file) << name << " was written again";
    const Json summary = Json::parse(readFile(out / "sweep.json"));
    // Twelve ok and none failed: the point whose worker was killed has no failure on record, so
    // the rerun ran it.
    EXPECT_EQ(summary["counts"]["ok"], 12);   // the killed point was run again, not recorded as failed
}

TEST(SweepCommand, AWorkerThatCrashesFailsItsPointAndTheSweepGoesOn) {
    const fs::path dir = freshFolder();
    // Ten points. stderr is inherited here, with only stdout discarded.
    writeFile(dir / "mc.json", smallMonteCarlo(10, 0.3));
    const std::string sweepFile = (dir / "mc.json").string();
    const fs::path out = dir / "results";
    const std::string outText = out.string();
    const pid_t sweep = fork();
    ASSERT_GE(sweep, 0);
    if (sweep == 0) {
        freopen("/dev/null", "w", stdout);
        execl(QELSIM, QELSIM, "sweep", sweepFile.c_str(), "--out", outText.c_str(), "--jobs", "2", "--quiet", static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!fs::exists(out / "points") || pointFiles(out).empty()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An abort stands for a simulation that brings its process down (not a segmentation fault,
    // which the sanitizer build catches and turns into an exit status).
    const pid_t worker = childOf(sweep);
    ASSERT_GT(worker, 0);
    ::kill(worker, SIGABRT);
    int status = 0;
    waitpid(sweep, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Json summary = Json::parse(readFile(out / "sweep.json"));
    // Every point has a result: the crashed one counts as failed rather than missing.
    EXPECT_EQ(summary["counts"]["missing"], 0);
    if (summary["counts"]["failed"] == 0) GTEST_SKIP() << "the sweep ended before the worker was hit";
    EXPECT_EQ(summary["counts"]["failed"], 1);
    EXPECT_NE(readFile(out / "sweep.csv").find("failed,\"the simulation crashed (signal 6, Aborted)\""), std::string::npos);
}

TEST(SweepCommand, BadCommandLinesAndFoldersGiveOneLine) {
    const fs::path dir = freshFolder();
    // small.json is used for the option errors. broken.json names an unknown metric on its fifth
    // line. sweep.json is written into dir itself, so dir is not empty when used as an output
    // folder.
    writeFile(dir / "small.json", smallGrid());
    writeFile(dir / "other.json", smallMonteCarlo(3, 0.04));
    writeFile(dir / "sweep.json", smallMonteCarlo(3, 0.04));
    writeFile(dir / "broken.json", "{\n \"grid\": {\n  \"motor.inertia\": [1, 2]\n },\n \"metrics\": [\"speed.wobble\"]\n}\n");
    const std::string small = (dir / "small.json").string();
    // Fills "taken" with results of small.json, so the other sweep is refused that folder.
    ASSERT_EQ(qelsim(dir, {"sweep", small, "--out", (dir / "taken").string(), "--max-points", "1", "--quiet"}).exitCode, 0);
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"sweep"}, 2, "qelsim sweep: name a sweep file or a results folder (see 'qelsim sweep --help')"},
        {{"sweep", small, "--jobs", "0"}, 2, "qelsim sweep: --jobs: expected a whole number from 1 to 4096, got '0'"},
        {{"sweep", small, "--shard", "4/3"}, 2, "qelsim sweep: --shard: expected a whole number from 1 to 3, got '4'"},
        {{"sweep", small, "--shard", "2"}, 2, "qelsim sweep: --shard: expected K/N, e.g. 2/8, got '2'"},
        {{"sweep", small, "--frobnicate"}, 2, "qelsim sweep: unknown option --frobnicate (see 'qelsim sweep --help')"},
        {{"sweep", small, "--submit"}, 2, "qelsim sweep: --submit, --shards and --sbatch go with --slurm"},
        {{"sweep", small, "--sbatch", "--time=1"}, 2, "qelsim sweep: --submit, --shards and --sbatch go with --slurm"},
        {{"sweep", small, "--", "--time=1"}, 2, "qelsim sweep: the words after -- are sbatch options, for --slurm"},
        {{"sweep", small, "--slurm", "--", "partition=x"}, 2, "qelsim sweep: --: 'partition=x' is not an sbatch option"},
        {{"sweep", small, "--slurm", "--time=1"}, 2,
         "qelsim sweep: unknown option --time; sbatch options go with --sbatch or after -- (see 'qelsim sweep --help')"},
        // qelsim's own options after --slurm stay qelsim's, and are checked as such.
        {{"sweep", small, "--slurm", "--shard", "1/2"}, 2, "qelsim sweep: --slurm makes its own shards; drop --shard and --max-points"},
        {{"sweep", small, "--out", (dir / "s").string(), "--slurm", "--", "--array=1-3"}, 2,
         "qelsim sweep: --sbatch: --array=1-3: qelsim sets this option itself"},
        {{"sweep", small, "--out", (dir / "s").string(), "--slurm", "--sbatch", "-ofile"}, 2,
         "qelsim sweep: --sbatch: -ofile: qelsim sets this option itself"},
        {{"sweep", small, "--out", (dir / "s").string(), "--slurm", "--sbatch", "--output=x"}, 2,
         "qelsim sweep: --sbatch: --output=x: qelsim sets this option itself"},
        {{"sweep", (dir / "broken.json").string()}, 1, "qelsim sweep: " + (dir / "broken.json").string() + ":5: unknown metric 'speed.wobble'"},
        {{"sweep", (dir / "missing.json").string()}, 1, "qelsim sweep: " + (dir / "missing.json").string() + ": cannot read the sweep file"},
        {{"sweep", (dir / "other.json").string(), "--out", (dir / "taken").string()}, 1,
         "qelsim sweep: " + (dir / "taken").string() + ": holds the results of another sweep"},
        {{"sweep", "collect", dir.string()}, 1, "qelsim sweep: " + dir.string() + ": no design.json: not the results folder of a sweep"},
        {{"sweep", (dir / "sweep.json").string(), "--out", dir.string()}, 1, "qelsim sweep: " + dir.string() + ": the output folder holds '"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);
        const Result result = qelsim(dir, c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // rfind from position 0 is a prefix test. Each error must also be exactly one line.
        EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

// A fixed setting that qelsim run refuses is refused by the sweep before any point, with the
// message qelsim run gives after its place: the sweep file's line instead of the --set.
TEST(SweepCommand, RefusedSettingsSayWhatQelsimRunSays) {
    // Each case runs qelsim run first, to obtain its message, then expects the sweep to give the
    // same text after the sweep file's place.
    const fs::path dir = freshFolder();
    struct Case {
        const char* what;
        std::string json;   // the sweep file's "set"
        std::string set;    // qelsim run's --set
        // Empty except for the unknown name: there only the sweep adds the setting's name before
        // the shared text.
        std::string name;   // what the sweep puts before the message, where qelsim's place names the setting
    };
    const Case cases[] = {
        {"out of range", R"({"controller.speedIntegralTime": -1})", "controller.speedIntegralTime=-1", ""},
        {"not finite", R"({"controller.speedGain": "nan"})", "controller.speedGain=nan", ""},
        {"one number wanted", R"({"motor.inertia": [1, 2]})", "motor.inertia=[1, 2]", ""},
        {"a table of the wrong width", R"({"motor.angleErrorTable": [1, 2]})", "motor.angleErrorTable=[1,2]", ""},
        {"a text for a number", R"({"controller.speedGain": "abc"})", "controller.speedGain=abc", ""},
        {"an unknown name", R"({"controller.nope": 3})", "controller.nope=3", "controller.nope: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No scenario is named, so the run's refusal comes from the --set alone. The prefix
        // checked below is the place that the sweep swaps for its own.
        const Result run = qelsim(dir, {"run", "--set", c.set, "--stop-time", "0.001", "--out", (dir / "run").string()});
        const std::string place = "qelsim run: --set " + c.set + ": ";
        ASSERT_EQ(run.exitCode, 1) << run.err;
        ASSERT_EQ(run.err.rfind(place, 0), 0u) << run.err;
        writeFile(dir / "sweep.json", "{\n\"name\": \"x\",\n\"stopTime\": 0.001,\n\"set\": " + c.json +
                                          ",\n\"grid\": {\"controller.positionGain\": [40]},\n\"metrics\": [\"final.motor.measuredAngle\"]\n}\n");
        const Result sweep = qelsim(dir, {"sweep", (dir / "sweep.json").string(), "--out", (dir / "out").string()});
        EXPECT_EQ(sweep.exitCode, 1);
        EXPECT_EQ(sweep.err, "qelsim sweep: " + (dir / "sweep.json").string() + ":4: " + c.name + run.err.substr(place.size()));
        // Neither command may leave an output folder when it refuses.
        EXPECT_FALSE(fs::exists(dir / "out"));
        EXPECT_FALSE(fs::exists(dir / "run"));
    }
}

TEST(SweepCommand, SlurmScriptsRunTheShardsAndCollect) {
    const fs::path dir = freshFolder();
    writeFile(dir / "small.json", smallGrid());
    const fs::path out = dir / "results";
    // --sbatch passes one option, and the words after -- pass "--time" and its value as two words.
    // --shards fixes the array at four tasks.
    const Result result = qelsim(dir, {"sweep", (dir / "small.json").string(), "--out", out.string(), "--slurm", "--sbatch",
                                       "--partition=debug", "--shards", "4", "--", "--time", "00:05:00"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("(4 array tasks)"), std::string::npos) << result.out;
    const std::string array = readFile(out / "slurm" / "sweep.sbatch");
    // The array script must keep each passed option as written, number the tasks 1 to 4, and have
    // each task run its own shard with as many jobs as Slurm gives CPUs, defaulting to 1.
    for (const char* line : {"#SBATCH --array=1-4\n", "#SBATCH --partition=debug\n", "#SBATCH --time 00:05:00\n",
                             "--shard \"${SLURM_ARRAY_TASK_ID}/4\" --jobs \"${SLURM_CPUS_PER_TASK:-1}\""}) {
        EXPECT_NE(array.find(line), std::string::npos) << line << " in\n" << array;
    }
    const std::string collect = readFile(out / "slurm" / "collect.sbatch");
    // The collect script names the results folder by its absolute, normalized path, so it works
    // from any working folder. It is a single job, not an array.
    EXPECT_NE(collect.find("sweep collect '" + fs::absolute(out).lexically_normal().string() + "'"), std::string::npos) << collect;
    EXPECT_EQ(collect.find("--array"), std::string::npos) << collect;
    // Run as Slurm would, task by task and then the collect job.
    for (int task = 1; task <= 4; ++task) {
        // Each task is run with bash and the array index set, as Slurm would run it.
        const std::string command = "SLURM_ARRAY_TASK_ID=" + std::to_string(task) + " bash " + quoted((out / "slurm" / "sweep.sbatch").string()) +
                                    " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    ASSERT_EQ(std::system(("bash " + quoted((out / "slurm" / "collect.sbatch").string()) + " >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(qelsim(dir, {"sweep", (dir / "small.json").string(), "--out", (dir / "local").string(), "--quiet"}).exitCode, 0);
    // The table merged from the four tasks must equal a plain local run's.
    EXPECT_EQ(readFile(out / "sweep.csv"), readFile(dir / "local" / "sweep.csv"));
}

// The words of a #SBATCH line as sbatch reads them: a blank outside quotes ends a word even right
// after a backslash; otherwise a backslash takes the next character as it is, quotes group, an
// unquoted '#' ends the line.
std::vector<std::string> sbatchWords(const std::string& line) {
    // Example: ' --time 00:01:00' gives {"--time", "00:01:00"}, and " 'a b'#c" gives {"a b"}. An
    // empty pair of quotes still makes an empty word, because the quote sets inWord.
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, escaped = false;
    char quote = '\0';
    for (char c : line) {
        // A blank outside quotes ends the word and also cancels a pending backslash, so a
        // backslash then a blank still splits the word.
        if (quote == '\0' && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = escaped = false;
        } else if (escaped) {
            word += c;
            escaped = false;
        } else if (c == '\\') {
            escaped = inWord = true;
        } else if (quote != '\0') {
            if (c == quote) quote = '\0'; else word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == '#') {
            break;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// Every #SBATCH line of a script, as sbatch reads it.
std::vector<std::vector<std::string>> sbatchLines(const std::string& script) {
    // Only lines that begin with "#SBATCH" at the first column count. The seven characters of that
    // tag are cut off before the words are split.
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(script);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#SBATCH", 0) == 0) lines.push_back(sbatchWords(line.substr(7)));
    }
    return lines;
}

// Names that a shell or sbatch could take for syntax reach both as plain text: the scripts run the
// sweep and nothing else, and what sbatch reads is what was given. A line break is refused.
TEST(SweepSlurm, HostileNamesRunOnlyTheIntendedCommand) {
    // Two points at a short stop time keep the scripts' real runs quick.
    const fs::path dir = freshFolder();
    writeFile(dir / "one.json", R"({
  "name": "one",
  "scenario": ")" + (kScenarios / "dq_velocity_loop.json").string() + R"(",
  "stopTime": 0.02,
  "grid": {"controller.speedGain": [3, 4]},
  "metrics": ["final.motor.measuredSpeed"]
}
)");
    // sbatch stand-in: records its arguments, one per line, and answers with a job id.
    const fs::path bin = dir / "bin";
    // Made executable for its owner and put first on PATH below, so qelsim calls this sbatch.
    fs::create_directories(bin);
    writeFile(bin / "sbatch", "#!/bin/bash\nprintf '%s\\n' \"$@\" >>\"$(dirname \"$0\")/calls\"\necho 4242\n");
    fs::permissions(bin / "sbatch", fs::perms::owner_all);
    // The output folder's name holds blanks, both quote kinds, command substitutions, sbatch's %
    // patterns, a '#' and a ';'. Each would create the marker file PWNED if any of it were run.
    const std::string hostile = "a b'c\"d $(touch PWNED) `touch PWNED` %j %a #x ;touch PWNED";
    const fs::path out = dir / hostile;
    const std::string comment = "--comment=it's \"$(touch PWNED)\" # %j\\";
    // The --sbatch option carries a quote, a substitution, a '#', a '%' and a trailing backslash.
    // It must reach the #SBATCH line as one word, unchanged.
    const std::string command = "cd " + quoted(dir.string()) + " && PATH=" + quoted(bin.string()) + ":\"$PATH\" " + quoted(QELSIM) +
                                " sweep one.json --out " + quoted(out.string()) + " --shards 2 --submit --slurm --sbatch " + quoted(comment) +
                                " -- --time 00:01:00 >" + quoted((dir / "stdout.txt").string()) + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << readFile(dir / "stdout.txt");
    EXPECT_NE(readFile(dir / "stdout.txt").find("submitted job array 4242 (2 tasks) and collect job 4242"), std::string::npos)
        << readFile(dir / "stdout.txt");
    const fs::path slurm = out / "slurm";
    // Two calls: the array script, then the collect script. The collect script depends on the job
    // id that the first call printed.
    EXPECT_EQ(readFile(bin / "calls"), "--parsable\n" + (slurm / "sweep.sbatch").string() + "\n--parsable\n--dependency=afterany:4242\n" +
                                           (slurm / "collect.sbatch").string() + "\n");

    std::string logs;
    // Each '%' is doubled because sbatch reads % in --output as a pattern; %% stands for one
    // literal %.
    for (char c : slurm.string()) logs += c == '%' ? std::string("%%") : std::string(1, c);
    const std::vector<std::vector<std::string>> expected = {
        {"--job-name=qelsim-sweep-one"}, {"--output=" + logs + "/shard-%a.out"}, {comment}, {"--time", "00:01:00"}, {"--array=1-2"}};
    EXPECT_EQ(sbatchLines(readFile(slurm / "sweep.sbatch")), expected);
    const std::vector<std::vector<std::string>> expectedCollect = {
        {"--job-name=qelsim-sweep-one-collect"}, {"--output=" + logs + "/collect.out"}, {comment}, {"--time", "00:01:00"}};
    EXPECT_EQ(sbatchLines(readFile(slurm / "collect.sbatch")), expectedCollect);

    // Run as Slurm would: syntax first, then the tasks and the collect job.
    for (const char* script : {"sweep.sbatch", "collect.sbatch"}) {
        // bash -n only parses each script, so a syntax error fails here before anything runs.
        ASSERT_EQ(std::system(("bash -n " + quoted((slurm / script).string())).c_str()), 0) << script;
    }
    for (int task = 1; task <= 2; ++task) {
        const std::string run = "cd " + quoted(dir.string()) + " && SLURM_ARRAY_TASK_ID=" + std::to_string(task) + " bash " +
                                quoted((slurm / "sweep.sbatch").string()) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(run.c_str()), 0);
    }
    ASSERT_EQ(std::system(("cd " + quoted(dir.string()) + " && bash " + quoted((slurm / "collect.sbatch").string()) + " >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(fs::exists(out / "sweep.csv"));
    // The marker file appears nowhere, so no part of a name was run as a command.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) EXPECT_NE(entry.path().filename(), "PWNED") << entry.path();

    // A line break would end the #SBATCH line and start a command: refused, nothing written.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--out", (dir / "x\ntouch PWNED").string(), "--slurm"},
             {"--out", (dir / "y").string(), "--slurm", "--sbatch", "--comment=a\ntouch PWNED"},
             {"--out", (dir / "z").string(), "--slurm", "--", "--comment", "a\rb"}}) {
        std::vector<std::string> all = {"sweep", (dir / "one.json").string()};
        all.insert(all.end(), args.begin(), args.end());
        const Result result = qelsim(dir, all);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find("holds a line break or control character"), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        // args[1] is the --out path in every case; refusing must leave it uncreated.
        EXPECT_FALSE(fs::exists(args[1])) << args[1];
    }
}

}  // namespace
