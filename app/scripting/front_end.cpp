/*
 * Adapts the run library to the scripting front ends. It loads a scenario from a file, from JSON
 * text or from the default, and builds a Simulation with the request's overrides. It turns a
 * finished simulation into plain values, or into the same CSV, MAT and folder outputs the command
 * line writes. The output writers first check the target against the inputs that runInputs
 * collects, then write through AtomicFile and commit only once the whole body is written. The
 * block catalogue is also rendered to JSON text, both as a list and as one block's reference.
 */
#include "app/scripting/front_end.h"

#include <cmath>

#include "app/common/argument_text.h"
#include "app/common/block_catalog.h"
#include "app/common/error.h"
#include "app/common/files.h"
#include "app/common/number_format.h"
#include "app/run/outputs.h"
#include "app/run/signal_files.h"

namespace qelsim::scripting {

run::Scenario loadScenario(const ScenarioSource& source) {
    // A file takes precedence over JSON text when both are set; when neither is set, the built-in
    // default scenario is used.
    if (source.file) return run::loadScenarioFile(*source.file);
    if (source.json) return run::parseScenario(*source.json, source.jsonOrigin, ".");
    return run::defaultScenario();
}

std::unique_ptr<run::Simulation> openSimulation(const RunRequest& request) {
    run::SimulationOptions options;
    options.pluginDir = request.pluginDir;
    options.settings = request.settings;
    // The stop time and solver stay optional here: when unset they leave the scenario's own
    // values. The option names travel with them so that an error names the option as the script
    // spells it.
    options.overrides.stopTime = request.stopTime;
    options.overrides.solver = request.solver;
    options.overrides.stopTimeOption = request.stopTimeOption;
    options.overrides.solverOption = request.solverOption;
    // A script's Ctrl-C is looked for between chunks: short ones stop a run at once.
    options.progressSteps = 5000;
    return std::make_unique<run::Simulation>(loadScenario(request.scenario), options);
}

std::vector<InputFile> runInputs(const run::Simulation& simulation) {
    std::vector<InputFile> inputs;
    // A scenario given as JSON text has an empty file path, so it is not listed and never blocks
    // an output.
    if (!simulation.scenario().file.empty()) inputs.push_back({"the scenario", simulation.scenario().file});
    for (const std::filesystem::path& file : simulation.plan().inputFiles) inputs.push_back({"the CSV input", file});
    for (const qelengine::BlockConfig& block : simulation.plan().model.blocks) {
        if (!block.plugin.empty()) inputs.push_back({"the plug-in", block.plugin});
    }
    return inputs;
}

// The plan and log are copied from the simulation into the record and the summary is moved in, so
// the record stays usable after the Simulation is destroyed.
RunRecord takeRecord(run::Simulation& simulation) {
    const qelengine::SignalLog& log = simulation.log();
    nlohmann::ordered_json summary = simulation.summary();
    return {simulation.plan(), log, std::move(summary), runInputs(simulation)};
}

std::vector<LoggedInfo> loggedInfo(const run::RunPlan& plan) {
    std::vector<LoggedInfo> logged;
    // The units the run's files carry: a built-in block's too.
    for (const run::LoggedSignal& signal : plan.logged) logged.push_back({signal.name, signal.firstColumn, signal.width, signal.unit});
    return logged;
}

void writeCsv(const RunRecord& record, const std::filesystem::path& file) {
    // The check runs before AtomicFile is constructed, so a refused path is never opened. Only
    // commit makes the file appear: if the writer throws, commit is skipped.
    checkFileSparesInputs("to_csv", file, record.inputs);
    AtomicFile output(file);
    run::writeSignalsCsv(output, record.plan, record.log);
    output.commit();
}

void writeMat(const RunRecord& record, const std::filesystem::path& file) {
    checkFileSparesInputs("to_mat", file, record.inputs);
    AtomicFile output(file);
    run::writeSignalsMat(output, record.plan, record.log);
    output.commit();
}

void writeFolder(const RunRecord& record, const std::filesystem::path& dir) {
    // The whole folder is checked rather than one file, since any of the several files
    // writeResults produces there could collide with an input.
    checkFolderSparesInputs("save", dir, record.inputs);
    run::writeResults(dir, {record.plan, record.log, record.summary});
}

PlainRun runPlain(const RunRequest& request, const std::function<void(int64_t step)>& between) {
    // The Simulation lives only inside this call. An exception from `between` unwinds through here
    // and destroys it, which is why the run is then gone.
    const std::unique_ptr<run::Simulation> simulation = openSimulation(request);
    simulation->run(between);
    PlainRun result;
    const qelengine::SignalLog& log = simulation->log();
    // The log vectors are copied out because the simulation is destroyed on return. The values are
    // row by row: 1000 rows of 3 columns give 3000 values.
    result.time = log.time;
    result.columns = log.columns;
    result.values = log.values;
    result.logged = loggedInfo(simulation->plan());
    // The summary crosses to the front end as compact JSON text (dump() with no indent), which the
    // front end parses on its own side.
    result.summaryJson = simulation->summary().dump();
    return result;
}

std::string blockListJson() {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const BlockInfo& block : blockCatalog()) {
        list.push_back({{"model", block.modelName}, {"description", block.summary}});
    }
    return list.dump();
}

namespace {

nlohmann::ordered_json ports(std::span<const PortInfo> list) {
    nlohmann::ordered_json result = nlohmann::ordered_json::array();
    for (const PortInfo& port : list) {
        result.push_back({{"name", port.name}, {"width", port.width}, {"unit", port.unit}, {"meaning", port.meaning}});
    }
    return result;
}

nlohmann::ordered_json fields(std::span<const FieldInfo> list) {
    nlohmann::ordered_json result = nlohmann::ordered_json::array();
    // Only each field's name and whether it is boolean are exported to the reference.
    for (const FieldInfo& field : list) result.push_back({{"name", field.name}, {"boolean", field.isBoolean()}});
    return result;
}

}  // namespace

std::string blockReferenceJson(std::string_view model) {
    const BlockInfo* block = findBlock(model);
    // An unknown name throws instead of returning an empty object; the empty first argument leaves
    // the message as qelsim info words it.
    if (block == nullptr) throw Error("", "unknown model \"" + std::string(model) + "\" (see qelsim blocks for the names)");
    nlohmann::ordered_json arguments = nlohmann::ordered_json::array();
    for (const ArgumentInfo& argument : block->arguments) {
        nlohmann::ordered_json defaults = argument.defaultValue;
        // A scalar argument reports its single defaultValue. An argument wider than 1 reports its
        // defaultValues as a JSON array instead, so width 3 gives three numbers.
        if (argument.width > 1) defaults = std::vector<double>(argument.defaultValues.begin(), argument.defaultValues.end());
        arguments.push_back({{"name", argument.name},
                             {"width", argument.width},
                             {"unit", argument.unit},
                             {"meaning", argument.meaning},
                             {"range", rangeText(argument.range)},
                             {"default", defaults}});
    }
    nlohmann::ordered_json states = nlohmann::ordered_json::array();
    for (const std::string_view state : block->stateNames) states.push_back(state);
    // ordered_json keeps keys in the order written, so the object lists model first and rtdw last.
    const nlohmann::ordered_json reference = {
        {"model", block->modelName},
        {"description", block->summary},
        {"inputs", ports(block->inputs)},
        {"outputs", ports(block->outputs)},
        {"arguments", arguments},
        {"states", states},
        {"rtb", fields(block->rtbFields)},
        {"rtdw", fields(block->rtdwFields)},
    };
    return reference.dump();
}

}  // namespace qelsim::scripting
