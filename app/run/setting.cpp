/*
 * Turns each front end's input into a Setting, a block, a name, a value and an origin, and turns a
 * Setting back into text. parseSetting splits qelsim's --set text at the first '=' and at the
 * first dot before it. It passes the part after '=' to the JSON parser and on to settingValueOf,
 * or keeps it as raw text when it is not JSON. makeSetting then checks the "block.name" shape.
 */
#include "app/run/setting.h"

#include <cmath>

#include "app/common/error.h"
#include "app/common/number_format.h"

namespace qelsim::run {
namespace {

// "--set <text>", control characters shown as '?' so that a message stays one line.
std::string placeOfSetting(std::string_view text) {
    // A long array stays out of the message (its start names it well enough), and so do control
    // characters.
    return "--set " + excerpt(text);
}

}  // namespace

Setting makeSetting(std::string_view key, SettingValue value, std::string origin) {
    const size_t dot = key.find('.');
    // Rejects a key with no dot, a dot first or a dot last: "x", ".x" and "x." fail. Only the
    // first dot splits, so "a.b.c" gives block "a" and name "b.c".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == key.size()) {
        throw Error(origin, "expected block.name, got '" + excerpt(key) + "'");
    }
    return {std::string(key.substr(0, dot)), std::string(key.substr(dot + 1)), std::move(value), std::move(origin)};
}

SettingValue settingValueOf(const nlohmann::ordered_json& value, const std::string& where) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return value.get<std::string>();
    // Booleans, null and objects end here; so do nested arrays, through the element check below.
    if (!value.is_array()) throw Error(where, "expected a number, an array of numbers or a text, got " + excerpt(value.dump()));
    std::vector<double> numbers;
    numbers.reserve(value.size());
    for (size_t k = 0; k < value.size(); ++k) {
        const nlohmann::ordered_json& element = value[k];
        double number = 0.0;
        if (element.is_number()) {
            number = element.get<double>();
        } else if (!element.is_string() || !readNumber(element.get<std::string>(), number)) {
            throw Error(where, "element " + std::to_string(k) + " of the array is not a number: " + excerpt(element.dump()));
        }
        numbers.push_back(number);
    }
    return numbers;
}

Setting parseSetting(std::string_view text) {
    const std::string where = placeOfSetting(text);
    const size_t equals = text.find('=');
    // The dot is searched only before '=', so a dot inside the value does not count. With no '=',
    // substr takes the whole text and the equals check below rejects it.
    const size_t dot = text.substr(0, equals).find('.');
    if (equals == std::string_view::npos || dot == std::string_view::npos || dot == 0 || dot + 1 == equals) {
        throw Error(where, "expected block.name=value");
    }
    const std::string_view valueText = text.substr(equals + 1);
    if (valueText.empty()) throw Error(where, "the value is empty");

    SettingValue value;
    try {
        value = settingValueOf(nlohmann::ordered_json::parse(valueText), where);
    } catch (const nlohmann::ordered_json::out_of_range&) {
        throw Error(where, "number out of range: " + excerpt(valueText));
    } catch (const nlohmann::ordered_json::parse_error&) {
        // Text that is not JSON is kept as written: "controller.mode=fast" and "x.y=nan" both give
        // a text value.
        value = std::string(valueText);
    }
    return makeSetting(text.substr(0, equals), std::move(value), where);
}

std::string settingText(const Setting& setting) {
    std::string text = setting.block + "." + setting.name + "=";
    if (const double* number = std::get_if<double>(&setting.value)) return text + formatNumber(*number);
    if (const auto* numbers = std::get_if<std::vector<double>>(&setting.value)) {
        text += "[";
        for (size_t k = 0; k < numbers->size(); ++k) text += (k == 0 ? "" : ", ") + formatNumber((*numbers)[k]);
        return text + "]";
    }
    // A text value is appended as it is, without quotes.
    return text + std::get<std::string>(setting.value);
}

}  // namespace qelsim::run
