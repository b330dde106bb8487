// Reading a whole input file, and writing an output file so that it appears complete or not at
// all. Every fault names the file the user gave, never a temporary one, with the system's reason.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace qelsim {

// The whole file. Error "<file>: cannot read <what>: <reason>".
std::string readTextFile(const std::filesystem::path& file, const std::string& what);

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

}  // namespace qelsim
