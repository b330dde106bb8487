// A probe of hostile inputs: sweep files, names, folders and command lines, grouped by the class
// of harm they aim at. Each case expects one line of refusal (or the right result), and nothing
// written anywhere but the results folder it names: the whole surrounding folder is compared
// before and after.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const fs::path kScenarios = QEL_SCENARIO_DIR;

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary);
    out << text;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string quoted(const std::string& word) {
    std::string text = "'";
    for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// Everything below `root`: each path with its kind, size, inode and modification time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        entries[fs::relative(entry.path(), root).string()] =
            std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " + std::to_string(info.st_ino) + " " +
            std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
    }
    return entries;
}

// A small sweep of the velocity loop: two short points.
Json smallSweep() {
    return Json{{"name", "probe"},
                {"scenario", (kScenarios / "dq_velocity_loop.json").string()},
                {"stopTime", 0.01},
                {"grid", {{"controller.speedGain", Json::array({3, 4})}}},
                {"metrics", Json::array({"final.motor.measuredSpeed"})}};
}

struct Case {
    const char* group;
    const char* name;
    // Prepares the case in `dir` (the folder compared before and after) and returns the words
    // after "qelsim".
    std::function<std::vector<std::string>(const fs::path& dir)> setup;
    int exitCode;
    std::string message;   // the one line on standard error starts with this; "" for none
    std::string writes;    // the folder within dir the command may change; "" for none
};

