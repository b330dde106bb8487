#include "app/tools/block_trace.h"

#include <cstring>
#include <string>

#include "app/common/error.h"
#include "hostapi/host_interface.h"

namespace qelsim {
namespace {

constexpr double kTickPeriod = 1e-4;

}  // namespace

BlockTrace::BlockTrace(const BlockInfo& info, const std::filesystem::path& pluginDir) : session_(info, pluginDir) {
    qelhost::Block& block = session_.block();
    numStates_ = block.numContStates();
    numArgumentValues_ = static_cast<std::size_t>(totalWidth(info.arguments));
    const auto states = static_cast<std::size_t>(numStates_);
    inputCount_ = static_cast<std::size_t>(totalWidth(info.inputs)) + numArgumentValues_ + states;
    firstRecordOutput_ = static_cast<std::size_t>(totalWidth(info.outputs)) + states;
    outputCount_ = firstRecordOutput_ + info.rtbFields.size() + info.rtdwFields.size();
    arguments_.resize(numArgumentValues_);

    if (!block.setupRuntimeResources()) session_.failCall("setting up the run-time resources");
    if (!block.systemInitialize()) session_.failCall("system-initialize");
    session_.model().setMajorTimeStep(true);
    session_.model().setAllSampleHits(true);
}

BlockTrace::~BlockTrace() {
    if (!finished_) session_.block().terminate();
}

bool BlockTrace::isBooleanOutput(std::size_t index) const {
    if (index < firstRecordOutput_) return false;
    const std::size_t field = index - firstRecordOutput_;
    const BlockInfo& block = info();
    if (field < block.rtbFields.size()) return block.rtbFields[field].isBoolean();
    return block.rtdwFields[field - block.rtbFields.size()].isBoolean();
}

void BlockTrace::step(std::size_t k, std::span<const double> in, std::span<double> out) {
    const BlockInfo& block = info();
    qelhost::Block& host = session_.block();
    const std::string where = "row k=" + std::to_string(k) + ": ";
    session_.model().setTime(static_cast<double>(k) * kTickPeriod);

    std::size_t next = 0;
    for (std::size_t p = 0; p < block.inputs.size(); ++p) {
        const auto width = static_cast<std::size_t>(block.inputs[p].width);
        std::memcpy(host.inputBuffer(static_cast<int>(p)), in.data() + next, width * sizeof(double));
        next += width;
    }
    // Compared bit for bit, so that a NaN argument held from step to step is no change.
    const bool argumentsChanged =
        !started_ || std::memcmp(arguments_.data(), in.data() + next, numArgumentValues_ * sizeof(double)) != 0;
    started_ = true;
    if (argumentsChanged) {
        std::memcpy(arguments_.data(), in.data() + next, numArgumentValues_ * sizeof(double));
        session_.setArguments(arguments_);
        if (!host.outputs(kParameterTid)) session_.failCall(where + "outputs with task id " + std::to_string(kParameterTid));
    }
    next += numArgumentValues_;
    if (numStates_ > 0) {
        std::memcpy(host.contStates().data(), in.data() + next, static_cast<std::size_t>(numStates_) * sizeof(double));
    }

    if (!host.outputs(0)) session_.failCall(where + "outputs with task id 0");
    std::size_t value = 0;
    for (std::size_t p = 0; p < block.outputs.size(); ++p) {
        const double* values = host.output(static_cast<int>(p));
        for (int i = 0; i < block.outputs[p].width; ++i) out[value++] = values[i];
    }
    if (numStates_ > 0) {
        if (!host.derivatives()) session_.failCall(where + "derivatives");
        for (const double derivative : host.stateDerivatives()) out[value++] = derivative;
    }
    if (!host.update(0)) session_.failCall(where + "update with task id 0");

    const RecordSnapshot records = session_.snapshot();
    for (std::size_t f = 0; f < block.rtbFields.size(); ++f) {
        const std::size_t offset = block.rtbFields[f].offset;
        out[value++] = block.rtbFields[f].isBoolean() ? static_cast<double>(records.rtb[offset])
                                                    : readDoubleField(records.rtb, offset);
    }
    for (std::size_t m = 0; m < block.rtdwFields.size(); ++m) {
        out[value++] = block.rtdwFields[m].isBoolean() ? static_cast<double>(records.rtdw[m][0])
                                                     : readDoubleField(records.rtdw[m], 0);
    }
}

void BlockTrace::finish() {
    finished_ = true;
    if (!session_.block().terminate()) session_.failCall("terminate");
}

}  // namespace qelsim
