// The parent model's own blocks: sources of time (constant, step, ramp, sine, piecewise-linear
// table), gain, sum, and the dq transform of three phase values for looking at measured currents
// the way the plant sees them. They have no state: every output is a function of the time and
// the inputs, so they run in major and minor steps alike and never enter a simulation state.
//
// A kind whose output jumps at instants of its own (a step, a held table) tells the engine the
// next of them (`nextJump`); the solver ends a step exactly there, so that no jump falls inside
// a Runge-Kutta step, whatever the step size. Between two such instants its output is constant.
//
// Every kind is one row of a table (builtinKinds()): its name, its parameters, its inputs, the
// width of its single output "out" and the function that computes it. The scenario reader and the
// engine both read that table; a new kind is one row and one function in builtin_blocks.cpp.
//
// The drive's own kinds (pmsm, inverter, encoder; drive_blocks.h) are rows of the same table with
// named outputs and a device: an object of the kind's own that may hold continuous states (which
// the engine's solver integrates with the plug-ins' ones), sampled states, and jumps.
#pragma once

#include <limits>
#include <memory>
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

// The values a number parameter may take; NaN lies in none.
struct BuiltinRange {
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    bool lowOpen = false;
    bool highOpen = false;
    bool whole = false;   // a whole number

    constexpr bool contains(double value) const {
        if (value != value) return false;
        const bool aboveLow = lowOpen ? value > low : value >= low;
        const bool belowHigh = highOpen ? value < high : value <= high;
        return aboveLow && belowHigh && (!whole || static_cast<double>(static_cast<long long>(value)) == value);
    }
};

struct BuiltinParameter {
    std::string_view name;
    ParameterType type = ParameterType::number;
    bool required = false;
    double fallback = 0.0;                        // an optional number's or choice's value when not given
    bool nonEmpty = false;                        // numbers: at least one
    std::span<const std::string_view> choices{};  // choice: the names, in index order
    std::string_view unit{};                      // for the reference
    BuiltinRange range{};                         // a number's values; checked before a run
    std::string_view meaning{};                   // one line, for the reference
};

// A named output of a kind with several (the drive's kinds).
struct BuiltinOutput {
    std::string_view name;
    int width = 1;
    std::string_view unit{};
    std::string_view meaning{};
};

class BuiltinDevice;
using BuiltinDeviceFactory = std::unique_ptr<BuiltinDevice> (*)(const BuiltinConfig& config);

// How wide the output is.
enum class WidthRule {
    fixed,             // `width` values
    parameterLength,   // as many values as the numbers of parameter `width`
    ofInputs,          // the width of the inputs, which all have it
};

struct BuiltinInput {
    std::string_view name;
    int width = 0;   // 0: any width, the one of the block's other inputs
    std::string_view unit{};
    std::string_view meaning{};
};

// A problem of a block's parameters, with the parameter it concerns ("" for the block as a whole).
struct BuiltinProblem {
    std::string_view parameter;
    std::string message;
    explicit operator bool() const { return !message.empty(); }
};
// What is wrong with parameters that only the kind knows how to judge together, given the model's
// step size (a carrier period of too few steps).
using BuiltinParameterCheck = BuiltinProblem (*)(const BuiltinConfig& config, double stepSize);

// Computes the output at time t from the inputs. `inputs[k]` points at input k's values;
// `output` receives `width` values. `switchTolerance` is how much earlier than its switching time
// a step may already switch, so that a switch placed on the step grid happens on that step
// whatever the rounding of the grid times.
using BuiltinEvaluate = void (*)(const BuiltinConfig& config, double t, double switchTolerance,
                                 const double* const* inputs, int width, double* output);
using BuiltinSpanValue = void (*)(const BuiltinConfig& config, double t, double spanStart, double switchTolerance,
                                  const double* const* inputs, int width, double* output);
