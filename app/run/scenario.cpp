/*
 * Parses scenario JSON through the library's SAX interface, so every value is tied to the place it
 * was read from. CountingIterator counts lines as the parser consumes characters.
 * PlacedDocumentBuilder assembles the document from the parser's events and records, for each
 * value's path, the place where the value was reported. The builder also refuses duplicate keys,
 * nesting deeper than kMaxScenarioDepth and numbers out of range, and turns parse errors into
 * file:line:column messages. Scenario::placeOf and fail look paths up in those places, and
 * applySetting writes a command-line setting into the document and gives its path the setting's
 * origin.
 */
#include "app/run/scenario.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "app/common/argument_check.h"
#include "app/common/block_catalog.h"
#include "app/common/files.h"
#include "app/common/number_format.h"
#include "app/run/digest.h"
#include "app/run/builtin_types.h"

namespace qelsim::run {
namespace {

using Json = nlohmann::ordered_json;

// Line and column (both from 1) of a byte offset.
std::pair<size_t, size_t> lineAndColumn(std::string_view text, size_t offset) {
    size_t line = 1;
    size_t column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// The parser reads the text through this iterator, which keeps the line of the last character
// that was not white space: when the parser reports a value, that is the line the value ends on.
struct LineCount {
    size_t line = 1;
    size_t tokenLine = 1;
};

class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* at, LineCount* count) : at_(at), count_(count) {}
    reference operator*() const { return *at_; }
    // A newline advances the line; any other character that is not a space, tab or carriage return
    // moves tokenLine to the current line, so trailing blanks and newlines do not move it.
    CountingIterator& operator++() {
        if (*at_ == '\n') {
            ++count_->line;
        } else if (*at_ != ' ' && *at_ != '\t' && *at_ != '\r') {
            count_->tokenLine = count_->line;
        }
        ++at_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    // Only positions are compared; both ends share the one LineCount.
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

private:
    const char* at_;
    LineCount* count_;
};

std::string childPath(const std::string& parent, const std::string& key) { return parent.empty() ? key : parent + "." + key; }

// Builds the document as the parser reports it (the library's event interface), recording the
// line of every value and refusing what the library's own reader lets through.
class PlacedDocumentBuilder {
public:
    PlacedDocumentBuilder(Scenario& scenario, std::string_view text, const LineCount& count)
        : scenario_(scenario), text_(text), count_(count) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    bool number_float(Json::number_float_t value, const std::string&) { return add(value); }
    bool string(std::string& value) { return add(std::move(value)); }
    bool binary(Json::binary_t& value) { return add(std::move(value)); }

    // Opening a container places it in the current level like any value and then makes it the
    // level that receives the values inside.
    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // A duplicate is refused at its key, quoting the line of the first occurrence from places;
    // otherwise the key is kept for the value that follows.
    bool key(std::string& name) {
        Level& level = levels_.back();
        const std::string path = childPath(level.path, name);
        if (level.value->contains(name)) {
            throw Error(here(), path + ": duplicate key (first at line " + lineOf(path) + ")");
        }
        key_ = name;
        return true;
    }

    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
        // Error id 406 gets its own message with the offending token instead of a line and column.
        if (error.id == 406) throw Error(here(), "number out of range: " + token);
        // The library's position counts from 1 and points just past the offending character.
        const auto [line, column] = lineAndColumn(text_, position > 0 ? position - 1 : 0);
        std::string reason = error.what();
        // Only the text after the library's last ": " is kept, since the place is given in front
        // of the message.
        const size_t colon = reason.rfind(": ");
        if (colon != std::string::npos) reason = reason.substr(colon + 2);
        throw Error(fileLine(scenario_.origin, line) + ":" + std::to_string(column), "malformed JSON: " + reason);
    }

private:
    struct Level {
        Json* value;
        std::string path;
    };

    // tokenLine is the line of the last non-blank character read, where the value just reported
    // ends.
    std::string here() const { return fileLine(scenario_.origin, count_.tokenLine); }

    std::string lineOf(const std::string& path) const {
        // Takes what follows the last ':' of the stored place, the line number.
        const std::string place = scenario_.places.at(path);
        return place.substr(place.rfind(':') + 1);
    }

    // Places the value in the innermost open object or array; returns it and its path.
    std::pair<Json*, std::string> place(Json&& value) {
        // The first value reported becomes the document root, at the empty path.
        if (levels_.empty()) {
            scenario_.document = std::move(value);
            return {&scenario_.document, ""};
        }
        Level& level = levels_.back();
        std::string path;
        Json* placed = nullptr;
        if (level.value->is_array()) {
            // The element's path uses its index before the push: the fourth element of connections
            // is "connections[3]".
            path = level.path + "[" + std::to_string(level.value->size()) + "]";
            level.value->push_back(std::move(value));
            placed = &level.value->back();
        } else {
            path = childPath(level.path, key_);
            placed = &((*level.value)[key_] = std::move(value));
        }
        // Containers record their place when they open; scalars record it when they are reported.
        scenario_.places[path] = here();
        return {placed, path};
    }

    bool add(Json&& value) {
        place(std::move(value));
        return true;
    }

    bool open(Json&& container) {
        // Counted before adding a level, so at most kMaxScenarioDepth containers nest.
        if (levels_.size() >= kMaxScenarioDepth) {
            throw Error(here(), "nested deeper than " + std::to_string(kMaxScenarioDepth) + " levels");
        }
        auto [placed, path] = place(std::move(container));
        // The pointer stays valid while the level is open, because values only ever go into the
        // innermost level and so its parent does not grow meanwhile.
        levels_.push_back({placed, std::move(path)});
        return true;
    }

