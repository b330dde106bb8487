#include "app/common/output_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "app/common/error.h"
#include "app/common/files.h"

namespace qelsim {
namespace {

constexpr const char* kMarkerLines[] = {"qelsim run results\n", "qelsim sweep results\n", "qelsim freqresp results\n"};

const char* markerLine(ResultKind kind) { return kMarkerLines[static_cast<int>(kind)]; }

}  // namespace

std::string describe(ResultKind kind) {
    switch (kind) {
        case ResultKind::run: return "a result of qelsim run";
        case ResultKind::sweep: return "the results of a sweep";
        case ResultKind::freqresp: return "the results of a frequency response";
    }
    return "results";
}

std::optional<ResultKind> resultKindOf(const std::filesystem::path& dir) {
    const std::filesystem::path marker = dir / kResultMarker;
    std::error_code error;
    if (!std::filesystem::is_regular_file(marker, error)) return std::nullopt;
    // A short read: only a marker this program wrote counts.
    std::ifstream in(marker, std::ios::binary);
    char text[64] = {};
    in.read(text, sizeof text - 1);
    for (ResultKind kind : {ResultKind::run, ResultKind::sweep, ResultKind::freqresp}) {
        if (std::string_view(text, static_cast<size_t>(in.gcount())) == markerLine(kind)) return kind;
    }
    return std::nullopt;
}

void checkResultFolder(const std::filesystem::path& dir, ResultKind kind) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(dir, error);
    if (!std::filesystem::exists(status)) return;
    if (!std::filesystem::is_directory(status)) throw Error(dir.string(), "the output folder is not a folder");
    std::filesystem::directory_iterator it(dir, error);
    if (error) throw Error(dir.string(), "cannot read the output folder: " + error.message());
    if (it == std::filesystem::directory_iterator()) return;
    const std::optional<ResultKind> found = resultKindOf(dir);
    if (found == kind) return;
    if (found) {
        throw Error(dir.string(), "the output folder holds " + describe(*found) + ", not " + describe(kind) +
                                      "; give a new output folder or an empty one");
    }
    throw Error(dir.string(), "the output folder holds '" + excerpt(it->path().filename().string()) + "' and is not marked as " +
                                  describe(kind) + " (no " + kResultMarker +
                                  "), so nothing in it is replaced; give a new output folder or an empty one");
}

void writeResultMarker(const std::filesystem::path& dir, ResultKind kind) {
    if (resultKindOf(dir) == kind) return;
    AtomicFile marker(dir / kResultMarker);
    const std::string_view line = markerLine(kind);
    if (std::fwrite(line.data(), 1, line.size(), marker.stream()) != line.size()) {
        throw Error((dir / kResultMarker).string(), "cannot write the file");
    }
    marker.commit();
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    if (std::filesystem::exists(a, error) && std::filesystem::exists(b, error)) {
        return std::filesystem::equivalent(a, b, error) && !error;
    }
    return std::filesystem::weakly_canonical(std::filesystem::absolute(a), error) ==
           std::filesystem::weakly_canonical(std::filesystem::absolute(b), error);
}

bool liesIn(const std::filesystem::path& file, const std::filesystem::path& dir) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::weakly_canonical(std::filesystem::absolute(file), error);
    struct stat folder {};
    if (::stat(dir.c_str(), &folder) == 0) {
        for (std::filesystem::path at = real;; at = at.parent_path()) {
            struct stat info {};
            if (::stat(at.c_str(), &info) == 0 && info.st_dev == folder.st_dev && info.st_ino == folder.st_ino) return true;
            if (at == at.parent_path()) return false;
        }
    }
    std::filesystem::path absent = std::filesystem::weakly_canonical(std::filesystem::absolute(dir), error).lexically_normal();
    if (absent.filename().empty()) absent = absent.parent_path();
    const auto [end, ignored] = std::mismatch(absent.begin(), absent.end(), real.begin(), real.end());
    return end == absent.end();
}

void checkFolderSparesInputs(const std::string& option, const std::filesystem::path& dir, std::span<const InputFile> inputs) {
    for (const InputFile& input : inputs) {
        if (liesIn(input.path, dir)) {
            throw Error(option, "the output folder " + dir.string() + " holds " + input.role + " " + input.path.string() +
                                    ", which its results could replace; give another output folder");
        }
    }
}

void checkFileSparesInputs(const std::string& option, const std::filesystem::path& output, std::span<const InputFile> inputs) {
    for (const InputFile& input : inputs) {
        if (sameFile(output, input.path)) {
            throw Error(option, output.string() + " is " + input.role + " " + input.path.string() + "; write into another file");
        }
    }
}

}  // namespace qelsim
