// The command line of a qelsim command: its options, described by a small table, and its
// positional words. Every command parses with this one reader, so they all accept the same forms:
// "--name value", "--name=value", and for a list option several "a=b" words after one name.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelsim {

struct OptionRule {
    enum class Takes {
        nothing,   // a flag: --quiet
        value,     // --out DIR, at most once
        list,      // --set A=1 [B=2 ...], repeatable; more words follow while they hold '=' and start with no '-'
    };
    std::string_view name;   // with its dashes: "--out"
    Takes takes = Takes::value;
};

class CommandLine {
public:
    // Usage Error (app/common/error.h) for an unknown option, a missing or empty value, an option
    // given twice, or more positional words than `maxPositional`.
    CommandLine(std::span<const std::string> args, std::span<const OptionRule> options, size_t maxPositional);

    bool has(std::string_view option) const { return values_.contains(std::string(option)); }
    // The value of a value option, if given.
    std::optional<std::string> value(std::string_view option) const;
    // Every value of a list option, in the order given.
    std::vector<std::string> values(std::string_view option) const;
    const std::vector<std::string>& positional() const { return positional_; }

private:
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> positional_;
};

}  // namespace qelsim