    bool close() {
        // The parser reports ends only for containers it opened, so a level is always there to
        // pop.
        levels_.pop_back();
        return true;
    }

    Scenario& scenario_;
    std::string_view text_;
    const LineCount& count_;
    std::vector<Level> levels_;
    std::string key_;
};

}  // namespace

// Walks up the path, cutting the last ".name" or "[n]" each time: "connections[3].to" tries
// itself, then "connections[3]", then "connections", then gives the origin.
std::string Scenario::placeOf(std::string_view path) const {
    std::string_view at = path;
    while (!at.empty()) {
        if (const auto found = places.find(at); found != places.end()) return found->second;
        const size_t cut = at.find_last_of(".[");
        at = at.substr(0, cut == std::string_view::npos ? 0 : cut);
    }
    return origin;
}

void Scenario::fail(std::string_view path, const std::string& message) const {
    throw Error(placeOf(path), path.empty() ? message : std::string(path) + ": " + message);
}

Scenario parseScenario(std::string_view text, std::string origin, std::filesystem::path baseDir) {
    Scenario scenario{std::move(origin), std::move(baseDir), {}, {}, {}, {}};
    LineCount count;
    PlacedDocumentBuilder builder(scenario, text, count);
    const CountingIterator first(text.data(), &count);
    const CountingIterator last(text.data() + text.size(), &count);
    // Every fault throws Error from the builder, so the parse does not come back with a half-built
    // document.
    Json::sax_parse(first, last, &builder);
    // A top-level array or scalar parses, but is refused here.
    if (!scenario.document.is_object()) throw Error(scenario.origin, "the scenario must be a JSON object");
    // The hash covers the exact text read, before any setting changes the document.
    scenario.sha256 = sha256Hex(text);
    return scenario;
}

Scenario loadScenarioFile(const std::filesystem::path& file) {
    const std::string text = readTextFile(file, "the scenario file");
    std::filesystem::path base = file.parent_path();
    // A bare file name has an empty parent; "." makes relative names in the scenario start from
    // the working folder.
    if (base.empty()) base = ".";
    Scenario scenario = parseScenario(text, file.string(), base);
    // Only a scenario loaded from a file gets file set; the default keeps it empty.
    scenario.file = file.string();
    return scenario;
}

Scenario defaultScenario() { return parseScenario(defaultScenarioText(), "default scenario", "."); }

namespace {

// A number as the document holds it: a whole number as an integer (as a scenario file writes
// it), a value that is not finite as its text.
Json documentNumber(double value) {
    constexpr double kWholeLimit = 9007199254740992.0;   // 2^53: every whole double below is exact
    if (!std::isfinite(value)) return formatNumber(value);
    // Whole values below 2^53 become integers, so 3.0 is stored as 3; -0.0 stays a double so its
    // sign survives, and 1e20 stays a double.
    if (value == std::trunc(value) && std::fabs(value) < kWholeLimit && !(value == 0.0 && std::signbit(value))) {
        return static_cast<int64_t>(value);
    }
    return value;
}

Json documentValue(const SettingValue& value) {
    if (const double* number = std::get_if<double>(&value)) return documentNumber(*number);
    if (const auto* numbers = std::get_if<std::vector<double>>(&value)) {
        Json array = Json::array();
        for (const double element : *numbers) array.push_back(documentNumber(element));
        return array;
    }
    return std::get<std::string>(value);
}

}  // namespace

void applySetting(Scenario& scenario, const Setting& setting) {
    const std::string& where = setting.origin;
    const std::string& blockName = setting.block;
    const std::string& name = setting.name;
    const Json value = documentValue(setting.value);

    Json& document = scenario.document;
    // The block must already exist under blocks; a setting never creates one.
    if (!document.contains("blocks") || !document["blocks"].is_object() || !document["blocks"].contains(blockName)) {
        throw Error(where, "the scenario has no block '" + excerpt(blockName) + "'");
    }
    auto& blocks = document["blocks"];
    auto& block = blocks[blockName];
    if (!block.is_object()) throw Error(where, "block '" + blockName + "' is not an object");
    std::string path = "blocks." + blockName + ".";
    // A block with a string model is a plug-in block, whose argument must be listed for that model
    // in the catalogue and goes under arguments; any other block is built in, and its parameter
    // sits on the block itself.
    if (block.contains("model") && block["model"].is_string()) {
        const std::string model = block["model"].get<std::string>();
        const BlockInfo* info = findBlock(model);
        bool known = false;
        if (info != nullptr) {
            for (const ArgumentInfo& argument : info->arguments) known = known || argument.name == name;
        }
        if (!known) {
            // A model missing from the catalogue rejects every argument, with no suggestion.
            const std::string suggestion = info != nullptr ? closestName(name, info->arguments) : "";
            throw Error(where, model + " has no argument '" + name + "'" +
                                   (suggestion.empty() ? "" : "; did you mean " + suggestion + "?"));
        }
        block["arguments"][name] = value;
        path += "arguments." + name;
    } else {
        // A missing or non-text type becomes the empty type name used in the lookup and the
        // message.
        const std::string type = block.contains("type") && block["type"].is_string() ? block["type"].get<std::string>() : "";
        bool known = false;
        for (std::string_view parameter : builtinParameterNames(type)) known = known || parameter == name;
        if (!known) throw Error(where, "a " + type + " block has no parameter '" + name + "'");
        block[name] = value;
        path += name;
    }
    // The value and all within it now come from the setting.
    std::erase_if(scenario.places, [&](const auto& entry) {
        const std::string& known = entry.first;
        return known.starts_with(path) && (known.size() == path.size() || known[path.size()] == '.' || known[path.size()] == '[');
    });
    scenario.places[path] = where;
}

}  // namespace qelsim::run
