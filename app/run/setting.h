// A setting: one value for a parameter of a built-in block or a model argument of a plug-in
// block, and where it came from. Every front end hands its values over as values (qelsim parses
// its --set text here, a sweep reads its file, Python and Octave convert their own numbers), so
// that a number arrives exactly as it was given and applySetting (scenario.h) checks it the same
// way for all of them.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qelsim::run {

// One number, an array of numbers, or a text (a built-in block's file name or choice, or a
// number spelled as text: "nan", "inf").
using SettingValue = std::variant<double, std::vector<double>, std::string>;

struct Setting {
    std::string block;     // "controller"
    std::string name;      // "speedGain"
    SettingValue value;
    // Where it came from, in front of every message about it: "--set controller.speedGain=3",
    // "sweep.json:7", "set controller.speedGain".
    std::string origin;
};

// A setting of "block.name"; Error at `origin` when the name is not of that shape.
Setting makeSetting(std::string_view key, SettingValue value, std::string origin);

// A value as a JSON document gives it (a sweep file, --set): a number, an array of numbers (an
// element may be a number spelled as text, "nan") or a text. Error at `where` for anything else.
SettingValue settingValueOf(const nlohmann::ordered_json& value, const std::string& where);

// qelsim's --set text "block.name=value": the value is a JSON number, array of numbers or
// string; anything else is taken as a text, so that a name needs no quotes in a shell. Error at
// "--set <text>".
Setting parseSetting(std::string_view text);

// "block.name=value", the numbers in their shortest exact form: how a run records it.
std::string settingText(const Setting& setting);

}  // namespace qelsim::run
