/*
 * Reads typed values out of a scenario's JSON: numbers (including "nan" and "inf" given as text),
 * arrays of numbers, texts, positive numbers with an optional fallback, and the named arguments of
 * a plug-in block. Each failure goes through fail, which hands the value's dotted path to the
 * Scenario so the message names where the value was written. readArguments is the one reader that
 * does not stop at the first bad value. It collects a Problem for each bad argument, leaves that
 * argument's slot empty, fills each omitted argument with its default, and returns the problems
 * for the caller to report together.
 */
#include "app/run/scenario_fields.h"

#include <cctype>
#include <cmath>

#include "app/common/argument_check.h"
#include "app/common/number_format.h"

namespace qelsim::run {

// The keys are checked in the object's own order, so the first unknown key is the one reported; a
// top-level object (empty path) is reported by the bare key, e.g. "solver" instead of ".solver".
void ScenarioFields::checkKeys(const Json& object, const std::string& path, std::initializer_list<std::string_view> known) const {
    for (const auto& [key, value] : object.items()) {
        bool found = false;
        // Each key is compared with every known name: a linear scan, adequate for the handful of
        // names a scenario object takes.
        for (std::string_view name : known) found = found || name == key;
        if (!found) fail(path.empty() ? key : path + "." + key, "unknown key (expected one of " + joinNames(known) + ")");
    }
}

double ScenarioFields::number(const Json& value, const std::string& path) const {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        // JSON has no nan or inf; they may be given as text.
        const std::string text = value.get<std::string>();
        double parsed = 0.0;
        // A text counts only when readNumber accepts it; otherwise control falls through to the
        // failure below, as for a boolean or an object.
        if (readNumber(text, parsed)) {
            // "inf" is meant; "1e400" overflows.
            const bool spelledInfinite = text.find_first_of("iI") != std::string::npos;
            if (std::isinf(parsed) && !spelledInfinite) fail(path, "number out of range: " + text);
            return parsed;
        }
    }
    // fail does not return, so the function never reaches its end without a value.
    fail(path, "expected a number, got " + value.dump());
}

std::vector<double> ScenarioFields::numbers(const Json& value, const std::string& path) const {
    std::vector<double> result;
    // A single value is accepted where an array is expected: 3 reads as {3}.
    if (!value.is_array()) {
        result.push_back(number(value, path));
        return result;
    }
    // Each element's path carries its index, e.g. "gains[2]", so a failure points at the element
    // and not at the whole array.
    for (size_t i = 0; i < value.size(); ++i) result.push_back(number(value[i], path + "[" + std::to_string(i) + "]"));
    return result;
}

std::string ScenarioFields::text(const Json& value, const std::string& path) const {
    if (!value.is_string()) fail(path, "expected a text, got " + value.dump());
    return value.get<std::string>();
}

std::string ScenarioFields::optionalText(const Json& object, const char* key, const std::string& fallback) const {
    // The key alone is used as the path, so a failure here names "key" without the enclosing
    // object's path.
    return object.contains(key) ? text(object[key], key) : fallback;
}

double ScenarioFields::positive(const Json& object, const char* key, const std::string& path, std::optional<double> fallback) const {
    if (!object.contains(key)) {
        // Without a fallback, a missing key is an error at the full dotted path.
        if (!fallback) fail(path.empty() ? key : path + "." + key, "missing");
        // The fallback is returned unchecked; only a given value must be positive and finite.
        return *fallback;
    }
    const std::string where = path.empty() ? key : path + "." + key;
    const double value = number(object[key], where);
    // Written as !(value > 0.0) so that NaN, for which every comparison is false, fails too; "inf"
    // passes the first test and fails on isfinite. Zero and negatives fail.
    if (!(value > 0.0) || !std::isfinite(value)) fail(where, "must be a positive number, got " + object[key].dump());
    return value;
}

std::vector<Problem> ScenarioFields::readArguments(const Json& block, const std::string& path, const std::string& blockName,
                                                   const BlockInfo& info, std::vector<std::vector<double>>& values) const {
    std::vector<Problem> problems;
    const std::string argumentsPath = path + ".arguments";
    const Json empty = Json::object();
    // An absent "arguments" is read as an empty object, so every argument then takes its default.
    const Json& arguments = block.contains("arguments") ? block["arguments"] : empty;
    if (!arguments.is_object()) fail(argumentsPath, "expected an object of named arguments");
    auto problem = [&](const std::string& valuePath, const std::string& message) {
        problems.push_back({scenario_.placeOf(valuePath), message});
    };

    // What is given, as numbers; a value that is no number is a problem of its own, an unknown
    // name is one whatever its value.
    std::vector<std::vector<double>> given;
    std::vector<ArgumentValue> checked;
    // given never holds more entries than arguments has keys, so this reserve keeps its elements
    // at fixed addresses while the loop appends.
    given.reserve(arguments.size());
    for (const auto& [key, value] : arguments.items()) {
        const std::string where = argumentsPath + "." + key;
        const ArgumentInfo* argument = nullptr;
        for (const ArgumentInfo& candidate : info.arguments)
            if (candidate.name == key) argument = &candidate;
        // An unknown name is still passed on to checkArguments, with no values, so that it is
        // reported there whatever its value was.
        if (argument == nullptr) {
            given.emplace_back();
            checked.push_back({key, given.back()});
            continue;
        }
        std::vector<double> numbers;
        bool readable = true;
        // An argument one number wide given as an array is a problem of its own and is left out of
        // checked.
        if (argument->width == 1 && value.is_array()) {
            problem(where, blockName + "." + key + " = " + value.dump() + ": must be one number, not an array");
            continue;
        }
        const bool array = value.is_array();
        // Reading stops at the first element that is no number; that element alone is reported,
        // and the argument is dropped from checked.
        for (size_t k = 0; k < (array ? value.size() : 1) && readable; ++k) {
            const Json& element = array ? value[k] : value;
            const std::string index = array ? "[" + std::to_string(k) + "]" : "";
            try {
                numbers.push_back(number(element, where + index));
            } catch (const Error&) {
                problem(where + index, blockName + "." + key + index + " = " + element.dump() + ": must be a number");
                readable = false;
            }
        }
        if (!readable) continue;
        given.push_back(std::move(numbers));
        checked.push_back({key, given.back()});
    }
    // checkArguments judges only the readable values gathered above; each problem it finds is
    // placed at that argument's path.
    for (const ArgumentProblem& found : checkArguments(blockName, info, checked)) {
        problem(argumentsPath + "." + found.argument, problemText(found));
    }

    // The values the block takes: each given one, else the description's default.
    values.clear();
    for (const ArgumentInfo& argument : info.arguments) {
        std::vector<double> value;
        for (const ArgumentValue& entry : checked) {
            // If a name appears more than once in checked, the last entry wins.
            if (entry.name == argument.name) value.assign(entry.values.begin(), entry.values.end());
        }
        // A default is filled in only when the key is absent. An argument that was given but
        // rejected above stays empty, and the returned problems account for it.
        if (!arguments.contains(std::string(argument.name))) {
            for (int k = 0; k < argument.width; ++k) value.push_back(argument.defaultAt(static_cast<size_t>(k)));
        }
        values.push_back(std::move(value));
    }
    return problems;
}

bool isIdentifier(std::string_view name) {
    // Casting to unsigned char keeps the <cctype> calls defined for bytes above 127. Examples: ""
    // and "_a" are rejected, "a_1" is accepted.
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

}  // namespace qelsim::run
