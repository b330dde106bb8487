/*
 * Builds qelsim's Error, whose text is "place: message", together with helpers that make its
 * places and messages. rethrowAt wraps whatever exception is being handled into an Error and keeps
 * the original nested inside it.
 */
#include "app/common/error.h"

#include <exception>

namespace qelsim {

Error::Error(std::string place, std::string message, Kind kind)
    : std::runtime_error(place.empty() ? message : place + ": " + message),
      place_(std::move(place)),
      message_(std::move(message)),
      kind_(kind) {}

Error problemsError(const std::vector<Problem>& problems) {
    // A single problem keeps its place as the Error's own place; several problems are joined into
    // a message with no place.
    if (problems.size() == 1) return Error(problems.front().place, problems.front().message);
    std::string lines;
    for (const Problem& problem : problems) {
        if (!lines.empty()) lines += '\n';
        lines += problem.place.empty() ? problem.message : problem.place + ": " + problem.message;
    }
    return Error("", std::move(lines));
}

Error usageError(std::string message) { return Error("", std::move(message), Error::Kind::usage); }

std::string fileLine(const std::string& file, size_t line) { return file + ":" + std::to_string(line); }

std::string excerpt(std::string_view value) {
    std::string shown(value.substr(0, kExcerptLength));
    for (char& c : shown) {
        // Control characters and DEL are replaced so that an echoed value cannot move the cursor
        // or break the line.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    // A 100-character value shows its first 40 characters followed by "... (100 characters)".
    if (value.size() > kExcerptLength) shown += "... (" + std::to_string(value.size()) + " characters)";
    return shown;
}

void rethrowAt(const std::string& place, const std::string& context) {
    std::string cause = "unknown failure";
    try {
        // Rethrows the exception currently being handled only to find its kind. bad_alloc is
        // caught first so that its message is fixed text.
        throw;
    } catch (const std::bad_alloc&) {
        cause = "out of memory";
    } catch (const std::exception& error) {
        cause = error.what();
    } catch (...) {
    }
    std::throw_with_nested(Error(place, context.empty() ? cause : context + ": " + cause));
}

}  // namespace qelsim
