#include "app/common/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include "app/common/error.h"

namespace qelsim {

std::string readTextFile(const std::filesystem::path& file, const std::string& what) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Error(file.string(), "cannot read " + what + ": " + std::strerror(errno));
    std::error_code error;
    if (std::filesystem::is_directory(file, error)) throw Error(file.string(), "cannot read " + what + ": it is a folder");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw Error(file.string(), "cannot read " + what + ": " + std::strerror(errno));
    return text.str();
}

AtomicFile::AtomicFile(std::filesystem::path target) : target_(std::move(target)) {
    temporary_ = target_.parent_path() / ("." + target_.filename().string() + ".part-" + std::to_string(::getpid()));
}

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
    if (committed_) return;
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

std::FILE* AtomicFile::stream() {
    if (file_ == nullptr) {
        file_ = std::fopen(temporary_.c_str(), "wb");
        if (file_ == nullptr) throw Error(target_.string(), std::string("cannot create the file: ") + std::strerror(errno));
    }
    return file_;
}

void AtomicFile::commit() {
    if (file_ != nullptr) {
        const bool writeFailed = std::ferror(file_) != 0;
        const bool closeFailed = std::fclose(file_) != 0;
        file_ = nullptr;
        if (writeFailed || closeFailed) throw Error(target_.string(), "cannot write the file");
    }
    std::error_code error;
    std::filesystem::rename(temporary_, target_, error);
    if (error) throw Error(target_.string(), "cannot write the file: " + error.message());
    committed_ = true;
}

}  // namespace qelsim
