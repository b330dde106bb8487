#include "app/sweep/slurm.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>

#include "app/common/error.h"
#include "app/common/files.h"

namespace qelsim::sweep {
namespace {


// A word for the shell, in single quotes.
std::string quoted(const std::string& word) {
    std::string text = "'";
    for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

void writeScript(const std::filesystem::path& file, const std::string& text) {
    AtomicFile pending(file);
    if (std::fwrite(text.data(), 1, text.size(), pending.stream()) != text.size()) throw Error(file.string(), "cannot write the file");
    std::filesystem::permissions(pending.path(), std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec,
                                 std::filesystem::perm_options::add);
    pending.commit();
}

std::string header(const std::string& jobName, const std::filesystem::path& log, const SlurmJob& job) {
    std::string text = "#!/bin/bash\n";
    text += "#SBATCH --job-name=" + jobName + "\n";
    text += "#SBATCH --output=" + log.string() + "\n";
    for (const std::string& option : job.sbatchOptions) text += "#SBATCH " + option + "\n";
    return text;
}

// Runs sbatch with `args`: its standard output, or Error when it fails (it has said why).
std::string runSbatch(const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) throw Error("--submit", std::string("cannot run sbatch: ") + std::strerror(errno));
    std::vector<const char*> argv = {"sbatch"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw Error("--submit", std::string("cannot run sbatch: ") + std::strerror(errno));
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        execvp("sbatch", const_cast<char* const*>(argv.data()));
        std::fprintf(stderr, "qelsim sweep: cannot run sbatch: %s\n", std::strerror(errno));
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw Error("--submit", "sbatch " + args.back() + " failed (its message is above)");
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // --parsable prints "id" or "id;cluster".
    const size_t semicolon = text.find(';');
    if (semicolon != std::string::npos) text.resize(semicolon);
    if (text.empty()) throw Error("--submit", "sbatch " + args.back() + " printed no job id");
    return text;
}

}  // namespace

SlurmScripts writeSlurmScripts(const Sweep& sweep, const SlurmJob& job) {
    for (const std::string& option : job.sbatchOptions) {
        if (option.find_first_of("\n\r") != std::string::npos || option.empty() || option[0] != '-')
            throw Error("--slurm", "'" + option + "' is not an sbatch option", Error::Kind::usage);
        if (option.starts_with("--array") || option.starts_with("-a") || option.starts_with("--output") || option.starts_with("-o") ||
            option.starts_with("--dependency") || option.starts_with("-d")) {
            throw Error("--slurm", option + ": qelsim sets this option itself", Error::Kind::usage);
        }
    }
    const std::filesystem::path folder = job.resultsDir / "slurm";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw Error(folder.string(), "cannot create the folder: " + error.message());

    const std::string shards = std::to_string(job.shards);
    SlurmScripts scripts{folder / "sweep.sbatch", folder / "collect.sbatch"};
    std::string text = header("qelsim-sweep-" + sweep.name, folder / "shard-%a.out", job);
    text += "#SBATCH --array=1-" + shards + "\n";
    text += "# Task K runs shard K of " + shards + ": the points whose index modulo " + shards + " is K - 1.\n";
    text += "exec " + quoted(job.executable.string()) + " sweep " + quoted(job.resultsDir.string()) + " --shard \"${SLURM_ARRAY_TASK_ID}/" +
            shards + "\" --jobs \"${SLURM_CPUS_PER_TASK:-1}\" --plugin-dir " + quoted(job.pluginDir.string()) + " --quiet\n";
    writeScript(scripts.sweep, text);

    text = header("qelsim-sweep-" + sweep.name + "-collect", folder / "collect.out", job);
    text += "# Runs once every task of the array has ended, however it ended.\n";
    text += "exec " + quoted(job.executable.string()) + " sweep collect " + quoted(job.resultsDir.string()) + "\n";
    writeScript(scripts.collect, text);
    return scripts;
}

std::pair<std::string, std::string> submitSlurmScripts(const SlurmScripts& scripts) {
    const std::string array = runSbatch({"--parsable", scripts.sweep.string()});
    const std::string collect = runSbatch({"--parsable", "--dependency=afterany:" + array, scripts.collect.string()});
    return {array, collect};
}

}  // namespace qelsim::sweep
