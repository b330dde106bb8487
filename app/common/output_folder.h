// The one rule for every writer of results (qelsim run, qelsim sweep and its Slurm scripts,
// collect, the scripting front ends): a folder is written only when it is absent, empty, or holds
// a result of the same kind, recognised by the marker file the writer leaves in it, never by the
// names of the files alone; and no output may replace a file the work reads, compared by device
// and inode before anything runs.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qelsim {

// A file the work reads, and what it is to the work, for messages ("the scenario").
struct InputFile {
    std::string role;
    std::filesystem::path path;
};

// What a folder of results holds.
enum class ResultKind { run, sweep, freqresp };

// The marker's name in every folder of results; it holds one line naming the kind.
inline constexpr const char* kResultMarker = ".qelsim-results";

// "a result of qelsim run", for messages.
std::string describe(ResultKind kind);

// The kind the folder's marker names; nothing when it has none (or not one this program wrote).
std::optional<ResultKind> resultKindOf(const std::filesystem::path& dir);

// Error at `dir` unless it is absent, an empty folder, or a folder marked as a result of `kind`.
void checkResultFolder(const std::filesystem::path& dir, ResultKind kind);

// Marks `dir` as a result of `kind` (the file appears complete or not at all). Error naming it.
void writeResultMarker(const std::filesystem::path& dir, ResultKind kind);

// The same file: the same device and inode when both exist, else the same absolute path with
// links resolved.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `file` lies anywhere inside the folder `dir`: one of the folders above it, links
// resolved, is `dir` by device and inode (by path when `dir` does not exist yet).
bool liesIn(const std::filesystem::path& file, const std::filesystem::path& dir);

// Error at `option` when the folder `dir`, which the work writes, holds one of `inputs`.
void checkFolderSparesInputs(const std::string& option, const std::filesystem::path& dir, std::span<const InputFile> inputs);
// Error at `option` when the file `output` is one of `inputs`.
void checkFileSparesInputs(const std::string& option, const std::filesystem::path& output, std::span<const InputFile> inputs);

}  // namespace qelsim
