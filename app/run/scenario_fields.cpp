#include "app/run/scenario_fields.h"

#include <cctype>
#include <cmath>

#include "app/common/number_format.h"

namespace qelsim::run {

void ScenarioFields::checkKeys(const Json& object, const std::string& path, std::initializer_list<std::string_view> known) const {
    for (const auto& [key, value] : object.items()) {
        bool found = false;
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
        if (readNumber(text, parsed)) {
            // "inf" is meant; "1e400" overflows.
            const bool spelledInfinite = text.find_first_of("iI") != std::string::npos;
            if (std::isinf(parsed) && !spelledInfinite) fail(path, "number out of range: " + text);
            return parsed;
        }
    }
    fail(path, "expected a number, got " + value.dump());
}

std::vector<double> ScenarioFields::numbers(const Json& value, const std::string& path) const {
    std::vector<double> result;
    if (!value.is_array()) {
        result.push_back(number(value, path));
        return result;
    }
    for (size_t i = 0; i < value.size(); ++i) result.push_back(number(value[i], path + "[" + std::to_string(i) + "]"));
    return result;
}

std::string ScenarioFields::text(const Json& value, const std::string& path) const {
    if (!value.is_string()) fail(path, "expected a text, got " + value.dump());
    return value.get<std::string>();
}

std::string ScenarioFields::optionalText(const Json& object, const char* key, const std::string& fallback) const {
    return object.contains(key) ? text(object[key], key) : fallback;
}

double ScenarioFields::positive(const Json& object, const char* key, const std::string& path, std::optional<double> fallback) const {
    if (!object.contains(key)) {
        if (!fallback) fail(path.empty() ? key : path + "." + key, "missing");
        return *fallback;
    }
    const std::string where = path.empty() ? key : path + "." + key;
    const double value = number(object[key], where);
    if (!(value > 0.0) || !std::isfinite(value)) fail(where, "must be a positive number, got " + object[key].dump());
    return value;
}

bool isIdentifier(std::string_view name) {
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

}  // namespace qelsim::run
