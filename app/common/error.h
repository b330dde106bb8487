// The one error type of qelsim: one line naming where the fault is (a file and line, a file, an
// option such as "--set motor.inertia=0") and what is wrong; or, for several problems found
// together, one such line per problem (problemsError). Whatever fails below app/ (the
// engine, the loader, the libraries) is wrapped into it at the boundary, keeping the first cause.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qelsim {

class Error : public std::runtime_error {
public:
    // A usage fault is in the command line's shape (an unknown option, a missing value); it
    // exits with status 2 and points to the command's help. A simulation that diverged (its
    // signals stopped being finite) exits with 3. Any other fault exits with 1.
    enum class Kind { input, usage, diverged };

    // what() is "place: message", or the message alone when the place is empty.
    Error(std::string place, std::string message, Kind kind = Kind::input);

    const std::string& place() const { return place_; }
    const std::string& message() const { return message_; }
    Kind kind() const { return kind_; }

private:
    std::string place_;
    std::string message_;
    Kind kind_;
};

// A problem found while checking many values: where it is and what is wrong.
struct Problem {
    std::string place;
    std::string message;
};
// One Error for all `problems` (at least one): the problem's own Error when there is one; else an
// Error without a place whose message holds one line per problem, "place: message", which the
// front ends print line by line.
Error problemsError(const std::vector<Problem>& problems);

// A usage fault of the command line.
Error usageError(std::string message);

// "file:line", the place of a value read from a text file.
std::string fileLine(const std::string& file, size_t line);

// How many characters of a value a message shows.
constexpr size_t kExcerptLength = 40;

// A value as a message echoes it: whole when short, else its first characters and its length
// ("abc... (104857600 characters)"), so that a huge bad value cannot flood the terminal. Control
// characters show as '?'.
std::string excerpt(std::string_view value);

// Call inside a catch block: throws an Error at `place` whose message is `context` followed by
// the handled exception's own text, with the handled exception nested in it as the first cause.
[[noreturn]] void rethrowAt(const std::string& place, const std::string& context = "");

}  // namespace qelsim
