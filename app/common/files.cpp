/*
 * File work for qelsim: reading text with a size limit, and writing files and result folders that
 * appear whole or not at all. AtomicFile writes to a hidden ".<name>.part-<pid>" beside the target
 * and renames it over the target on commit. AtomicFolder builds results in a sibling
 * "<name>.part-<pid>-<random>" folder and swaps it in on commit. removeLeftovers clears the files
 * and folders left by runs that were killed. OutputFile is a buffered writer that can also
 * overwrite bytes at an offset, and ScratchFile is an unnamed temporary file that is appended to
 * and read back by offset. Every failure is thrown as an Error naming the file.
 */
#include "app/common/files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#include <unistd.h>

#include "app/common/error.h"

namespace qelsim {
namespace {

// Without a kind, the leftovers are temporary files (never folders); with one, folders marked so.
void removeLeftovers(const std::filesystem::path& target, std::optional<ResultKind> kind = std::nullopt);

}  // namespace

std::string readTextFile(const std::filesystem::path& file, const std::string& what, uint64_t limit) {
    auto fail = [&](const std::string& reason) { throw Error(file.string(), "cannot read " + what + ": " + reason); };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(std::strerror(errno));
    // Closes the descriptor on every way out, including the throws from fail.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) fail(std::strerror(errno));
    if (S_ISDIR(info.st_mode)) fail("it is a folder");
    // A pipe is read up to the limit; a device may never end.
    if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) fail("it is not a file but a device or socket");
    // limit >> 20 converts bytes to whole MiB, so a limit of 1 << 26 reads as "64 MiB".
    const std::string tooLarge = "larger than " + std::to_string(limit >> 20) + " MiB, the most " + what + " may hold";
    // A regular file is refused by its size before reading. A pipe has no size, so it is checked
    // as it grows, further down.
    if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > limit) throw Error(file.string(), tooLarge);
    std::string text;
    if (S_ISREG(info.st_mode)) text.reserve(static_cast<size_t>(info.st_size));
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(std::strerror(errno));
        }
        if (n == 0) break;
        if (text.size() + static_cast<size_t>(n) > limit) throw Error(file.string(), tooLarge);
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)) {
    const std::filesystem::path hidden = target_.parent_path() / ("." + target_.filename().string());
    // For a bare file name the parent path is empty, so "." is prefixed and the current folder is
    // the one scanned.
    removeLeftovers(hidden.parent_path().empty() ? "." / hidden : hidden);
    temporary_ = hidden;
    temporary_ += ".part-" + std::to_string(::getpid());
}

// The moved-from object is marked committed and left without a stream, so its destructor neither
// closes the new owner's stream nor removes its temporary file.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      file_(other.file_),
      committed_(other.committed_) {
    other.file_ = nullptr;
    other.committed_ = true;
}

