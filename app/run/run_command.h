// qelsim run: a closed-loop drive simulation from a scenario, with its signals (CSV and MAT), a
// plot, a summary, and optionally a saved state to continue from. A thin front end over
// Simulation (app/run/simulation.h).
#pragma once

#include <span>
#include <string>

#include "app/common/command.h"

namespace qelsim::run {

// The words after "run". Throws Error (app/common/error.h) on failure.
void runCommand(std::span<const std::string> args, const Console& console);

extern const char* const kRunHelp;

}  // namespace qelsim::run