std::vector<std::string> sweepOf(const fs::path& dir, const Json& sweep, std::vector<std::string> more = {}) {
    writeFile(dir / "sweep.json", sweep.dump(2));
    std::vector<std::string> args = {"sweep", (dir / "sweep.json").string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

Json with(Json sweep, const std::string& key, Json value) {
    sweep[key] = std::move(value);
    return sweep;
}

// A scenario in `dir` whose "zero" block reads `csv` (relative to dir).
void scenarioReading(const fs::path& dir, const std::string& csv) {
    Json scenario = Json::parse(readFile(kScenarios / "dq_velocity_loop.json"));
    scenario["blocks"]["zero"] = Json{{"type", "csv"}, {"file", csv}, {"column", "speed"}};
    writeFile(dir / "run.json", scenario.dump(2));
}

// A frequency response of the current loop at two frequencies, in `dir`/study.json, its scenario
// `scenario`; the words after "qelsim".
std::vector<std::string> freqrespOf(const fs::path& dir, std::vector<std::string> more = {},
                                    const fs::path& scenario = kScenarios / "current_loop.json") {
    const Json study = {{"scenario", scenario.string()},
                        {"stopTime", 0.2},
                        {"injection", {{"at", "controller.currentMeasured"}, {"amplitude", 0.1}}},
                        {"measure", Json::array({"motor.measuredCurrent"})},
                        {"frequencies", Json::array({100, 200})}};
    writeFile(dir / "study.json", study.dump(2));
    std::vector<std::string> args = {"freqresp", (dir / "study.json").string(), "--jobs", "1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A marked results folder of qelsim run, made by qelsim run.
void runResults(const fs::path& folder) {
    const std::string command = quoted(QELSIM) + " run --stop-time 0.001 --quiet --out " + quoted(folder.string());
    ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST(SweepProbe, HostileInputsAreRefusedInOneLineAndWriteNothingElsewhere) {
    const std::vector<Case> cases = {
        // Names and paths that reach the file system.
        {"names", "a name climbing out of out/", [](const fs::path& d) { return sweepOf(d, with(smallSweep(), "name", "../../x")); }, 1,
         "sweep.json:2: '../../x' is not a name of letters, digits and '_'", ""},
        {"names", "an absolute name", [](const fs::path& d) { return sweepOf(d, with(smallSweep(), "name", "/tmp/x")); }, 1,
         "sweep.json:2: '/tmp/x' is not a name", ""},
        {"names", "a name of two dots", [](const fs::path& d) { return sweepOf(d, with(smallSweep(), "name", "..")); }, 1,
         "sweep.json:2: '..' is not a name", ""},
        {"names", "a name with a line break", [](const fs::path& d) { return sweepOf(d, with(smallSweep(), "name", "a\nb")); }, 1,
         "sweep.json:2: 'a?b' is not a name", ""},
        {"names", "a good name goes to out/<name>", [](const fs::path& d) { return sweepOf(d, smallSweep(), {"--quiet"}); }, 0, "",
         "out/probe"},
        {"names", "no name: the file's, made a name",
         [](const fs::path& d) {
             Json sweep = smallSweep();
             sweep.erase("name");
             writeFile(d / "my sweep-1.json", sweep.dump());
             return std::vector<std::string>{"sweep", (d / "my sweep-1.json").string(), "--quiet"};
         },
         0, "", "out/my_sweep_1"},

        // Folders that hold something else than a sweep's results.
        {"folders", "the user's own sweep.csv",
         [](const fs::path& d) {
             fs::create_directories(d / "mine");
             writeFile(d / "mine" / "sweep.csv", "my table");
             return sweepOf(d, smallSweep(), {"--out", (d / "mine").string()});
         },
         1, "mine: the output folder holds 'sweep.csv' and is not marked as the results of a sweep", ""},
        {"folders", "a run's results",
         [](const fs::path& d) {
             runResults(d / "run");
             return sweepOf(d, smallSweep(), {"--out", (d / "run").string()});
         },
         1, "run: the output folder holds a result of qelsim run, not the results of a sweep", ""},
        {"folders", "a file", [](const fs::path& d) {
             writeFile(d / "plain", "x");
             return sweepOf(d, smallSweep(), {"--out", (d / "plain").string()});
         },
         1, "plain: the output folder is not a folder", ""},
        {"folders", "a sweep's results given to qelsim run",
         [](const fs::path& d) {
             fs::create_directories(d / "s");
             writeFile(d / "s" / ".qelsim-results", "qelsim sweep results\n");
             writeFile(d / "s" / "design.json", "{}");
             return std::vector<std::string>{"run", "--stop-time", "0.001", "--out", (d / "s").string()};
         },
         1, "s: the output folder holds", ""},
        {"folders", "collect of a folder with a design but no marker",
         [](const fs::path& d) {
             fs::create_directories(d / "s");
             writeFile(d / "s" / "design.json", "{}");
             return std::vector<std::string>{"sweep", "collect", (d / "s").string()};
         },
         1, "s: not marked as the results of a sweep", ""},

        {"folders", "a frequency response into the user's own frf.csv",
         [](const fs::path& d) {
             fs::create_directories(d / "mine");
             writeFile(d / "mine" / "frf.csv", "my table");
             return freqrespOf(d, {"--out", (d / "mine").string()});
         },
         1, "mine: the output folder holds 'frf.csv' and is not marked as the results of a frequency response", ""},
        {"folders", "a frequency response into a sweep's results",
         [](const fs::path& d) {
             fs::create_directories(d / "s");
             writeFile(d / "s" / ".qelsim-results", "qelsim sweep results\n");
             writeFile(d / "s" / "design.json", "{}");
             return freqrespOf(d, {"--out", (d / "s").string()});
         },
         1, "s: the output folder holds the results of a sweep, not the results of a frequency response", ""},
        {"folders", "a sweep into a frequency response's results",
         [](const fs::path& d) {
             fs::create_directories(d / "f");
             writeFile(d / "f" / ".qelsim-results", "qelsim freqresp results\n");
             writeFile(d / "f" / "design.json", "{}");
             return sweepOf(d, smallSweep(), {"--out", (d / "f").string()});
         },
         1, "f: the output folder holds the results of a frequency response, not the results of a sweep", ""},
        {"folders", "a frequency response's folder with a design but no marker",
         [](const fs::path& d) {
             fs::create_directories(d / "f");
             writeFile(d / "f" / "design.json", "{}");
             return std::vector<std::string>{"freqresp", (d / "f").string()};
         },
         1, "f: not marked as the results of a frequency response", ""},
        {"folders", "a frequency response into a new folder, marked",
         [](const fs::path& d) { return freqrespOf(d, {"--out", (d / "fr").string(), "--quiet"}); }, 0, "", "fr"},

        // Outputs that would replace an input.
        {"inputs", "the frequency-response file inside a marked results folder",
         [](const fs::path& d) {
             fs::create_directories(d / "r");
             writeFile(d / "r" / ".qelsim-results", "qelsim freqresp results\n");
             std::vector<std::string> args = freqrespOf(d / "r", {"--out", (d / "r").string()});
             return args;
         },
         1, "--out: the output folder", ""},
        {"inputs", "a frequency response's scenario inside its results folder",
         [](const fs::path& d) {
             fs::create_directories(d / "r");
             writeFile(d / "r" / ".qelsim-results", "qelsim freqresp results\n");
             writeFile(d / "r" / "frf.json", readFile(kScenarios / "current_loop.json"));
             return freqrespOf(d, {"--out", (d / "r").string()}, d / "r" / "frf.json");
         },
         1, "--out: the output folder", ""},
        {"inputs", "a state saved over the scenario through a hard link",
         [](const fs::path& d) {
             writeFile(d / "run.json", readFile(kScenarios / "dq_velocity_loop.json"));
             fs::create_hard_link(d / "run.json", d / "state.mat");
             return std::vector<std::string>{"run", (d / "run.json").string(), "--stop-time", "0.001", "--out", (d / "o").string(),
                                             "--save-state", (d / "state.mat").string()};
         },
         1, "--save-state:", ""},

        {"inputs", "a CSV input inside the results folder",
         [](const fs::path& d) {
             fs::create_directories(d / "r");
             writeFile(d / "r" / ".qelsim-results", "qelsim sweep results\n");
             writeFile(d / "r" / "sweep.csv", "time,speed\n0,0\n1,0\n");
             scenarioReading(d, "r/sweep.csv");
             return sweepOf(d, with(smallSweep(), "scenario", "run.json"), {"--out", (d / "r").string()});
         },
         1, "--out: the output folder", ""},
        {"inputs", "a CSV input where --slurm writes its script",
         [](const fs::path& d) {
             fs::create_directories(d / "r" / "slurm");
             writeFile(d / "r" / ".qelsim-results", "qelsim sweep results\n");
             writeFile(d / "r" / "slurm" / "sweep.sbatch", "time,speed\n0,0\n1,0\n");
             scenarioReading(d, "r/slurm/sweep.sbatch");
             return sweepOf(d, with(smallSweep(), "scenario", "run.json"), {"--out", (d / "r").string(), "--slurm"});
         },
         1, "--out: the output folder", ""},
        {"inputs", "the sweep file inside a marked results folder",
         [](const fs::path& d) {
             fs::create_directories(d / "r");
             writeFile(d / "r" / ".qelsim-results", "qelsim sweep results\n");
             writeFile(d / "r" / "sweep.json", smallSweep().dump());
             return std::vector<std::string>{"sweep", (d / "r" / "sweep.json").string(), "--out", (d / "r").string()};
         },
         1, "--out: the output folder", ""},

        // Mistakes every point would make, found before the first.
        {"design", "a grid over a table argument",
         [](const fs::path& d) { return sweepOf(d, with(smallSweep(), "grid", {{"motor.angleErrorTable", Json::array({1, 2})}})); }, 1,
         "sweep.json:", ""},
        {"design", "a set of the wrong width",
         [](const fs::path& d) { return sweepOf(d, with(smallSweep(), "set", {{"motor.inertia", Json::array({1, 2})}})); }, 1,
         "sweep.json:15: motor.inertia = [1,2]: must be one number, not an array", ""},
        {"design", "a metric on an element the signal lacks",
         [](const fs::path& d) { return sweepOf(d, with(smallSweep(), "metrics", Json::array({"final.currentsDq.out[7]"}))); }, 1,
         "sweep.json: metric 'final.currentsDq.out[7]': the run logs no such column", ""},
        {"design", "a whole signal of two values as one metric",
         [](const fs::path& d) { return sweepOf(d, with(smallSweep(), "metrics", Json::array({"final.currentsDq.out"}))); }, 1,
         "sweep.json: metric 'final.currentsDq.out': the run logs no such column", ""},
        {"design", "a linear range that overflows",
         [](const fs::path& d) {
             return sweepOf(d, with(smallSweep(), "grid", {{"controller.speedGain", {{"from", -1e308}, {"to", 1e308}, {"count", 3}}}}));
         },
         1, "sweep.json:", ""},
        {"design", "a normal law that overflows",
         [](const fs::path& d) {
             Json sweep = smallSweep();
             sweep.erase("grid");
             sweep["monteCarlo"] = {{"seed", 1}, {"points", 2}, {"parameters", {{"controller.speedGain", {{"normal", {1, 1e308}}}}}}};
             return sweepOf(d, sweep);
         },
         1, "sweep.json:", ""},
        {"design", "a uniform law that overflows",
         [](const fs::path& d) {
             Json sweep = smallSweep();
             sweep.erase("grid");
             sweep["monteCarlo"] = {{"seed", 1}, {"points", 2}, {"parameters", {{"controller.speedGain", {{"uniform", {-1e308, 1e308}}}}}}};
             return sweepOf(d, sweep);
         },
         1, "sweep.json:", ""},
        {"design", "plug-ins that are not there", [](const fs::path& d) {
             return sweepOf(d, smallSweep(), {"--plugin-dir", (d / "none").string()});
         },
         1, "", ""},

        // Reads that would not end, or never fit.
        {"reads", "a device as the sweep file", [](const fs::path&) { return std::vector<std::string>{"sweep", "/dev/zero"}; }, 1,
         "/dev/zero: cannot read the sweep file: it is not a file but a device or socket", ""},
        {"reads", "a device as the scenario", [](const fs::path& d) { return sweepOf(d, with(smallSweep(), "scenario", "/dev/zero")); },
         1, "/dev/zero: cannot read the scenario file: it is not a file but a device or socket", ""},
        {"reads", "a device as a CSV input",
         [](const fs::path& d) {
             scenarioReading(d, "/dev/zero");
             return sweepOf(d, with(smallSweep(), "scenario", "run.json"));
         },
         1, "run.json:181: blocks.zero: /dev/zero: cannot read the CSV file: it is not a file but a device or socket", ""},
        {"reads", "a device to qelsim run", [](const fs::path&) { return std::vector<std::string>{"run", "/dev/zero"}; }, 1,
         "/dev/zero: cannot read the scenario file: it is not a file but a device or socket", ""},
        {"reads", "a sweep file beyond the limit",
         [](const fs::path& d) {
             writeFile(d / "huge.json", "");
             fs::resize_file(d / "huge.json", (uint64_t{64} << 20) + 1);   // sparse: nothing is written to the disk
             return std::vector<std::string>{"sweep", (d / "huge.json").string()};
         },
         1, "huge.json: larger than 64 MiB, the most the sweep file may hold", ""},

        // Command lines.
        {"command line", "--slurm with --max-points after it",
         [](const fs::path& d) { return sweepOf(d, smallSweep(), {"--slurm", "--max-points", "1"}); }, 2,
         "--slurm makes its own shards; drop --shard and --max-points", ""},
        {"command line", "an sbatch option without --sbatch",
         [](const fs::path& d) { return sweepOf(d, smallSweep(), {"--slurm", "--wrap=touch x"}); }, 2, "unknown option --wrap", ""},
        {"command line", "a command substitution in --set",
         [](const fs::path&) { return std::vector<std::string>{"run", "--set", "motor.inertia=$(touch PWNED)"}; }, 1, "--set", ""},
        {"command line", "a results folder as a sweep, without results",
         [](const fs::path& d) {
             fs::create_directories(d / "empty");
             return std::vector<std::string>{"sweep", (d / "empty").string()};
         },
         1, "empty: no design.json: not the results folder of a sweep", ""},
    };

    const fs::path base = fs::path(testing::TempDir()) / "qel_app_sweep_probe";
    fs::remove_all(base);
    fs::create_directories(base);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.group) + ": " + c.name);
        const fs::path dir = base / std::to_string(index++) / "work";   // compared before and after
        fs::create_directories(dir);
        const std::vector<std::string> args = c.setup(dir);
        const std::map<std::string, std::string> before = snapshot(dir);
        std::string command = "cd " + quoted(dir.string()) + " && exec " + quoted(QELSIM);
        for (const std::string& arg : args) command += " " + quoted(arg);
        const fs::path err = dir.parent_path() / "stderr.txt";
        command += " >/dev/null 2>" + quoted(err.string()) + " </dev/null";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        const std::string message = readFile(err);
        if (c.exitCode != 0) {
            EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
            // Every case goes on after a wrong answer, so that one run shows all that are wrong.
            const std::string prefix = "qelsim " + args[0] + ": ";
            EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
            // The expected text follows the place where it is not all of it (a file, by the end of its path).
            if (message.rfind(prefix, 0) == 0) {
                EXPECT_NE(message.find(c.message, prefix.size()), std::string::npos) << message;
            }
        } else {
            EXPECT_EQ(message, "");
        }
        const std::map<std::string, std::string> after = snapshot(dir);
        for (const auto& [path, what] : before) {
            const bool allowed = !c.writes.empty() && (path == c.writes || path.rfind(c.writes + "/", 0) == 0);
            const auto found = after.find(path);
            if (!allowed) {
                EXPECT_TRUE(found != after.end() && found->second == what) << "changed: " << path;
            }
        }
        for (const auto& [path, what] : after) {
            const bool allowed = !c.writes.empty() && (path == c.writes || path.rfind(c.writes + "/", 0) == 0 ||
                                                        c.writes.rfind(path + "/", 0) == 0);
            if (!allowed) {
                EXPECT_TRUE(before.contains(path)) << "written: " << path;
            }
        }
        if (!c.writes.empty()) {
            EXPECT_TRUE(fs::exists(dir / c.writes / ".qelsim-results"));
        }
        EXPECT_FALSE(fs::exists(dir / "PWNED"));
    }
}

}  // namespace
