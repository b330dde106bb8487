// One block driven step by step the way `qelsim trace` drives it, for any front end (the trace
// command's CSV files, arrays from a script). Every step is a major time step of period 1e-4 s in
// which every rate of the block has a sample hit; a step takes the values of the input ports,
// the model arguments and the continuous states, and gives the outputs, the state derivatives and
// the fields of the block's records after its update.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

#include "app/common/block_catalog.h"
#include "app/tools/block_session.h"

namespace qelsim {

class BlockTrace {
public:
    // Loads and registers the block and gives it its run-time resources and initial conditions.
    // Error naming the plug-in when it is missing or cannot be registered.
    BlockTrace(const BlockInfo& block, const std::filesystem::path& pluginDir);
    // Terminates the block when finish() was not called.
    ~BlockTrace();
    BlockTrace(const BlockTrace&) = delete;
    BlockTrace& operator=(const BlockTrace&) = delete;

    const BlockInfo& info() const { return session_.info(); }
    int numContStates() const { return numStates_; }
    // Values a step takes, in the order of traceInputColumns: input ports, arguments, states.
    std::size_t inputCount() const { return inputCount_; }
    // Values a step gives, in the order of traceOutputColumns without k: output ports, state
    // derivatives, rtb fields, rtdw fields. A boolean field gives its byte's value.
    std::size_t outputCount() const { return outputCount_; }
    // Whether output value `index` is a boolean record field.
    bool isBooleanOutput(std::size_t index) const;

    // Runs step k (time k * 1e-4 s). The arguments are handed to the block, followed by its
    // parameter call, at the first step and whenever one of them changes. Error naming the step
    // and the call when the block reports an error.
    void step(std::size_t k, std::span<const double> in, std::span<double> out);
    // Terminates the block. Error when the block reports an error.
    void finish();

private:
    BlockSession session_;
    int numStates_ = 0;
    std::size_t numArgumentValues_ = 0;
    std::size_t inputCount_ = 0;
    std::size_t outputCount_ = 0;
    std::size_t firstRecordOutput_ = 0;
    std::vector<double> arguments_;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace qelsim