using BuiltinNextJump = double (*)(const BuiltinConfig& config, double after);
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
    // Kinds whose output jumps: the value in a solver stage at time t of a span that starts at
    // `spanStart`. No jump lies inside a span, so a kind that jumps gives the value it took at the
    // span's start; a jump at the stage's own time acts only from the span or major step that
    // starts there. Null for a kind that is continuous in time; its stages use `evaluate`.
    BuiltinSpanValue inSpan = nullptr;
    // The first instant after `after` at which the output jumps; +inf when there is none.
    BuiltinNextJump nextJump = nullptr;
    BuiltinCheck check = nullptr;
    BuiltinParameterCheck checkParameters = nullptr;

    // The drive's kinds: several named outputs of fixed widths, and a device that computes them.
    std::span<const BuiltinOutput> outputs{};
    int inputsWithout = -1;                 // this many inputs, not all, while choice `inputsWhenChoice` is 0
    int inputsWhenChoice = -1;
    std::span<const std::string_view> stateNames{};   // continuous states
    bool outputsFromStates = false;        // outputs depend on the states alone (it breaks loops, like a plant)
    bool sampled = false;                  // outputs change only in major steps (held between them)
    BuiltinDeviceFactory makeDevice = nullptr;
    std::string_view summary{};            // one line, for the reference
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
// rad) → "out" (d and q, amplitude-invariant, with the plant's own transform). The drive's kinds
// name their outputs in their rows.
int builtinNumInputs(const BuiltinConfig& config);
std::string builtinInputName(const BuiltinConfig& config, int port);
inline constexpr std::string_view kBuiltinOutputName = "out";
int builtinNumOutputs(const BuiltinConfig& config);
std::string builtinOutputName(const BuiltinConfig& config, int port);

// The output width; 0 for gain and sum, which take the width of their inputs.
int builtinSourceWidth(const BuiltinConfig& config);
// The width an input must have; 0 when it takes any width (gain, sum).
int builtinInputWidth(const BuiltinConfig& config, int port);

// What is wrong with the block's parameters ("" when they are usable), e.g. a table whose times
// do not increase.
std::string builtinConfigProblem(const BuiltinConfig& config);
// A number outside its range, or what the kind's own check finds for a model of that step size;
// empty when the block is usable. Assumes builtinConfigProblem found nothing.
BuiltinProblem builtinParameterProblem(const BuiltinConfig& config, double stepSize);
// A range as a rule: "> 0", ">= 1, whole", "in [1, 1000], whole", "any value".
std::string builtinRangeText(const BuiltinRange& range);

// What a device is given in a call: the time, where the solver's span began, its ports and its
// continuous states. The pointers are the engine's and live as long as the model.
struct DeviceCall {
    double time = 0.0;             // of the major step or the stage
    double spanStart = 0.0;        // the major step, or the jump that began the solver's span
    double switchTolerance = 0.0;  // how much earlier than its time an instant may already count as passed
    bool major = false;            // a major step (sampling, latching) or a solver stage
    // Bit p set: output p is read by a block computed in the solver's stages. In a stage a device
    // may leave the other outputs as they are: they are only looked at in major steps.
    unsigned stageOutputs = ~0u;
    const double* const* inputs = nullptr;
    double* const* outputs = nullptr;
    const double* states = nullptr;
};

// The behaviour of one block of a drive kind. Nothing here allocates after construction.
class BuiltinDevice {
public:
    virtual ~BuiltinDevice() = default;
    // Initial conditions: the continuous states (as many as the kind names) and the device's own
    // sampled states.
    virtual void start(double* states) = 0;
    // The outputs at call.time (all of them; in a major step also what the device samples).
    virtual void outputs(const DeviceCall& call) = 0;
    // Derivatives of the continuous states at the inputs and states of the call.
    virtual void derivatives(const DeviceCall&, double*) const {}
    // The first instant after `after` at which an output jumps, as the device stands now; +inf
    // when none.
    virtual double nextJump(double) const { return std::numeric_limits<double>::infinity(); }
    // Sampled states, saved and restored with the engine's state.
    virtual std::span<double> sampledStates() { return {}; }
};

inline void evaluateBuiltin(const BuiltinConfig& config, double t, double switchTolerance, const double* const* inputs,
                            int width, double* output) {
    config.kind->evaluate(config, t, switchTolerance, inputs, width, output);
}

// The output in a solver stage at time t of a span that starts at `spanStart`: a kind that jumps
// keeps the value of the span's start.
inline void evaluateBuiltinInSpan(const BuiltinConfig& config, double t, double spanStart, double switchTolerance,
                                  const double* const* inputs, int width, double* output) {
    const BuiltinSpanValue inSpan = config.kind->inSpan;
    if (inSpan != nullptr) {
        inSpan(config, t, spanStart, switchTolerance, inputs, width, output);
    } else {
        config.kind->evaluate(config, t, switchTolerance, inputs, width, output);
    }
}

// The first instant after `after` at which the block's output jumps; +inf for a kind that does
// not jump.
double builtinNextJump(const BuiltinConfig& config, double after);

}  // namespace qelengine
