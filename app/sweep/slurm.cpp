/*
 * Writes a sweep's two Slurm job scripts into <results>/slurm and submits them with sbatch.
 * writeSlurmScripts first runs checkSlurmJob, then builds each script from header, which quotes
 * every word with sbatchWord, and shell commands quoted with shellWord. Each script goes through
 * AtomicFile and gains execute bits before commit. submitSlurmScripts must follow
 * writeSlurmScripts: it submits the array script, then the collect script with a dependency on the
 * array's job id. runSbatch forks and execs sbatch, reading its standard output through a pipe.
 */
#include "app/sweep/slurm.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>
#include <cstring>
#include <cstdio>

#include "app/common/error.h"
#include "app/common/files.h"

namespace qelsim::sweep {
namespace {


// Bytes below 0x20 and DEL; the cast to unsigned char lets bytes of 0x80 and above (such as UTF-8)
// pass instead of reading as negative.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Nothing written into a script may end its line or hide in it.
void refuseControls(const std::string& where, const std::string& what, const std::string& text) {
    if (std::find_if(text.begin(), text.end(), isControl) != text.end()) {
        throw Error(where, what + " '" + excerpt(text) + "' holds a line break or control character, which cannot go into a job script",
                    Error::Kind::usage);
    }
}

// A word on a #SBATCH line. sbatch ends a word at a blank even after a backslash, so a word that
// holds anything but plain characters is put in single quotes, where blanks, '#' and the other
// quote are text and a backslash takes the next character as it is.
std::string sbatchWord(const std::string& word) {
    // An empty word is not plain, so it becomes '' rather than vanishing from the line.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/_.,=:+@-").find(c) != std::string_view::npos;
    });
    if (plain) return word;
    std::string text = "'";
    for (char c : word) {
        // For example, it's becomes 'it\'s' and a\b becomes 'a\\b'.
        if (c == '\\' || c == '\'') text += '\\';
        text += c;
    }
    return text + "'";
}

// A log file's path for --output, where sbatch expands "%" patterns: the folder's own "%" are
// written "%%", a plain "%"; `name` may hold patterns.
std::string logPattern(const std::filesystem::path& folder, const std::string& name) {
    std::string text;
    // For example, /data/50%run with name shard-%a.out gives /data/50%%run/shard-%a.out, and
    // sbatch then turns %a into the array task id.
    for (char c : folder.string()) text += c == '%' ? std::string("%%") : std::string(1, c);
    return text + "/" + name;
}

void writeScript(const std::filesystem::path& file, const std::string& text) {
    AtomicFile pending(file);
    // A short write throws before commit, so the script never appears under its final name half
    // written.
    if (std::fwrite(text.data(), 1, text.size(), pending.stream()) != text.size()) throw Error(file.string(), "cannot write the file");
    // The execute bits are added to the pending file, keeping its other bits, so the file is
    // executable once renamed.
    std::filesystem::permissions(pending.path(), std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec,
                                 std::filesystem::perm_options::add);
    pending.commit();
}

std::string header(const std::string& jobName, const std::string& log, const SlurmJob& job) {
    std::string text = "#!/bin/bash\n";
    text += "#SBATCH --job-name=" + sbatchWord(jobName) + "\n";
    text += "#SBATCH --output=" + sbatchWord(log) + "\n";
    // The user's options follow the job name and log lines, each option on its own #SBATCH line.
    for (const std::vector<std::string>& option : job.sbatchOptions) {
        text += "#SBATCH";
        for (const std::string& word : option) text += " " + sbatchWord(word);
        text += "\n";
    }
    return text;
}

// Runs sbatch with `args`: its standard output, or Error when it fails (it has said why).
std::string runSbatch(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) throw Error("--submit", std::string("cannot run sbatch: ") + std::strerror(errno));
    std::vector<const char*> argv = {"sbatch"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    // argv is built before fork, so the child only redirects, closes and execs.
    const pid_t pid = fork();
    if (pid < 0) throw Error("--submit", std::string("cannot run sbatch: ") + std::strerror(errno));
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        execvp("sbatch", const_cast<char* const*>(argv.data()));
        // Reached only when execvp fails; _exit skips the parent's atexit handlers and copied
        // stdio buffers.
        std::fprintf(stderr, "qelsim sweep: cannot run sbatch: %s\n", std::strerror(errno));
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[1024];
    ssize_t n;
    // Reads until end of file, retrying when interrupted by a signal.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // args.back() is the script's path in both calls.
        throw Error("--submit", "sbatch " + args.back() + " failed (its message is above)");
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // --parsable prints "id" or "id;cluster".
    const size_t semicolon = text.find(';');
    // For example, 12345;cluster gives 12345.
    if (semicolon != std::string::npos) text.resize(semicolon);
    if (text.empty()) throw Error("--submit", "sbatch " + args.back() + " printed no job id");
    return text;
}

}  // namespace

