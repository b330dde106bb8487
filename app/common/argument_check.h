// The checks of a block's argument values against its description, all problems at once: a value
// of the wrong width, a value outside the valid range (NaN and infinities included), and a name
// the block does not have, with the closest known name as a suggestion. Pure: the caller says
// where the values came from and reports the problems.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/block_description.h"

namespace qelsim {

struct ArgumentValue {
    std::string_view name;
    std::span<const double> values;
};

struct ArgumentProblem {
    std::string block;       // the block's name in the scenario
    std::string argument;
    std::string value;       // the offending value as text, or the width given
    std::string rule;        // "width 1, got 3", "> 0", "unknown argument; did you mean inertia?"
};

std::vector<ArgumentProblem> checkArguments(std::string_view blockName, const qeldesc::BlockDescription& block,
                                            std::span<const ArgumentValue> values);

// The known name closest to `name` by edit distance (insertions, deletions, substitutions, and
// swaps of neighbouring letters; letter case ignored), or empty when none is close.
std::string closestName(std::string_view name, std::span<const qeldesc::ArgumentDescription> arguments);

// One line: "motor.inertia = -1: must be > 0".
std::string problemText(const ArgumentProblem& problem);

}  // namespace qelsim
