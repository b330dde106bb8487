/*
 * Recovers value positions that the JSON library drops. Walker scans the text once with a cursor
 * and a line counter, and records the line on which each value starts, keyed by a slash path built
 * with JsonPlaces::child. line() then looks a path up; when the path is absent, it trims the last
 * segment until it reaches a recorded ancestor.
 */
#include "app/sweep/json_places.h"

#include <cctype>

namespace qelsim::sweep {
namespace {

class Walker {
public:
    Walker(std::string_view text, std::map<std::string, size_t>& lines) : text_(text), lines_(lines) {}

    void value(const std::string& path) {
        skipSpace();
        // emplace never overwrites, so a duplicate key keeps the line of its first occurrence.
        // skipSpace runs first so that the line recorded is where the value itself begins, not
        // where the preceding colon sits.
        lines_.emplace(path, line_);
        if (at_ >= text_.size()) return;
        const char c = text_[at_];
        if (c == '{') {
            ++at_;
            skipSpace();
            if (peek() == '}') {
                ++at_;
                return;
            }
            while (at_ < text_.size()) {
                skipSpace();
                const std::string key = string();
                skipSpace();
                if (peek() == ':') ++at_;
                value(JsonPlaces::child(path, key));
                skipSpace();
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                if (peek() == '}') ++at_;
                return;
            }
        } else if (c == '[') {
            ++at_;
            skipSpace();
            if (peek() == ']') {
                ++at_;
                return;
            }
            for (size_t index = 0; at_ < text_.size(); ++index) {
                value(JsonPlaces::child(path, index));
                skipSpace();
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                if (peek() == ']') ++at_;
                return;
            }
        } else if (c == '"') {
            string();
        } else {
            // A number, true, false or null: no line breaks inside.
            while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ']' &&
                   !std::isspace(static_cast<unsigned char>(text_[at_]))) {
                ++at_;
            }
        }
    }

private:
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    void skipSpace() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) {
            if (text_[at_] == '\n') ++line_;
            ++at_;
        }
    }

    // The raw text between the quotes; escapes are kept, which is enough to tell keys apart.
    std::string string() {
        std::string raw;
        if (peek() != '"') return raw;
        ++at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            // A backslash and the character after it are both copied, so an escaped quote does not
            // end the string.
            if (text_[at_] == '\\' && at_ + 1 < text_.size()) raw += text_[at_++];
            raw += text_[at_++];
        }
        ++at_;
        return raw;
    }

    std::string_view text_;
    std::map<std::string, size_t>& lines_;
    size_t at_ = 0;
    size_t line_ = 1;
};

}  // namespace

JsonPlaces::JsonPlaces(std::string_view text) {
    Walker walker(text, lines_);
    walker.value("");
}

size_t JsonPlaces::line(const std::string& path) const {
    std::string at = path;
    while (true) {
        const auto found = lines_.find(at);
        if (found != lines_.end()) return found->second;
        const size_t slash = at.rfind('/');
        // For "/metrics/7" with no record, the loop tries "/metrics" and then "". The constructor
        // always records "", so only a default-constructed JsonPlaces, which has nothing recorded,
        // ends up answering 1.
        if (slash == std::string::npos) return 1;
        at.resize(slash);
    }
}

}  // namespace qelsim::sweep
