#include "app/common/options.h"

#include "app/common/error.h"

namespace qelsim {

CommandLine::CommandLine(std::span<const std::string> args, std::span<const OptionRule> options, size_t maxPositional) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!arg.starts_with("-") || arg.size() == 1) {
            if (positional_.size() == maxPositional) throw usageError("unexpected argument \"" + excerpt(arg) + "\"");
            positional_.push_back(arg);
            continue;
        }
        std::string name = arg;
        std::optional<std::string> value;
        if (const size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        const OptionRule* known = nullptr;
        for (const OptionRule& option : options) {
            if (option.name == name) known = &option;
        }
        if (known == nullptr) throw usageError("unknown option " + name);
        std::vector<std::string>& slot = values_[name];
        if (known->takes == OptionRule::Takes::nothing) {
            if (value) throw usageError("option " + name + " takes no value");
            continue;
        }
        if (known->takes == OptionRule::Takes::value && !slot.empty()) throw usageError("option " + name + " given twice");
        if (!value) {
            if (i + 1 >= args.size()) throw usageError("option " + name + " needs a value");
            value = args[++i];
        }
        if (value->empty()) throw usageError("option " + name + " has an empty value");
        slot.push_back(*value);
        if (known->takes == OptionRule::Takes::list) {
            // A scenario file name holds no '=', so it ends the list.
            while (i + 1 < args.size() && !args[i + 1].starts_with("-") && args[i + 1].find('=') != std::string::npos) {
                slot.push_back(args[++i]);
            }
        }
    }
}

std::optional<std::string> CommandLine::value(std::string_view option) const {
    const auto found = values_.find(std::string(option));
    if (found == values_.end() || found->second.empty()) return std::nullopt;
    return found->second.front();
}

std::vector<std::string> CommandLine::values(std::string_view option) const {
    const auto found = values_.find(std::string(option));
    return found == values_.end() ? std::vector<std::string>() : found->second;
}

}  // namespace qelsim
