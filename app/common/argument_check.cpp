/*
 * Checks the argument values given for one block against that block's description and gathers
 * every problem rather than stopping at the first. For each given name, checkArguments first looks
 * it up exactly. If the name is unknown, closestName suggests one by comparing the name against
 * every known name with a case-insensitive edit distance. A known name is checked for width first;
 * only when the width matches is each element checked for being finite and in range. problemText
 * turns one problem into a single line, and the wording of numbers and ranges comes from
 * argument_text.
 */
#include "app/common/argument_check.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/common/argument_text.h"

namespace qelsim {
namespace {

// Goes through unsigned char because std::tolower is undefined for negative char values other than
// EOF.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Optimal string alignment distance: a swap of two neighbouring letters costs one, the commonest slip.
std::size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][j] holds the distance between the first i letters of a and the first j letters of b, so
    // the table needs one extra row and column for the empty prefixes.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Turning a prefix into the empty string, or the reverse, costs one step per letter.
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of two neighbouring letters costs one step instead of two substitutions:
            // "inretia" against "inertia" gives 1 here.
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// Matches names exactly, with case counting, unlike editDistance, and returns a pointer into
// block.arguments that is only valid while the description lives.
const qeldesc::ArgumentDescription* findArgument(const qeldesc::BlockDescription& block, std::string_view name) {
    for (const qeldesc::ArgumentDescription& argument : block.arguments)
        if (argument.name == name) return &argument;
    return nullptr;
}

}  // namespace

std::string closestName(std::string_view name, std::span<const qeldesc::ArgumentDescription> arguments) {
    // A third of the name may be wrong, at least two letters; beyond that a suggestion misleads.
    const std::size_t limit = std::max<std::size_t>(2, name.size() / 3);
    // Starting one above the limit means only distances up to the limit are taken. For a 7-letter
    // name, 7/3 is 2, so the limit is 2; a 12-letter name gets 4.
    std::size_t best = limit + 1;
    std::string_view bestName;
    for (const qeldesc::ArgumentDescription& argument : arguments) {
        const std::size_t distance = editDistance(name, argument.name);
        // The strict comparison keeps the earliest of equally close names. When nothing is within
        // the limit, bestName stays empty and the result is an empty string.
        if (distance < best) {
            best = distance;
            bestName = argument.name;
        }
    }
    return std::string(bestName);
}

std::vector<ArgumentProblem> checkArguments(std::string_view blockName, const qeldesc::BlockDescription& block,
                                            std::span<const ArgumentValue> values) {
    std::vector<ArgumentProblem> problems;
    for (const ArgumentValue& given : values) {
        const qeldesc::ArgumentDescription* argument = findArgument(block, given.name);
        // An unknown name leaves the value text empty, so problemText prints no " = " part for it.
        if (argument == nullptr) {
            const std::string suggestion = closestName(given.name, block.arguments);
            problems.push_back({std::string(blockName), std::string(given.name), "",
                                "unknown argument of " + std::string(block.modelName) +
                                    (suggestion.empty() ? "" : "; did you mean " + suggestion + "?")});
            continue;
        }
        // On a wrong width the value column holds the count given, such as "3 values" against
        // "must have 1 value". The range checks are skipped because the indices would not match
        // the description.
        if (given.values.size() != static_cast<std::size_t>(argument->width)) {
            problems.push_back({std::string(blockName), std::string(given.name),
                                std::to_string(given.values.size()) + (given.values.size() == 1 ? " value" : " values"),
                                "must have " + std::to_string(argument->width) +
                                    (argument->width == 1 ? " value" : " values")});
            continue;
        }
        for (std::size_t k = 0; k < given.values.size(); ++k) {
            const double value = given.values[k];
            const bool finite = std::isfinite(value);
            // A NaN or an infinity is reported as not finite, whatever the range says.
            if (finite && argument->range.contains(value)) continue;
            // The index is added only for arguments wider than one, so a scalar reads "inertia"
            // and a table element reads "table[4]".
            const std::string where = argument->width == 1 ? "" : "[" + std::to_string(k) + "]";
            problems.push_back({std::string(blockName), std::string(given.name) + where, numberText(value),
                                finite ? "must be " + rangeText(argument->range) : "must be a finite number"});
        }
    }
    return problems;
}

// Block "motor", argument "inertia", value "-1" and rule "must be > 0" give "motor.inertia = -1:
// must be > 0".
std::string problemText(const ArgumentProblem& problem) {
    std::string text = problem.block + "." + problem.argument;
    if (!problem.value.empty()) text += " = " + problem.value;
    return text + ": " + problem.rule;
}

}  // namespace qelsim
