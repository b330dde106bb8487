// Where each value of a JSON text starts, by its path, so that a message about a value can name
// its line. The JSON library keeps no positions; this walks the text (already known to be valid
// JSON) once more and notes the line of every member and element.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace qelsim::sweep {

class JsonPlaces {
public:
    JsonPlaces() = default;
    // `text` must be valid JSON.
    explicit JsonPlaces(std::string_view text);

    // The line (from 1) where the value at `path` starts: "" is the document, "/grid/motor.inertia"
    // a member, "/metrics/2" an element. Falls back to the nearest enclosing value, then to 1.
    size_t line(const std::string& path) const;

    static std::string child(const std::string& path, std::string_view key) { return path + "/" + std::string(key); }
    static std::string child(const std::string& path, size_t index) { return path + "/" + std::to_string(index); }

private:
    std::map<std::string, size_t> lines_;
};

}  // namespace qelsim::sweep
