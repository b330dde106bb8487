// Reading a whole input file, and writing an output file so that it appears complete or not at
// all. Every fault names the file the user gave, never a temporary one, with the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/output_folder.h"

namespace qelsim {

// The largest inputs read whole: a document (a scenario, a sweep file and the files of a sweep's
// results) and a data file (a CSV input or trace, a plug-in's bytes for its digest).
inline constexpr uint64_t kMaxDocumentBytes = uint64_t{64} << 20;
inline constexpr uint64_t kMaxDataBytes = uint64_t{1} << 30;

// The whole file. Error "<file>: cannot read <what>: <reason>", also for a folder or a device
// (a file that never ends, like /dev/zero), and Error naming the file when it holds more than
// `limit` bytes: refused before it is read when its size is known, else once the limit is passed.
std::string readTextFile(const std::filesystem::path& file, const std::string& what, uint64_t limit = kMaxDocumentBytes);

// An output written next to its target under a hidden temporary name and renamed onto the
// target by commit(), so a failure leaves neither a partial file nor a changed old one. Write
// either through stream(), or by name through path() for a library that opens files itself.
// Destroying it uncommitted removes the temporary file.
class AtomicFile {
public:
    explicit AtomicFile(std::filesystem::path target);
    ~AtomicFile();
    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    AtomicFile& operator=(AtomicFile&&) = delete;

    const std::filesystem::path& target() const { return target_; }
    // The temporary file, for libraries that write by name.
    const std::filesystem::path& path() const { return temporary_; }
    // Opens the temporary file for writing on the first call. Error naming the target.
    std::FILE* stream();
    // Checks and closes the stream, then renames onto the target. Error naming the target.
    void commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

// A file written through a buffer, every write checked: a failure (a full disk, a quota, a file
// size limit) is an Error naming `shown` with the system's reason. close() flushes, syncs to the
// disk and closes, checking each; the destructor of an unclosed file only closes it.
class OutputFile {
public:
    OutputFile(const std::filesystem::path& file, std::string shown);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* data, size_t bytes);
    void write(std::string_view text) { write(text.data(), text.size()); }
    // Bytes written so far.
    uint64_t size() const { return written_ + buffered_; }
    // Overwrites bytes already written (and flushed or not), e.g. a size known only at the end.
    void writeAt(uint64_t offset, const void* data, size_t bytes);
    void close();
    const std::string& shown() const { return shown_; }

private:
    void flush();
    [[noreturn]] void fail(const char* what) const;

    std::string shown_;
    int fd_ = -1;
    std::vector<char> buffer_;
    size_t buffered_ = 0;
    uint64_t written_ = 0;
};

// A folder of output files committed as one set: the files are written into a fresh folder
// beside the target (`<target>.part-<pid>-<random>`), and commit() puts it in the target's place
// (the old folder is renamed aside, the new one in, the old one removed), so the target always
// holds the files of one run, the old ones or the new ones. The fresh folder holds the marker of
// its kind from the start (output_folder.h), so leftovers of runs killed before they committed
// are told by it, not by their names alone, and removed by the next one into the same target.
// Messages name the target, never the temporary folders. Destroying it uncommitted removes the
// fresh folder.
class AtomicFolder {
public:
    // Creates the target's parent if needed and the fresh folder; cleans up leftovers. Error
    // naming the target when it is not a folder, holds files other than `ownFiles` (a folder of
    // results is replaced whole: one holding anything else is not taken), is not empty and not
    // marked as a result of `kind`, or cannot be written.
    AtomicFolder(std::filesystem::path target, ResultKind kind, std::span<const char* const> ownFiles);
    ~AtomicFolder();
    AtomicFolder(const AtomicFolder&) = delete;
    AtomicFolder& operator=(const AtomicFolder&) = delete;

    const std::filesystem::path& target() const { return target_; }
    // Where to write the file `name` of the set now.
    std::filesystem::path file(const std::string& name) const { return fresh_ / name; }
    // The fresh folder is synced and swapped in. Error naming the target; the old folder is
    // then left as it was.
    void commit();

private:
    std::filesystem::path target_;   // as given, for messages
    std::filesystem::path real_;     // the absolute path with its parent's links resolved
    std::filesystem::path fresh_;
    ResultKind kind_;
    bool committed_ = false;
};

// Fsyncs a file or folder; false on failure with errno set.
bool syncPath(const std::filesystem::path& path);

// A file of the process's own for data that would otherwise grow in memory, in $TMPDIR (else
// /tmp). It has no name from the moment it exists, so nothing is left behind however the process
// ends. Every fault is an Error naming `what` the file holds, with the system's reason.
class ScratchFile {
public:
    explicit ScratchFile(std::string what);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    void append(const void* data, size_t bytes);
    // Bytes offset .. offset + bytes - 1, all of which were appended.
    void readAt(uint64_t offset, void* data, size_t bytes) const;
    uint64_t size() const { return size_; }

private:
    [[noreturn]] void fail(const std::string& doing) const;

    std::string what_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace qelsim
