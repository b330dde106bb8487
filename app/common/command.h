// What a qelsim command is handed: the words after its name, where to write, and the program
// path that locates the default plug-in folder. main() holds the table of commands.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace qelsim {

struct Console {
    std::ostream& out;
    std::ostream& err;
    const char* argv0 = nullptr;
};

// A command writes its results to `out` and throws Error (app/common/error.h) on failure.
using CommandFunction = void (*)(std::span<const std::string> args, const Console& console);

}  // namespace qelsim
