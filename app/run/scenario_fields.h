// Typed reading of a scenario's values (numbers, texts, known keys). Every fault names the
// value's path and where it was written: the file and line, or the --set setting.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/block_catalog.h"
#include "app/run/scenario.h"

namespace qelsim::run {

using Json = nlohmann::ordered_json;

class ScenarioFields {
public:
    explicit ScenarioFields(const Scenario& scenario) : scenario_(scenario), doc_(scenario.document) {}

    const Scenario& scenario() const { return scenario_; }
    [[noreturn]] void fail(const std::string& path, const std::string& message) const { scenario_.fail(path, message); }

    // Fails at the first key of `object` that is not `known`.
    void checkKeys(const Json& object, const std::string& path, std::initializer_list<std::string_view> known) const;
    // A JSON number, or a text strtod reads whole ("nan", "inf"); out of range fails.
    double number(const Json& value, const std::string& path) const;
    // An array of numbers, or one number.
    std::vector<double> numbers(const Json& value, const std::string& path) const;
    std::string text(const Json& value, const std::string& path) const;
    std::string optionalText(const Json& object, const char* key, const std::string& fallback) const;
    // A positive finite number at object[key]; `fallback` when absent, or a failure without one.
    double positive(const Json& object, const char* key, const std::string& path, std::optional<double> fallback) const;

    // The model arguments of plug-in block `blockName` (its JSON at `path`) in the description's
    // order, an omitted one as its default, into `values`; returns the problems of the given
    // values, each at its place: "block.argument = value: rule". Fails when "arguments" is no object.
    std::vector<Problem> readArguments(const Json& block, const std::string& path, const std::string& blockName,
                                       const BlockInfo& info, std::vector<std::vector<double>>& values) const;

protected:
    const Scenario& scenario_;
    const Json& doc_;
};

// "a, b, c".
std::string joinNames(auto&& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

// Letters, digits and '_', starting with a letter.
bool isIdentifier(std::string_view name);

}  // namespace qelsim::run
