#include "app/run/model_reader.h"

#include <algorithm>
#include <array>

#include "app/run/builtin_types.h"
#include "app/run/csv_column.h"

namespace qelsim::run {
namespace {

using qelengine::BuiltinConfig;
using qelengine::PortRef;

}  // namespace

std::vector<Problem> argumentProblems(const Scenario& scenario) {
    std::vector<Problem> problems;
    const Json& blocks = scenario.document.contains("blocks") ? scenario.document["blocks"] : Json();
    if (!blocks.is_object()) return problems;
    const ScenarioFields fields(scenario);
    for (const auto& [name, block] : blocks.items()) {
        if (!block.is_object() || !block.contains("model") || !block["model"].is_string()) continue;
        const BlockInfo* info = findBlock(block["model"].get<std::string>());
        if (info == nullptr) continue;
        std::vector<std::vector<double>> values;
        try {
            const std::vector<Problem> found = fields.readArguments(block, "blocks." + name, name, *info, values);
            problems.insert(problems.end(), found.begin(), found.end());
        } catch (const Error&) {
            // The scenario's shape is reported when it is read.
        }
    }
    return problems;
}

void ModelReader::read(qelengine::ModelConfig& model) {
    model_ = &model;
    readBlocks(model);
    // Every argument problem of every block at once, before anything else can stop the reading.
    if (!problems_.empty()) throw problemsError(problems_);
    readConnections(model);
}

void ModelReader::readBlocks(qelengine::ModelConfig& model) {
    if (!doc_.contains("blocks")) fail("blocks", "missing");
    const Json& blocks = doc_["blocks"];
    if (!blocks.is_object() || blocks.empty()) fail("blocks", "expected an object of named blocks");
    for (const auto& [name, block] : blocks.items()) {
        const std::string path = "blocks." + name;
        if (!isIdentifier(name)) fail(path, "a block name must be letters, digits and '_', starting with a letter");
        if (!block.is_object()) fail(path, "expected an object");
        qelengine::BlockConfig config;
        config.name = name;
        BlockEntry entry;
        entry.name = name;
        if (block.contains("model")) {
            readPluginBlock(name, block, path, config, entry);
        } else if (block.contains("type")) {
            readBuiltinBlock(block, path, config, entry);
        } else {
            fail(path, "needs a \"model\" (a plug-in block) or a \"type\" (a built-in block)");
        }
        model.blocks.push_back(std::move(config));
        entries_.push_back(entry);
    }
}

void ModelReader::readPluginBlock(const std::string& name, const Json& block, const std::string& path,
                                  qelengine::BlockConfig& config, BlockEntry& entry) {
    checkKeys(block, path, {"model", "arguments", "description"});
    const std::string model = text(block["model"], path + ".model");
    const BlockInfo* info = findBlock(model);
    if (info == nullptr) {
        std::vector<std::string_view> known;
        for (const BlockInfo& candidate : blockCatalog()) known.push_back(candidate.modelName);
        fail(path + ".model", "unknown model '" + excerpt(model) + "' (known: " + joinNames(known) + ")");
    }
    entry.info = info;
    config.plugin = pluginPath(pluginDir_, *info);
    for (const PortInfo& port : info->inputs) config.inputNames.emplace_back(port.name);
    for (const PortInfo& port : info->outputs) config.outputNames.emplace_back(port.name);
    for (const std::string_view state : info->stateNames) config.stateNames.emplace_back(state);

    const std::vector<Problem> problems = readArguments(block, path, name, *info, config.arguments);
    problems_.insert(problems_.end(), problems.begin(), problems.end());
}

void ModelReader::readBuiltinBlock(const Json& block, const std::string& path, qelengine::BlockConfig& config, BlockEntry& entry) {
    const std::string typeName = text(block["type"], path + ".type");
    const qelengine::BuiltinKindInfo* kind = findBuiltinType(typeName);
    if (kind == nullptr) {
        fail(path + ".type", "unknown block type '" + excerpt(typeName) + "' (known: " + joinNames(builtinTypeNames()) + ")");
    }
    const bool csv = typeName == kCsvType;
    const std::vector<std::string_view> parameters = builtinParameterNames(typeName);
    for (const auto& [key, value] : block.items()) {
        if (key == "type" || key == "description" || key == "unit") continue;
        bool known = false;
        for (std::string_view name : parameters) known = known || name == key;
        if (!known) {
            fail(path + "." + key, "unknown parameter of a " + typeName + " block" +
                                       (parameters.empty() ? std::string(" (it takes none)")
                                                           : " (parameters: " + joinNames(parameters) + ")"));
        }
    }
    auto required = [&](const char* key) -> const Json& {
        if (!block.contains(key)) fail(path + "." + key, "missing parameter of a " + typeName + " block");
        return block[key];
    };

    BuiltinConfig builtin = qelengine::makeBuiltin(*kind);
    if (csv) {
        const std::filesystem::path file = scenario_.baseDir / text(required("file"), path + ".file");
        const std::string column = text(required("column"), path + ".column");
        const std::string timeColumn = block.contains("timeColumn") ? text(block["timeColumn"], path + ".timeColumn") : "";
        inputFiles_.push_back(file);
        CsvColumn data;
        try {
            data = readCsvColumn(file, column, timeColumn);
        } catch (const Error& error) {
            fail(path, error.what());
        }
        builtin["times"].numbers = std::move(data.times);
        builtin["values"].numbers = std::move(data.values);
    }
    for (size_t k = 0; k < kind->parameters.size(); ++k) {
        const qelengine::BuiltinParameter& parameter = kind->parameters[k];
        if (csv && isCsvFilled(parameter.name)) continue;
        const std::string key(parameter.name);
        const std::string where = path + "." + key;
        if (!block.contains(key)) {
            if (parameter.required) required(key.c_str());
            continue;
        }
        qelengine::BuiltinValue& value = builtin.values[k];
        switch (parameter.type) {
            case qelengine::ParameterType::number: value.numbers = {number(block[key], where)}; break;
            case qelengine::ParameterType::numbers:
                value.numbers = numbers(block[key], where);
                if (parameter.nonEmpty && value.numbers.empty()) fail(where, "needs at least one number");
                break;
            case qelengine::ParameterType::text: value.text = text(block[key], where); break;
            case qelengine::ParameterType::choice: {
                const std::string choice = text(block[key], where);
                const auto& choices = parameter.choices;
                const auto found = std::find(choices.begin(), choices.end(), choice);
                if (found == choices.end()) {
                    std::string expected;
                    for (size_t c = 0; c < choices.size(); ++c) {
                        expected += (c == 0 ? "\"" : c + 1 == choices.size() ? " or \"" : ", \"") + std::string(choices[c]) + "\"";
                    }
                    fail(where, "expected " + expected + ", got '" + excerpt(choice) + "'");
                }
                value.numbers = {static_cast<double>(found - choices.begin())};
                break;
            }
        }
    }
    if (block.contains("unit")) entry.unit = text(block["unit"], path + ".unit");
    const std::string problem = qelengine::builtinConfigProblem(builtin);
    if (!problem.empty()) fail(path, problem);
    // Ranges, and what the kind judges together (a carrier period against the step), before the run.
    const qelengine::BuiltinProblem parameterProblem = qelengine::builtinParameterProblem(builtin, model_->stepSize);
    if (parameterProblem) {
        const std::string key(parameterProblem.parameter);
        fail(!key.empty() && block.contains(key) ? path + "." + key : path,
             (key.empty() || block.contains(key) ? "" : key + " (default) ") + parameterProblem.message);
    }
    entry.builtin = kind;
    entry.numBuiltinInputs = qelengine::builtinNumInputs(builtin);
    config.builtin = std::move(builtin);
}

int ModelReader::blockIndex(const std::string& name, const std::string& path) const {
    for (size_t b = 0; b < entries_.size(); ++b) {
        if (entries_[b].name == name) return static_cast<int>(b);
    }
    fail(path, "unknown block '" + excerpt(name) + "'");
}

std::vector<std::string> ModelReader::portNames(int block, bool input) const {
    const BlockEntry& entry = entries_[static_cast<size_t>(block)];
    std::vector<std::string> names;
    if (entry.info != nullptr) {
        for (const PortInfo& port : input ? entry.info->inputs : entry.info->outputs) names.emplace_back(port.name);
    } else if (input) {
        const auto& config = *model_->blocks[static_cast<size_t>(block)].builtin;
        for (int p = 0; p < entry.numBuiltinInputs; ++p) names.push_back(qelengine::builtinInputName(config, p));
    } else {
        const auto& config = *model_->blocks[static_cast<size_t>(block)].builtin;
        for (int p = 0; p < qelengine::builtinNumOutputs(config); ++p) names.push_back(qelengine::builtinOutputName(config, p));
    }
    return names;
}

// "block.port", or "block" alone for a block with a single port of that direction; with
// `allowElement` also "block.port[i]".
PortRef ModelReader::port(const std::string& reference, bool input, const std::string& path, int* element) const {
    std::string name = reference;
    if (element != nullptr) {
        *element = -1;
        const size_t open = name.find('[');
        if (open != std::string::npos) {
            if (name.back() != ']') fail(path, "malformed signal '" + excerpt(reference) + "'");
            const std::string index = name.substr(open + 1, name.size() - open - 2);
            if (index.empty() || index.find_first_not_of("0123456789") != std::string::npos) {
                fail(path, "malformed element index in '" + excerpt(reference) + "'");
            }
            // No port is this wide; the bound keeps the index within an int.
            constexpr size_t kMaxIndexDigits = 6;
            if (index.size() > kMaxIndexDigits) fail(path, "element index " + excerpt(index) + " is out of range in '" + excerpt(reference) + "'");
            *element = std::stoi(index);
            name = name.substr(0, open);
        }
    }
    const size_t dot = name.find('.');
    const std::string blockName = name.substr(0, dot);
    const int block = blockIndex(blockName, path);
    const std::vector<std::string> names = portNames(block, input);
    const BlockEntry& entry = entries_[static_cast<size_t>(block)];
    const std::string blockLabel =
        "block '" + blockName + "'" + (entry.info != nullptr ? " (" + std::string(entry.info->modelName) + ")" : "");
    if (dot == std::string::npos) {
        if (names.size() != 1) {
            fail(path, blockLabel + " has " + std::to_string(names.size()) + (input ? " inputs" : " outputs") +
                           ": name one of " + joinNames(names));
        }
        return {block, 0};
    }
    const std::string portName = name.substr(dot + 1);
    for (size_t p = 0; p < names.size(); ++p) {
        if (names[p] == portName) return {block, static_cast<int>(p)};
    }
    fail(path, blockLabel + " has no " + (input ? "input" : "output") + " '" + portName + "'" +
                   (names.empty() ? std::string(" (it has none)") : " (" + joinNames(names) + ")"));
}

void ModelReader::readConnections(qelengine::ModelConfig& model) {
    if (!doc_.contains("connections")) fail("connections", "missing");
    const Json& connections = doc_["connections"];
    if (!connections.is_array()) fail("connections", "expected an array");
    for (size_t c = 0; c < connections.size(); ++c) {
        const std::string path = "connections[" + std::to_string(c) + "]";
        const Json& connection = connections[c];
        if (!connection.is_object()) fail(path, "expected an object with \"from\" and \"to\"");
        checkKeys(connection, path, {"from", "to"});
        if (!connection.contains("from")) fail(path + ".from", "missing");
        if (!connection.contains("to")) fail(path + ".to", "missing");
        const PortRef from = port(text(connection["from"], path + ".from"), false, path + ".from");
        const Json& to = connection["to"];
        if (to.is_array()) {
            if (to.empty()) fail(path + ".to", "names no input");
            for (size_t t = 0; t < to.size(); ++t) {
                const std::string where = path + ".to[" + std::to_string(t) + "]";
                model.connections.push_back({from, port(text(to[t], where), true, where)});
            }
        } else {
            model.connections.push_back({from, port(text(to, path + ".to"), true, path + ".to")});
        }
    }
}

std::string ModelReader::outputUnit(int block, int port) const {
    const BlockEntry& entry = entries_[static_cast<size_t>(block)];
    if (entry.builtin != nullptr) {
        const auto& outputs = entry.builtin->outputs;
        if (port >= 0 && static_cast<size_t>(port) < outputs.size() && !outputs[static_cast<size_t>(port)].unit.empty()) {
            return std::string(outputs[static_cast<size_t>(port)].unit);
        }
        // A one-output block of no unit of its own ("out"): its field, else its wiring.
        return port == 0 && outputs.size() <= 1 ? builtinUnit(block, 0) : "";
    }
    if (entry.info == nullptr || port < 0 || static_cast<size_t>(port) >= entry.info->outputs.size()) return "";
    return std::string(entry.info->outputs[static_cast<size_t>(port)].unit);
}

std::string ModelReader::builtinUnit(int block, int depth) const {
    const BlockEntry& entry = entries_[static_cast<size_t>(block)];
    if (entry.unit) return *entry.unit;
    // One unit among the non-empty ones, or "" when there is none or they disagree.
    auto agreed = [](const std::vector<std::string>& units) {
        std::string one;
        for (const std::string& unit : units) {
            if (unit.empty()) continue;
            if (!one.empty() && unit != one) return std::string();
            one = unit;
        }
        return one;
    };
    std::vector<std::string> fed;
    for (const qelengine::Connection& connection : model_->connections) {
        if (connection.from.block != block) continue;
        const BlockEntry& to = entries_[static_cast<size_t>(connection.to.block)];
        if (to.info != nullptr) fed.emplace_back(to.info->inputs[static_cast<size_t>(connection.to.port)].unit);
    }
    if (std::string unit = agreed(fed); !unit.empty()) return unit;
    const std::string_view kind = entry.builtin->name;
    // A chain of built-in blocks is followed back as far as it has blocks, not round a loop.
    if ((kind != "gain" && kind != "sum" && kind != "dq") || depth >= numBlocks()) return "";
    std::vector<std::string> given;
    for (const qelengine::Connection& connection : model_->connections) {
        if (connection.to.block != block) continue;
        // The dq block's angle is in rad whatever the currents are.
        if (kind == "dq" && portNames(block, true)[static_cast<size_t>(connection.to.port)] != "abc") continue;
        const BlockEntry& from = entries_[static_cast<size_t>(connection.from.block)];
        given.push_back(from.info != nullptr ? outputUnit(connection.from.block, connection.from.port)
                                             : builtinUnit(connection.from.block, depth + 1));
    }
    return agreed(given);
}

}  // namespace qelsim::run
