// What a block is, written once per model next to its records: ports, arguments, continuous states
// and record fields, with the units, meanings, valid ranges and defaults a user needs. The frame
// registers from it, qelsim shows it and reads records by it, the parameter reference is generated
// from it and the tests loop over it. Header-only constant data: reading a description links
// nothing of the model.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string_view>

namespace qeldesc {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The values an argument is meant to take. The models compute with any value; outside the range
// the result is meaningless (a division by zero, an unstable filter). An open bound excludes its
// value; an infinite bound is no bound.
struct Range {
    double low = -kInfinity;
    double high = kInfinity;
    bool lowOpen = false;
    bool highOpen = false;

    constexpr bool unbounded() const { return low == -kInfinity && high == kInfinity; }
    // NaN lies in no range, not even the unbounded one.
    constexpr bool contains(double value) const {
        if (value != value) return false;
        const bool aboveLow = lowOpen ? value > low : value >= low;
        const bool belowHigh = highOpen ? value < high : value <= high;
        return aboveLow && belowHigh;
    }
};

inline constexpr Range kAnyValue{};
inline constexpr Range kPositive{0.0, kInfinity, true, false};
inline constexpr Range kNonNegative{0.0, kInfinity, false, false};
constexpr Range closedRange(double low, double high) { return Range{low, high, false, false}; }
constexpr Range halfOpenRange(double low, double high) { return Range{low, high, true, false}; }

struct PortDescription {
    std::string_view name;
    int width;                  // number of doubles
    double sampleTime;          // registered period (offset 0); 0 for a continuous port
    std::string_view unit;
    std::string_view meaning;   // one line
};

struct ArgumentDescription {
    std::string_view name;
    int width = 1;
    std::string_view unit;
    std::string_view meaning;                // one line
    Range range;
    double defaultValue = 0.0;               // for width 1
    std::span<const double> defaultValues = {};   // for a wider argument: width values
    bool readByOutputs = false;              // passed to modelOutputs (else to modelParameterSetup only)

    constexpr double defaultAt(size_t k) const { return width == 1 ? defaultValue : defaultValues[k]; }
};

// A field of rtb or rtdw as it lies in the real record: built with QEL_RECORD_FIELD, so the
// offset and size are the compiler's, never recomputed.
struct FieldDescription {
    std::string_view name;
    size_t offset;
    size_t bytes;   // 8 for a double, 1 for a boolean

    constexpr bool isBoolean() const { return bytes == 1; }
};

#define QEL_RECORD_FIELD(Record, member) \
    ::qeldesc::FieldDescription { #member, offsetof(Record, member), sizeof(Record::member) }

struct BlockDescription {
    std::string_view modelName;                    // "Qel_Lib_wexa_current_controller_sub"
    std::string_view summary;                      // one line
    std::span<const std::string_view> behaviour;   // what the model computes and what a user should know
    std::span<const PortDescription> inputs;
    std::span<const PortDescription> outputs;
    std::span<const ArgumentDescription> arguments;   // in the order the host delivers them
    std::span<const std::string_view> stateNames;     // continuous states in order (plants), else empty
    std::span<const FieldDescription> rtbFields;      // record order
    std::span<const FieldDescription> rtdwFields;     // record order
    size_t rtbBytes;                                  // sizeof the real records
    size_t rtdwBytes;
};

// The fields cover the record exactly, in declaration order: each starts where the previous one
// ended (doubles first, then one-byte booleans, so there is no padding between them) and only the
// tail padding to the record's alignment remains.
constexpr bool fieldsCoverRecord(std::span<const FieldDescription> fields, size_t recordBytes) {
    size_t end = 0;
    for (const FieldDescription& field : fields) {
        if (field.offset != end || (field.bytes != 1 && field.bytes != sizeof(double))) return false;
        end += field.bytes;
    }
    return recordBytes >= end && recordBytes - end < alignof(double);
}

constexpr bool wellFormedArgument(const ArgumentDescription& argument) {
    if (argument.name.empty() || argument.unit.empty() || argument.meaning.empty() || argument.width < 1) return false;
    if (argument.width > 1 && argument.defaultValues.size() != static_cast<size_t>(argument.width)) return false;
    for (size_t k = 0; k < static_cast<size_t>(argument.width); ++k)
        if (!argument.range.contains(argument.defaultAt(k))) return false;
    return true;
}

constexpr bool wellFormedPorts(std::span<const PortDescription> ports) {
    for (const PortDescription& port : ports)
        if (port.name.empty() || port.unit.empty() || port.meaning.empty() || port.width < 1) return false;
    return true;
}

// Checked at compile time next to each description.
constexpr bool wellFormedDescription(const BlockDescription& block) {
    if (block.modelName.empty() || block.summary.empty() || block.behaviour.empty()) return false;
    if (!wellFormedPorts(block.inputs) || !wellFormedPorts(block.outputs)) return false;
    for (const ArgumentDescription& argument : block.arguments)
        if (!wellFormedArgument(argument)) return false;
    for (size_t i = 0; i < block.arguments.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (block.arguments[i].name == block.arguments[j].name) return false;
    return fieldsCoverRecord(block.rtbFields, block.rtbBytes) && fieldsCoverRecord(block.rtdwFields, block.rtdwBytes);
}

}  // namespace qeldesc