AtomicFile::~AtomicFile() {
    if (file_ != nullptr) std::fclose(file_);
    // An uncommitted file leaves no trace: its temporary file is removed.
    if (committed_) return;
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

// The temporary file is opened on first use; "wb" truncates anything an earlier open left there.
std::FILE* AtomicFile::stream() {
    if (file_ == nullptr) {
        file_ = std::fopen(temporary_.c_str(), "wb");
        if (file_ == nullptr) throw Error(target_.string(), std::string("cannot create the file: ") + std::strerror(errno));
    }
    return file_;
}

void AtomicFile::commit() {
    if (file_ != nullptr) {
        // ferror, then fflush, then fsync, stopping at the first that fails. errno is saved before
        // fclose can overwrite it.
        const bool writeFailed = std::ferror(file_) != 0 || std::fflush(file_) != 0 || ::fsync(fileno(file_)) != 0;
        const int writeError = errno;
        const bool closeFailed = std::fclose(file_) != 0;
        file_ = nullptr;
        if (writeFailed || closeFailed) {
            throw Error(target_.string(), std::string("cannot write the file: ") + std::strerror(writeFailed ? writeError : errno));
        }
    } else if (!syncPath(temporary_)) {
        throw Error(target_.string(), std::string("cannot write the file: ") + std::strerror(errno));
    }
    std::error_code error;
    // The rename replaces the target in one step, and committed_ is set only once the rename has
    // succeeded.
    std::filesystem::rename(temporary_, target_, error);
    if (error) throw Error(target_.string(), "cannot write the file: " + error.message());
    committed_ = true;
}

bool syncPath(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    // errno is restored after close so that a caller seeing false can read the error from fsync.
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

namespace {

// 256 KiB.
constexpr size_t kOutputBuffer = size_t{1} << 18;

// All `bytes` at `offset`, through interruptions and short writes; false with errno set.
bool writeAllAt(int fd, const void* data, size_t bytes, uint64_t offset) {
    const char* next = static_cast<const char*>(data);
    while (bytes > 0) {
        // pwrite leaves the descriptor's own offset unchanged, so positioned writes do not disturb
        // sequential ones.
        const ssize_t done = ::pwrite(fd, next, bytes, static_cast<off_t>(offset));
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += done;
        bytes -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

// All `bytes` from `offset`; false with errno set (EIO when the file ends before them).
bool readAllAt(int fd, void* data, size_t bytes, uint64_t offset) {
    char* next = static_cast<char*>(data);
    while (bytes > 0) {
        const ssize_t done = ::pread(fd, next, bytes, static_cast<off_t>(offset));
        if (done <= 0) {
            if (done < 0 && errno == EINTR) continue;
            // A read of zero bytes means the file ended before the requested bytes, which is
            // reported as EIO.
            if (done == 0) errno = EIO;
            return false;
        }
        next += done;
        bytes -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& file, std::string shown) : shown_(std::move(shown)) {
    // Truncates an existing file; the mode 0666 is further reduced by the umask.
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw Error(shown_, std::string("cannot create the file: ") + std::strerror(errno));
    buffer_.resize(kOutputBuffer);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

void OutputFile::fail(const char* what) const { throw Error(shown_, std::string(what) + ": " + std::strerror(errno)); }

void OutputFile::flush() {
    const char* data = buffer_.data();
    size_t left = buffered_;
    while (left > 0) {
        const ssize_t done = ::write(fd_, data, left);
        if (done < 0) {
            if (errno == EINTR) continue;
            fail("cannot write the file");
        }
        data += done;
        left -= static_cast<size_t>(done);
        // written_ counts only the bytes that have reached the file.
        written_ += static_cast<uint64_t>(done);
        buffered_ -= static_cast<size_t>(done);
    }
    buffered_ = 0;
}

void OutputFile::write(const void* data, size_t bytes) {
    if (fd_ < 0) throw Error(shown_, "cannot write the file: it is closed");
    // Three cases. The data fits in the buffer's free space; or it fits in an empty buffer after a
    // flush; or it is written straight to the file. With a 256 KiB buffer holding 200 KiB, a 100
    // KiB write flushes and is then buffered, while a 300 KiB write goes straight to the file.
    if (bytes <= buffer_.size() - buffered_) {
        std::memcpy(buffer_.data() + buffered_, data, bytes);
        buffered_ += bytes;
        return;
    }
    flush();
    if (bytes < buffer_.size()) {
        std::memcpy(buffer_.data(), data, bytes);
        buffered_ = bytes;
        return;
    }
    const char* next = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t done = ::write(fd_, next, bytes);
        if (done < 0) {
            if (errno == EINTR) continue;
            fail("cannot write the file");
        }
        next += done;
        bytes -= static_cast<size_t>(done);
        written_ += static_cast<uint64_t>(done);
    }
}

void OutputFile::writeAt(uint64_t offset, const void* data, size_t bytes) {
    // Flushing first makes the buffered bytes land before the overwrite, so they cannot later
    // cover the overwritten range.
    flush();
    if (!writeAllAt(fd_, data, bytes, offset)) fail("cannot write the file");
}

void OutputFile::close() {
    if (fd_ < 0) return;
    flush();
    if (::fsync(fd_) != 0) fail("cannot write the file");
    const int fd = fd_;
    // fd_ is cleared before close, so the destructor never closes it a second time even when close
    // fails.
    fd_ = -1;
    if (::close(fd) != 0) fail("cannot write the file");
}

namespace {

// Leftovers of a run into `target` that was killed: "<name>.part-<pid>-<random>".
std::string partPrefix(const std::filesystem::path& target) { return target.filename().string() + ".part-"; }

// Signal 0 only tests whether the process exists; EPERM means it exists but belongs to another
// user. A pid of zero or below counts as gone.
bool processAlive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

void removeLeftovers(const std::filesystem::path& target, std::optional<ResultKind> kind) {
    const std::string prefix = partPrefix(target);
    std::error_code error;
    std::vector<std::filesystem::path> stale;
    // Paths are collected first and removed after the scan, so removals do not disturb the
    // iteration.
    for (std::filesystem::directory_iterator it(target.parent_path(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        char* rest = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &rest, 10);
        // Skips names where the pid is followed by anything other than '-' or the end, and skips
        // leftovers of processes that are still running.
        if (rest == nullptr || (*rest != '-' && *rest != '\0') || processAlive(pid)) continue;
        // A name alike is not enough: a user's folder called so is not ours to remove.
        std::error_code ignored;
        // With a kind, only real folders carrying a marker of that same kind qualify; without one,
        // only regular files do. Symlinks never qualify.
        const bool ours = kind ? it->is_directory(ignored) && !it->is_symlink(ignored) && resultKindOf(it->path()) == kind
                               : it->is_regular_file(ignored) && !it->is_symlink(ignored);
        if (ours) stale.push_back(it->path());
    }
    // A run killed while its old folder was aside leaves no target: the old folder comes back.
    for (const std::filesystem::path& path : stale) {
        const std::string name = path.filename().string();
        const bool aside = name.size() > 4 && name.compare(name.size() - 4, 4, "-old") == 0;
        // A "-old" folder is restored to the target only when the target is missing; any other
        // leftover is removed.
        if (aside && !std::filesystem::exists(target, error) && ::rename(path.c_str(), target.c_str()) == 0) continue;
        std::filesystem::remove_all(path, error);
    }
}

}  // namespace

AtomicFolder::AtomicFolder(std::filesystem::path target, ResultKind kind, std::span<const char* const> ownFiles)
    : target_(std::move(target)), kind_(kind) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(target_, error).lexically_normal();
    // A path given with a trailing slash such as "out/" has an empty file name, so the folder
    // itself is taken from the parent path.
    if (absolute.filename().empty()) absolute = absolute.parent_path();
    real_ = std::filesystem::weakly_canonical(absolute, error);
    if (error || real_.filename().empty() || real_ == real_.root_path()) {
        throw Error(target_.string(), "cannot use this as the output folder" + (error ? ": " + error.message() : ""));
    }
    std::filesystem::create_directories(real_.parent_path(), error);
    if (error) throw Error(target_.string(), "cannot create the output folder: " + error.message());

    const std::filesystem::file_status status = std::filesystem::status(real_, error);
    const bool exists = std::filesystem::exists(status);
    if (exists && !std::filesystem::is_directory(status)) throw Error(target_.string(), "the output folder is not a folder");
    // An existing folder is accepted only if it has the same result kind, holds nothing but the
    // marker and ownFiles, and passes checkResultFolder.
    if (exists) {
        // Results of another kind are named as such, before any of their files.
        const std::optional<ResultKind> found = resultKindOf(real_);
        if (found && found != kind_) {
            throw Error(target_.string(), "the output folder holds " + describe(*found) + ", not " + describe(kind_) +
                                              "; give a new output folder or an empty one");
        }
        for (std::filesystem::directory_iterator it(real_, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            bool own = name == kResultMarker;
            for (const char* file : ownFiles) own = own || name == file;
            if (!own) {
                throw Error(target_.string(), "the output folder holds '" + name +
                                                  "', which is not a result of a run; a run replaces the folder whole, so "
                                                  "give a folder of results, a new one or an empty one");
            }
        }
        if (error) throw Error(target_.string(), "cannot read the output folder: " + error.message());
        try {
            checkResultFolder(real_, kind_);
        } catch (const Error& refused) {
            // The refusal is thrown again with the folder as the user wrote it as its place.
            throw Error(target_.string(), refused.message());
        }
    }
    removeLeftovers(real_, kind_);

    std::random_device random;
    char suffix[32];
    // The "<pid>-<8 hex digits>" suffix carries the pid that removeLeftovers reads, so a later run
    // leaves this folder alone while this process lives.
    std::snprintf(suffix, sizeof suffix, "%ld-%08x", static_cast<long>(::getpid()), static_cast<unsigned>(random()));
    fresh_ = real_.parent_path() / (partPrefix(real_) + suffix);
    if (::mkdir(fresh_.c_str(), 0777) != 0) {
        throw Error(target_.string(), std::string(exists ? "cannot replace the output folder: " : "cannot create the output folder: ") +
                                          std::strerror(errno));
    }
    try {
        // The marker is written first so that, if this run is killed, removeLeftovers can
        // recognise the leftover by its kind.
        writeResultMarker(fresh_, kind_);
    } catch (const Error& failed) {
        std::error_code ignored;
        std::filesystem::remove_all(fresh_, ignored);
        throw Error(target_.string(), "cannot create the output folder: " + failed.message());
    }
}

AtomicFolder::~AtomicFolder() {
    if (committed_) return;
    std::error_code ignored;
    std::filesystem::remove_all(fresh_, ignored);
}

void AtomicFolder::commit() {
    auto fail = [&](int code) {
        throw Error(target_.string(), std::string("cannot write the output folder: ") + std::strerror(code));
    };
    // The new folder's contents are synced before they become visible under the target's name.
    if (!syncPath(fresh_)) fail(errno);
    // Swapped in one step where the file system can; else the old folder goes aside first.
    if (::renameat2(AT_FDCWD, fresh_.c_str(), AT_FDCWD, real_.c_str(), RENAME_EXCHANGE) == 0) {
        // After the exchange, fresh_ names the old folder, and that is what gets removed.
        committed_ = true;
        std::error_code ignored;
        syncPath(real_.parent_path());
        std::filesystem::remove_all(fresh_, ignored);   // now the old folder
        return;
    }
    // ENOENT means there is no old folder to exchange with; EINVAL or ENOSYS means the exchange is
    // not supported. Any other error stops the commit.
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) fail(errno);
    std::filesystem::path aside;
    if (errno != ENOENT) {
        // The old folder goes aside under a name of the leftovers, removed by a later run if this
        // one is killed before it removes it.
        aside = fresh_;
        aside += "-old";
        if (::rename(real_.c_str(), aside.c_str()) != 0) fail(errno);
    }
    if (::rename(fresh_.c_str(), real_.c_str()) != 0) {
        const int code = errno;
        // If the new folder cannot take the target's name, the old folder is moved back before the
        // failure is reported.
        if (!aside.empty()) ::rename(aside.c_str(), real_.c_str());
        fail(code);
    }
    committed_ = true;
    // Syncing the parent folder makes the renames last.
    syncPath(real_.parent_path());
    std::error_code ignored;
    if (!aside.empty()) std::filesystem::remove_all(aside, ignored);
}

ScratchFile::ScratchFile(std::string what) : what_(std::move(what)) {
    const char* variable = std::getenv("TMPDIR");
    const std::string folder = variable != nullptr && *variable != '\0' ? variable : "/tmp";
    // O_TMPFILE creates a file with no name, which disappears when the descriptor is closed.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked at once.
        std::string name = folder + "/qelsim-XXXXXX";
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) ::unlink(name.c_str());
    }
    // fail reports errno from whichever of the two attempts ran last.
    if (fd_ < 0) fail("cannot create a temporary file in " + folder);
}

ScratchFile::~ScratchFile() {
    if (fd_ >= 0) ::close(fd_);
}

void ScratchFile::fail(const std::string& doing) const {
    throw Error("", doing + " for " + what_ + ": " + std::strerror(errno));
}

void ScratchFile::append(const void* data, size_t bytes) {
    // size_ is the file's end; each append writes there and moves it forward.
    if (!writeAllAt(fd_, data, bytes, size_)) fail("cannot write a temporary file");
    size_ += bytes;
}

void ScratchFile::readAt(uint64_t offset, void* data, size_t bytes) const {
    if (!readAllAt(fd_, data, bytes, offset)) fail("cannot read back a temporary file");
}

}  // namespace qelsim
