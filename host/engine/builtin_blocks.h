// The parent model's own blocks: sources of time (constant, step, ramp, sine, piecewise-linear
// table), gain, sum, and the dq transform of three phase values for looking at measured currents
// the way the plant sees them. They have no state: every output is a function of the time and
// the inputs, so they run in major and minor steps alike and never enter a simulation state.
//
// Every kind is one row of a table (builtinKinds()): its name, its parameters, its inputs, the
// width of its single output "out" and the function that computes it. The scenario reader and the
// engine both read that table; a new kind is one row and one function in builtin_blocks.cpp.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelengine {

struct BuiltinConfig;

enum class ParameterType {
    number,    // one number
    numbers,   // a list of numbers
    text,
    choice,    // one of a few names, held as its index in `choices`
};

struct BuiltinParameter {
    std::string_view name;
    ParameterType type = ParameterType::number;
    bool required = false;
    double fallback = 0.0;                        // an optional number's or choice's value when not given
    bool nonEmpty = false;                        // numbers: at least one
    std::span<const std::string_view> choices{};  // choice: the names, in index order
};

// How wide the output is.
enum class WidthRule {
    fixed,             // `width` values
    parameterLength,   // as many values as the numbers of parameter `width`
    ofInputs,          // the width of the inputs, which all have it
};

struct BuiltinInput {
    std::string_view name;
    int width = 0;   // 0: any width, the one of the block's other inputs
};

// Computes the output at time t from the inputs. `inputs[k]` points at input k's values;
// `output` receives `width` values. `switchTolerance` is how much earlier than its switching time
// a step may already switch, so that a switch placed on the step grid happens on that step
// whatever the rounding of the grid times.
using BuiltinEvaluate = void (*)(const BuiltinConfig& config, double t, double switchTolerance,
                                 const double* const* inputs, int width, double* output);
// What is wrong with a configuration beyond its parameters' types ("" when it is usable).
using BuiltinCheck = std::string (*)(const BuiltinConfig& config);

struct BuiltinKindInfo {
    std::string_view name;
    std::span<const BuiltinParameter> parameters{};
    std::span<const BuiltinInput> inputs{};   // fixed inputs ...
    int inputPerSignOf = -1;                // ... or one input "in1" .. "inN" per character of this text parameter
    WidthRule widthRule = WidthRule::fixed;
    int width = 1;
    // The output never changes during a run, so the solver's stages need not compute it again.
    bool constantOutput = false;
    BuiltinEvaluate evaluate = nullptr;
    // Kinds whose output jumps: the value just before t (its left limit), for the solver's
    // stages, so that a jump at a stage time acts only from the major step at that time on.
    // Null for a kind that is continuous in time; its stages use `evaluate`.
    BuiltinEvaluate leftLimit = nullptr;
    BuiltinCheck check = nullptr;
};

std::span<const BuiltinKindInfo> builtinKinds();
// The row of that name; null when there is none.
const BuiltinKindInfo* findBuiltinKind(std::string_view name);

// A parameter's value: `numbers` for number (one value), numbers and choice (the index), `text`
// for text.
struct BuiltinValue {
    std::vector<double> numbers;
    std::string text;
};

struct BuiltinConfig {
    const BuiltinKindInfo* kind = nullptr;
    std::vector<BuiltinValue> values;   // one per parameter of the kind, in its order

    // A value by parameter name; std::out_of_range for a name the kind does not have. For
    // building and inspecting configurations, not for the run path.
    BuiltinValue& operator[](std::string_view name);
    const BuiltinValue& operator[](std::string_view name) const;
    double number(std::string_view name) const { return (*this)[name].numbers.at(0); }
    // The value of parameter k, by position (for the kinds' own functions).
    double numberAt(size_t k) const { return values[k].numbers[0]; }
};

// A configuration of that kind with every parameter at its default (std::out_of_range for an
// unknown name); required parameters are left empty.
BuiltinConfig makeBuiltin(std::string_view kindName);
BuiltinConfig makeBuiltin(const BuiltinKindInfo& kind);

inline std::string_view builtinKindName(const BuiltinConfig& config) { return config.kind->name; }

// Port counts and names: sources have one output "out" and no input; gain has "in" → "out"; sum
// has "in1" .. "inN" → "out"; dq has "abc" (three phase values) and "angle" (electrical angle,
// rad) → "out" (d and q, amplitude-invariant, with the plant's own transform).
int builtinNumInputs(const BuiltinConfig& config);
std::string builtinInputName(const BuiltinConfig& config, int port);
inline constexpr std::string_view kBuiltinOutputName = "out";

// The output width; 0 for gain and sum, which take the width of their inputs.
int builtinSourceWidth(const BuiltinConfig& config);
// The width an input must have; 0 when it takes any width (gain, sum).
int builtinInputWidth(const BuiltinConfig& config, int port);

// What is wrong with the block's parameters ("" when they are usable), e.g. a table whose times
// do not increase.
std::string builtinConfigProblem(const BuiltinConfig& config);

inline void evaluateBuiltin(const BuiltinConfig& config, double t, double switchTolerance, const double* const* inputs,
                            int width, double* output) {
    config.kind->evaluate(config, t, switchTolerance, inputs, width, output);
}

// The output in a solver stage at time t: a jump at t (within the switch tolerance) has not
// happened yet there.
inline void evaluateBuiltinLeftLimit(const BuiltinConfig& config, double t, double switchTolerance,
                                     const double* const* inputs, int width, double* output) {
    const BuiltinEvaluate leftLimit = config.kind->leftLimit;
    (leftLimit != nullptr ? leftLimit : config.kind->evaluate)(config, t, switchTolerance, inputs, width, output);
}

}  // namespace qelengine
