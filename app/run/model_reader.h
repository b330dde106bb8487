// The model of a scenario: its blocks (plug-in blocks checked against the block catalogue,
// built-in blocks against the engine's table of kinds) and their wiring, with every
// "block.port" reference resolved to a port. A plug-in block's omitted arguments take the
// defaults of its description; the given ones are checked against width and range, and all
// problems of all blocks are reported together, one line each.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/block_catalog.h"
#include "app/run/scenario_fields.h"
#include "host/engine/engine.h"

namespace qelsim::run {

class ModelReader : private ScenarioFields {
public:
    ModelReader(const Scenario& scenario, std::filesystem::path pluginDir)
        : ScenarioFields(scenario), pluginDir_(std::move(pluginDir)) {}

    // Reads "blocks" and "connections" into `model`, which must outlive this reader.
    void read(qelengine::ModelConfig& model);

    // "block.port", or "block" alone for a block with a single port of that direction; with
    // `element` also "block.port[i]" (-1 without an index). Fails at `path`.
    qelengine::PortRef port(const std::string& reference, bool input, const std::string& path, int* element = nullptr) const;
    std::vector<std::string> portNames(int block, bool input) const;
    // The unit of an output port: a plug-in block's from the block catalogue; a built-in block's
    // from its "unit", else the unit of the plug-in inputs it feeds when they agree, else (gain,
    // sum, dq, which keep the unit of what they are given) the unit of the outputs that feed it
    // when they agree; "" when none of these tells.
    std::string outputUnit(int block, int port) const;
    const std::string& blockName(int block) const { return entries_[static_cast<size_t>(block)].name; }
    int numBlocks() const { return static_cast<int>(entries_.size()); }
    // The files the blocks read (the CSV files of csv blocks).
    const std::vector<std::filesystem::path>& inputFiles() const { return inputFiles_; }

private:
    // What the reader knows about one block.
    struct BlockEntry {
        std::string name;
        const BlockInfo* info = nullptr;                        // a plug-in block
        const qelengine::BuiltinKindInfo* builtin = nullptr;    // a built-in block
        int numBuiltinInputs = 0;
        std::optional<std::string> unit;                        // a built-in block's "unit"
    };

    std::string builtinUnit(int block, int depth) const;

    void readBlocks(qelengine::ModelConfig& model);
    void readPluginBlock(const std::string& name, const Json& block, const std::string& path, qelengine::BlockConfig& config,
                         BlockEntry& entry);
    void readBuiltinBlock(const Json& block, const std::string& path, qelengine::BlockConfig& config, BlockEntry& entry);
    int blockIndex(const std::string& name, const std::string& path) const;
    void readConnections(qelengine::ModelConfig& model);

    std::filesystem::path pluginDir_;
    std::vector<BlockEntry> entries_;
    std::vector<std::filesystem::path> inputFiles_;
    std::vector<Problem> problems_;   // of the model arguments, reported together
    const qelengine::ModelConfig* model_ = nullptr;
};

// Every problem of the plug-in blocks' model arguments, one per value, as the reader finds them:
// unknown names (with the closest known one), widths, ranges, values that are no numbers. Blocks
// whose shape is wrong are left to the reader.
std::vector<Problem> argumentProblems(const Scenario& scenario);

}  // namespace qelsim::run
