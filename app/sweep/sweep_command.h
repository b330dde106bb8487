// qelsim sweep: a parameter study of a scenario on every core, or on a Slurm cluster, with its
// results merged into one table, a summary and plots. See docs/sweep.md.
#pragma once

#include <span>
#include <string>

#include "app/common/command.h"

namespace qelsim::sweep {

extern const char* const kSweepHelp;

// The words after "sweep". Throws Error (app/common/error.h) on failure.
void sweepCommand(std::span<const std::string> args, const Console& console);

}  // namespace qelsim::sweep
