// What a parent model is made of: its blocks, the wiring between them, what is logged and how it
// is simulated. The engine's input; see engine.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/engine/builtin_blocks.h"
#include "host/engine/solver.h"

namespace qelengine {

// A model that cannot be built or run: one line naming the block, port or value and what is
// wrong with it.
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BlockConfig {
    std::string name;                              // unique within the model
    std::filesystem::path plugin;                  // a plug-in block: the plug-in file ...
    std::optional<BuiltinConfig> builtin;          // ... or a built-in block
    std::vector<std::vector<double>> arguments;    // plug-in: model argument k, in host order
    std::vector<std::string> inputNames;           // plug-in port names for messages; may be empty
    std::vector<std::string> outputNames;
};

struct PortRef {
    int block = -1;
    int port = 0;
};

struct Connection {
    PortRef from;   // an output port
    PortRef to;     // an input port
};

struct ModelConfig {
    std::vector<BlockConfig> blocks;
    std::vector<Connection> connections;
    std::vector<PortRef> logged;   // output ports, in column order
    double stepSize = 1e-5;
    Solver solver = Solver::ode4;
    int64_t logEvery = 10;         // record every logEvery-th major step
};

}  // namespace qelengine