std::string shellWord(const std::string& word) {
    std::string text = "'";
    // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

void checkSlurmJob(const SlurmJob& job) {
    for (const std::vector<std::string>& option : job.sbatchOptions) {
        std::string shown;
        for (const std::string& word : option) shown += (shown.empty() ? "" : " ") + word;
        refuseControls("--sbatch", "the sbatch option", shown);
        const std::string& name = option.front();
        if (name.empty() || name[0] != '-') throw Error("--sbatch", "'" + excerpt(shown) + "' is not an sbatch option", Error::Kind::usage);
        // Matched by prefix, so --array=1-4 and -a1 are refused alike, as is any longer name
        // sharing one of these prefixes.
        if (name.starts_with("--array") || name.starts_with("-a") || name.starts_with("--output") || name.starts_with("-o") ||
            name.starts_with("--dependency") || name.starts_with("-d")) {
            throw Error("--sbatch", excerpt(shown) + ": qelsim sets this option itself", Error::Kind::usage);
        }
    }
    refuseControls("--out", "the results folder", job.resultsDir.string());
    refuseControls("--plugin-dir", "the plug-in folder", job.pluginDir.string());
    // These three paths go into the scripts' exec lines and log paths, where a line break would
    // split the command.
    refuseControls("qelsim", "the path of qelsim", job.executable.string());
    // sbatch takes a backslash in a log's path as "expand no pattern", so the shards would share one log.
    if (job.resultsDir.string().find('\\') != std::string::npos)
        throw Error("--out", "the results folder '" + excerpt(job.resultsDir.string()) + "' holds a backslash, which sbatch reads in log names",
                    Error::Kind::usage);
}

SlurmScripts writeSlurmScripts(const Sweep& sweep, const SlurmJob& job) {
    checkSlurmJob(job);
    const std::filesystem::path folder = job.resultsDir / "slurm";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw Error(folder.string(), "cannot create the folder: " + error.message());

    const std::string shards = std::to_string(job.shards);
    SlurmScripts scripts{folder / "sweep.sbatch", folder / "collect.sbatch"};
    // The %a in the log name gives each array task its own log file.
    std::string text = header("qelsim-sweep-" + sweep.name, logPattern(folder, "shard-%a.out"), job);
    text += "#SBATCH --array=1-" + shards + "\n";
    text += "# Task K runs shard K of " + shards + ": the points whose index modulo " + shards + " is K - 1.\n";
    // Each task passes its own shard as K/N and uses the CPUs Slurm gave it, or 1 when
    // SLURM_CPUS_PER_TASK is unset.
    text += "exec " + shellWord(job.executable.string()) + " sweep " + shellWord(job.resultsDir.string()) + " --shard \"${SLURM_ARRAY_TASK_ID}/" +
            shards + "\" --jobs \"${SLURM_CPUS_PER_TASK:-1}\" --plugin-dir " + shellWord(job.pluginDir.string()) + " --quiet\n";
    writeScript(scripts.sweep, text);

    text = header("qelsim-sweep-" + sweep.name + "-collect", logPattern(folder, "collect.out"), job);
    text += "# Runs once every task of the array has ended, however it ended.\n";
    text += "exec " + shellWord(job.executable.string()) + " sweep collect " + shellWord(job.resultsDir.string()) + "\n";
    writeScript(scripts.collect, text);
    return scripts;
}

std::pair<std::string, std::string> submitSlurmScripts(const SlurmScripts& scripts) {
    const std::string array = runSbatch({"--parsable", scripts.sweep.string()});
    // afterany lets collect run even when some tasks fail, so the finished points are still
    // merged; it needs the array's id, hence this order.
    const std::string collect = runSbatch({"--parsable", "--dependency=afterany:" + array, scripts.collect.string()});
    return {array, collect};
}

}  // namespace qelsim::sweep
