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

// A run stopped because a continuous state or a signal is no longer a finite number: the block,
// the signal ("state omegaM", or an output port's name) and the step where it was seen first.
// The engine's log holds every row recorded before that step and, when the blocks could still
// compute it, the row of that step as the last one.
class DivergenceError : public EngineError {
public:
    DivergenceError(std::string block, std::string signal, double time, int64_t step);
    const std::string& block() const { return block_; }
    const std::string& signal() const { return signal_; }
    double time() const { return time_; }
    int64_t step() const { return step_; }

private:
    std::string block_;
    std::string signal_;
    double time_;
    int64_t step_;
};

struct BlockConfig {
    std::string name;                              // unique within the model
    std::filesystem::path plugin;                  // a plug-in block: the plug-in file ...
    std::optional<BuiltinConfig> builtin;          // ... or a built-in block
    std::vector<std::vector<double>> arguments;    // plug-in: model argument k, in host order
    std::vector<std::string> inputNames;           // plug-in port names for messages; may be empty
    std::vector<std::string> outputNames;
    std::vector<std::string> stateNames;           // plug-in continuous states, for messages; may be empty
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
