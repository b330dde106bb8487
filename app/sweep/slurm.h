// A sweep as a Slurm job array: one array task per shard, each running
// `qelsim sweep DIR --shard K/N` on the results folder, and a collect job that starts when every
// task has ended (afterany) and merges what they wrote. The results folder and the build must be
// reachable under the same paths from every node.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/sweep/sweep_file.h"

namespace qelsim::sweep {

struct SlurmJob {
    std::filesystem::path executable;       // absolute
    std::filesystem::path pluginDir;        // absolute
    std::filesystem::path resultsDir;       // absolute
    int shards = 1;
    // Each option as its words: {"--partition=cpu"}, {"--time", "00:10:00"}.
    std::vector<std::vector<std::string>> sbatchOptions;
};

struct SlurmScripts {
    std::filesystem::path sweep;     // the array job
    std::filesystem::path collect;   // the job that merges the results
};

// Usage Error for an sbatch option that qelsim sets itself, and for an option or path holding a
// line break or another control character: what writeSlurmScripts would refuse.
void checkSlurmJob(const SlurmJob& job);

// Writes <dir>/slurm/sweep.sbatch and collect.sbatch, every word in them quoted for the shell and
// for sbatch's reader of #SBATCH lines. Errors of checkSlurmJob.
SlurmScripts writeSlurmScripts(const Sweep& sweep, const SlurmJob& job);

// A word for the shell, in single quotes.
std::string shellWord(const std::string& word);

// Submits the array job, then the collect job depending on it; returns their job ids.
// Error when sbatch refuses (it prints its own reason).
std::pair<std::string, std::string> submitSlurmScripts(const SlurmScripts& scripts);

}  // namespace qelsim::sweep
