/*
 * Holds the fixed table of built-in block kinds, where each row names its parameters, inputs,
 * output width rule and the functions that evaluate, hold through a span, find the next jump or
 * check a configuration. makeBuiltin turns a row into a configuration with one value per
 * parameter, and the builtin* queries read counts, names and widths from the row and that
 * configuration. The evaluate functions index parameter values by position with no checks, so a
 * configuration has to pass builtinConfigProblem (and builtinParameterProblem) before it is run.
 * Jump times and span values let a caller treat step and held-table outputs as constant between
 * jumps.
 */
#include "host/engine/builtin_blocks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "host/engine/drive_blocks.h"
#include "host/engine/model.h"

// The one include of the models' side in host/: the dq block must compute bit for bit what the
// dq motor and controllers compute, and this header is plain arithmetic with no other include.
#include "drivemath/drive_maths.h"

namespace qelengine {
namespace {

using P = ParameterType;

// Used only by the sine, with the frequency in Hz turned into radians per second.
constexpr double kTwoPi = 6.283185307179586;
// Infinity marks that there is no further jump, so any finite time compares as earlier.
constexpr double kNoJump = std::numeric_limits<double>::infinity();

// ---- constant: its value, one number per output element.
constexpr BuiltinParameter kConstantParameters[] = {
    {.name = "value", .type = P::numbers, .required = true, .nonEmpty = true, .unit = "any",
     .meaning = "one number per output element"}};

// Copies value element by element, so width must not exceed the value's length; the
// parameterLength rule with width index 0 makes the source width equal that length.
void constantOutput(const BuiltinConfig& config, double, double, const double* const*, int width, double* output) {
    const std::vector<double>& value = config.values[0].numbers;
    for (int i = 0; i < width; ++i) output[i] = value[static_cast<size_t>(i)];
}

// ---- step: `final` from `time` on, `initial` before.
constexpr BuiltinParameter kStepParameters[] = {
    {.name = "time", .required = true, .unit = "s", .meaning = "when the output jumps"},
    {.name = "initial", .unit = "any", .meaning = "the value before the time"},
    {.name = "final", .required = true, .unit = "any", .meaning = "the value from the time on"}};

// Indices follow kStepParameters: 0 time, 1 initial, 2 final. The output switches up to
// switchTolerance early: with time 1 and tolerance 1e-9, t = 0.9999999995 already gives final.
void stepOutput(const BuiltinConfig& config, double t, double switchTolerance, const double* const*, int, double* output) {
    output[0] = t >= config.numberAt(0) - switchTolerance ? config.numberAt(2) : config.numberAt(1);
}

// Evaluated at the span's start, so the output holds through the whole span, and the jump is left
// to stepNextJump.
void stepInSpan(const BuiltinConfig& config, double, double spanStart, double switchTolerance, const double* const* inputs,
                int width, double* output) {
    stepOutput(config, spanStart, switchTolerance, inputs, width, output);
}

// Only a time strictly after `after` counts: with time 2 and after 2, there is no jump left.
double stepNextJump(const BuiltinConfig& config, double after) {
    const double time = config.numberAt(0);
    return time > after ? time : kNoJump;
}

// ---- ramp: `initial` until `start`, then rising by `slope` units per second.
constexpr BuiltinParameter kRampParameters[] = {
    {.name = "start", .unit = "s", .meaning = "when the rise starts"},
    {.name = "slope", .required = true, .unit = "1/s", .meaning = "rise per second, in the output's unit"},
    {.name = "initial", .unit = "any", .meaning = "the value until the start"}};

// Indices follow kRampParameters: 0 start, 1 slope, 2 initial. There is no switch tolerance, and
// the output is continuous at the start anyway.
void rampOutput(const BuiltinConfig& config, double t, double, const double* const*, int, double* output) {
    const double start = config.numberAt(0);
    const double initial = config.numberAt(2);
    output[0] = t >= start ? initial + config.numberAt(1) * (t - start) : initial;
}

// ---- sine: bias + amplitude * sin(2 pi frequency t + phase), frequency in Hz, phase in rad.
constexpr BuiltinParameter kSineParameters[] = {{.name = "amplitude", .required = true, .unit = "any", .meaning = "peak"},
                                                {.name = "frequency", .required = true, .unit = "Hz"},
                                                {.name = "phase", .unit = "rad", .meaning = "at t = 0"},
                                                {.name = "bias", .unit = "any", .meaning = "added"}};

// Indices follow kSineParameters: 0 amplitude, 1 frequency, 2 phase, 3 bias.
void sineOutput(const BuiltinConfig& config, double t, double, const double* const*, int, double* output) {
    output[0] = config.numberAt(3) + config.numberAt(0) * std::sin(kTwoPi * config.numberAt(1) * t + config.numberAt(2));
}

// ---- table: values at strictly increasing times (s), interpolated linearly or held up to the
// next point; the first value before the first point, the last after the last.
constexpr std::array<std::string_view, 2> kInterpolations = {"linear", "hold"};
// The interpolation is stored as a choice index, 0 for linear and 1 for hold, which is why the
// functions below test numberAt(2) != 0.
constexpr BuiltinParameter kTableParameters[] = {
    {.name = "times", .type = P::numbers, .required = true, .unit = "s", .meaning = "strictly increasing"},
    {.name = "values", .type = P::numbers, .required = true, .unit = "any", .meaning = "one per time"},
    {.name = "interpolation", .type = P::choice, .choices = kInterpolations, .unit = "-",
     .meaning = "\"linear\" between the points, or \"hold\" each value up to the next point"}};

// A held table switches at a point up to the switch tolerance early, like a step: a point on the
// step grid acts from that step on whatever the rounding of the grid times.
void tableOutput(const BuiltinConfig& config, double time, double switchTolerance, const double* const*, int, double* output) {
    // Relies on tableProblem: non-empty, equal lengths, strictly increasing and finite times.
    const std::vector<double>& times = config.values[0].numbers;
    const std::vector<double>& values = config.values[1].numbers;
    const bool hold = config.numberAt(2) != 0.0;
    const double t = hold ? time + switchTolerance : time;
    // A t at the first point, or a NaN t, fails this test and gives the first value.
    if (!(t > times.front())) {
        output[0] = values.front();
        return;
    }
    if (t >= times.back()) {
        output[0] = values.back();
        return;
    }
    // First breakpoint after t: t lies in [times[i - 1], times[i]).
    const size_t i = static_cast<size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
    // Worked example: with times {0, 1, 2} and values {10, 20, 30}, t = 1.5 gives i = 2, so the
    // linear result is 20 + 10 × 0.5 = 25 and the held result is 20.
    const double t0 = times[i - 1];
    const double v0 = values[i - 1];
    output[0] = hold ? v0 : v0 + (values[i] - v0) * ((t - t0) / (times[i] - t0));
}

// A held table jumps at its points and keeps its value through a span; a linear table is
// continuous.
void tableInSpan(const BuiltinConfig& config, double t, double spanStart, double switchTolerance,
                 const double* const* inputs, int width, double* output) {
    // A linear table is evaluated at t itself, a held one at the span start, matching stepInSpan.
    const bool hold = config.numberAt(2) != 0.0;
    tableOutput(config, hold ? spanStart : t, switchTolerance, inputs, width, output);
}

// The first point after `after` past the first one (the value before the first point is the
// first value, so no jump happens there).
double tableNextJump(const BuiltinConfig& config, double after) {
    // A linear table never jumps.
    if (config.numberAt(2) == 0.0) return kNoJump;
    const std::vector<double>& times = config.values[0].numbers;
    // The search starts at the second point; it needs at least one point, which tableProblem
    // ensures. With times {0, 1, 2}: after -1 or 0.5 gives 1, after 1 gives 2, after 2 gives no
    // jump.
    const auto next = std::upper_bound(times.begin() + 1, times.end(), after);
    return next != times.end() ? *next : kNoJump;
}

// Answers the first problem found, or an empty text when there is none. NaN times fail the
// increase test, since the comparison is false, before the finiteness loop is reached.
std::string tableProblem(const BuiltinConfig& config) {
    const std::vector<double>& times = config.values[0].numbers;
    const std::vector<double>& values = config.values[1].numbers;
    if (times.empty()) return "the table has no point";
    if (times.size() != values.size()) {
        return "the table has " + std::to_string(times.size()) + " times but " + std::to_string(values.size()) + " values";
    }
    for (size_t i = 1; i < times.size(); ++i) {
        if (!(times[i] > times[i - 1])) return "the times do not increase at point " + std::to_string(i);
    }
    for (size_t i = 0; i < times.size(); ++i) {
        if (!std::isfinite(times[i])) return "time " + std::to_string(i) + " is not finite";
    }
    return "";
}

// ---- gain: every element of the input times `gain`.
constexpr BuiltinParameter kGainParameters[] = {{.name = "gain", .required = true, .fallback = 1.0, .unit = "any"}};
constexpr BuiltinInput kGainInputs[] = {{.name = "in", .unit = "any"}};

// Reads only input 0; width comes from the inputs under WidthRule::ofInputs.
void gainOutput(const BuiltinConfig& config, double, double, const double* const* inputs, int width, double* output) {
    const double gain = config.numberAt(0);
    for (int i = 0; i < width; ++i) output[i] = gain * inputs[0][i];
}

// ---- sum: the inputs added or subtracted element by element, one sign ('+' or '-') per input.
constexpr BuiltinParameter kSumParameters[] = {
    {.name = "signs", .type = P::text, .required = true, .unit = "-", .meaning = "one '+' or '-' per input, e.g. \"+-\""}};

// Input k goes with sign k. Any character that is not '+' subtracts, so sumProblem has to reject
// others. With "+-" and inputs 5 and 2, the output is 3.
void sumOutput(const BuiltinConfig& config, double, double, const double* const* inputs, int width, double* output) {
    const std::string& signs = config.values[0].text;
    for (int i = 0; i < width; ++i) {
        double total = 0.0;
        for (size_t k = 0; k < signs.size(); ++k) total = signs[k] == '+' ? total + inputs[k][i] : total - inputs[k][i];
        output[i] = total;
    }
}

std::string sumProblem(const BuiltinConfig& config) {
    const std::string& signs = config.values[0].text;
    if (signs.empty()) return "the sum has no input";
    if (signs.find_first_not_of("+-") != std::string::npos) return "signs may hold only '+' and '-'";
    return "";
}

// ---- dq: three phase values at an electrical angle seen as d and q.
constexpr BuiltinInput kDqInputs[] = {{.name = "abc", .width = 3, .unit = "any", .meaning = "three phase values"},
                                      {.name = "angle", .width = 1, .unit = "rad", .meaning = "electrical angle"}};

// Takes the angle's sine and cosine here and passes inputs[0] as the three phase values, so the
// result matches qelmath::clarkePark as the models call it.
void dqOutput(const BuiltinConfig&, double, double, const double* const* inputs, int, double* output) {
    const double angle = inputs[1][0];
    const qelmath::Dq dq = qelmath::clarkePark(inputs[0], std::sin(angle), std::cos(angle));
    output[0] = dq.d;
    output[1] = dq.q;
}

// ---- quantizer: every element rounded to a whole number of steps, halves away from zero.
constexpr BuiltinParameter kQuantizerParameters[] = {
    {.name = "step", .required = true, .unit = "as the input", .range = {.low = 0.0, .lowOpen = true},
     .meaning = "quantisation step"}};
constexpr BuiltinInput kQuantizerInputs[] = {{.name = "in", .unit = "any"}};

void quantizerOutput(const BuiltinConfig& config, double, double, const double* const* inputs, int width, double* output) {
    const double step = config.numberAt(0);
    for (int i = 0; i < width; ++i) output[i] = std::round(inputs[0][i] / step) * step;
}

// One row per kind.
constexpr BuiltinKindInfo kKinds[] = {
    {.name = "constant", .parameters = kConstantParameters, .widthRule = WidthRule::parameterLength, .width = 0,
     .constantOutput = true, .evaluate = constantOutput, .summary = "its value, as wide as the value"},
    {.name = "step", .parameters = kStepParameters, .evaluate = stepOutput, .inSpan = stepInSpan,
     .nextJump = stepNextJump, .summary = "initial before its time, final from its time on"},
    {.name = "ramp", .parameters = kRampParameters, .evaluate = rampOutput,
     .summary = "initial, then initial + slope (t - start) from the start on"},
    {.name = "sine", .parameters = kSineParameters, .evaluate = sineOutput,
     .summary = "bias + amplitude sin(2 pi frequency t + phase)"},
    {.name = "table", .parameters = kTableParameters, .evaluate = tableOutput, .inSpan = tableInSpan,
     .nextJump = tableNextJump, .check = tableProblem,
     .summary = "values at times, interpolated or held; the first and last values hold outside"},
    {.name = "gain", .parameters = kGainParameters, .inputs = kGainInputs, .widthRule = WidthRule::ofInputs,
     .evaluate = gainOutput, .summary = "gain times input in, element by element"},
    {.name = "sum", .parameters = kSumParameters, .inputPerSignOf = 0, .widthRule = WidthRule::ofInputs,
     .evaluate = sumOutput, .check = sumProblem, .summary = "the inputs in1, in2, ... added or subtracted in order"},
    {.name = "dq", .inputs = kDqInputs, .width = 2, .evaluate = dqOutput,
     .summary = "[d, q] of the three phase values abc at the electrical angle (rad), the dq motor's own transform"},
    {.name = "quantizer", .parameters = kQuantizerParameters, .inputs = kQuantizerInputs, .widthRule = WidthRule::ofInputs,
     .evaluate = quantizerOutput, .summary = "each element of input in rounded to a whole number of steps (halves away from zero)"},
    {.name = "pmsm", .parameters = drive::kPmsmParameters, .inputs = drive::kPmsmInputs,
     .outputs = drive::kPmsmOutputs, .stateNames = drive::kPmsmStates, .outputsFromStates = true,
     .makeDevice = drive::makePmsm,
     .summary = "permanent-magnet synchronous machine in the dq frame, amplitude-invariant, with a power account"},
    {.name = "inverter", .parameters = drive::kInverterParameters, .inputs = drive::kInverterInputs,
     .checkParameters = drive::inverterProblem, .outputs = drive::kInverterOutputs, .inputsWithout = 2,
     .inputsWhenChoice = 2, .makeDevice = drive::makeInverter,
     .summary = "three-phase two-level inverter: averaged, or switched by a symmetric triangular carrier"},
    {.name = "encoder", .parameters = drive::kEncoderParameters, .inputs = drive::kEncoderInputs,
     .checkParameters = drive::encoderProblem, .outputs = drive::kEncoderOutputs, .sampled = true,
     .makeDevice = drive::makeEncoder,
     .summary = "incremental encoder: counted angle and speed from angle differences, sampled"},
};

// Throws std::out_of_range naming the kind and the parameter when no parameter has this name.
size_t parameterIndex(const BuiltinKindInfo& kind, std::string_view name) {
    for (size_t k = 0; k < kind.parameters.size(); ++k) {
        if (kind.parameters[k].name == name) return k;
    }
    throw std::out_of_range("a " + std::string(kind.name) + " block has no parameter '" + std::string(name) + "'");
}

}  // namespace

// A view of the static table; its rows, and the pointers findBuiltinKind returns, last for the
// whole program.
std::span<const BuiltinKindInfo> builtinKinds() { return kKinds; }

// Kinds without a nextJump function, such as ramp and sine, report no jump.
double builtinNextJump(const BuiltinConfig& config, double after) {
    const BuiltinNextJump nextJump = config.kind->nextJump;
    return nextJump != nullptr ? nextJump(config, after) : kNoJump;
}

// Null for an unknown name; the text version of makeBuiltin turns that into an exception.
const BuiltinKindInfo* findBuiltinKind(std::string_view name) {
    for (const BuiltinKindInfo& kind : kKinds) {
        if (kind.name == name) return &kind;
    }
    return nullptr;
}

// Throws for a name the kind lacks, or when values is shorter than the parameter list.
BuiltinValue& BuiltinConfig::operator[](std::string_view name) { return values.at(parameterIndex(*kind, name)); }

const BuiltinValue& BuiltinConfig::operator[](std::string_view name) const {
    return values.at(parameterIndex(*kind, name));
}

// One value per parameter, in row order. Number and choice parameters start with their fallback as
// the single number; numbers and text parameters start empty.
BuiltinConfig makeBuiltin(const BuiltinKindInfo& kind) {
    BuiltinConfig config;
    config.kind = &kind;
    for (const BuiltinParameter& parameter : kind.parameters) {
        BuiltinValue& value = config.values.emplace_back();
        if (parameter.type == ParameterType::number || parameter.type == ParameterType::choice) {
            value.numbers.push_back(parameter.fallback);
        }
    }
    return config;
}

BuiltinConfig makeBuiltin(std::string_view kindName) {
    const BuiltinKindInfo* kind = findBuiltinKind(kindName);
    if (kind == nullptr) throw std::out_of_range("no built-in block kind '" + std::string(kindName) + "'");
    return makeBuiltin(*kind);
}

// Sum takes one input per sign character, so "+-+" gives 3. A kind with inputsWhenChoice takes
// inputsWithout inputs when that choice is index 0. Otherwise the count of declared inputs is
// used.
int builtinNumInputs(const BuiltinConfig& config) {
    const BuiltinKindInfo& kind = *config.kind;
    if (kind.inputPerSignOf >= 0) return static_cast<int>(config.values[static_cast<size_t>(kind.inputPerSignOf)].text.size());
    if (kind.inputsWhenChoice >= 0 && config.numberAt(static_cast<size_t>(kind.inputsWhenChoice)) == 0.0) return kind.inputsWithout;
    return static_cast<int>(kind.inputs.size());
}

// A kind without named outputs has one output.
int builtinNumOutputs(const BuiltinConfig& config) {
    const BuiltinKindInfo& kind = *config.kind;
    return kind.outputs.empty() ? 1 : static_cast<int>(kind.outputs.size());
}

// Falls back to kBuiltinOutputName for single-output kinds and for ports out of range.
std::string builtinOutputName(const BuiltinConfig& config, int port) {
    const BuiltinKindInfo& kind = *config.kind;
    if (kind.outputs.empty() || port < 0 || static_cast<size_t>(port) >= kind.outputs.size()) return std::string(kBuiltinOutputName);
    return std::string(kind.outputs[static_cast<size_t>(port)].name);
}

// Sum inputs, and ports past the declared ones, are named in1, in2, ... counting from 1.
std::string builtinInputName(const BuiltinConfig& config, int port) {
    const BuiltinKindInfo& kind = *config.kind;
    if (kind.inputPerSignOf < 0 && static_cast<size_t>(port) < kind.inputs.size()) {
        return std::string(kind.inputs[static_cast<size_t>(port)].name);
    }
    return "in" + std::to_string(port + 1);
}

// Device kinds with named outputs use the first output's width. For parameterLength, kind.width is
// the index of the parameter whose length is the width, so a constant of 3 numbers is 3 wide. For
// ofInputs, 0 is returned.
int builtinSourceWidth(const BuiltinConfig& config) {
    const BuiltinKindInfo& kind = *config.kind;
    if (!kind.outputs.empty()) return kind.outputs[0].width;
    switch (kind.widthRule) {
        case WidthRule::fixed: return kind.width;
        case WidthRule::parameterLength: return static_cast<int>(config.values[static_cast<size_t>(kind.width)].numbers.size());
        case WidthRule::ofInputs: return 0;
    }
    return 0;
}

// 0 for sum inputs and for ports past the declared ones.
int builtinInputWidth(const BuiltinConfig& config, int port) {
    const BuiltinKindInfo& kind = *config.kind;
    if (kind.inputPerSignOf >= 0 || static_cast<size_t>(port) >= kind.inputs.size()) return 0;
    return kind.inputs[static_cast<size_t>(port)].width;
}

// The generic checks run first and the kind's own check only after they pass, so tableProblem and
// sumProblem can index their values safely.
std::string builtinConfigProblem(const BuiltinConfig& config) {
    if (config.kind == nullptr) return "the block has no kind";
    const BuiltinKindInfo& kind = *config.kind;
    if (config.values.size() != kind.parameters.size()) {
        return "the block has " + std::to_string(config.values.size()) + " parameter values, a " + std::string(kind.name) +
               " block takes " + std::to_string(kind.parameters.size());
    }
    for (size_t k = 0; k < kind.parameters.size(); ++k) {
        const BuiltinParameter& parameter = kind.parameters[k];
        const std::vector<double>& numbers = config.values[k].numbers;
        const std::string name(parameter.name);
        switch (parameter.type) {
            case ParameterType::number:
                if (numbers.size() != 1) return "the " + name + " is not one number";
                break;
            case ParameterType::numbers:
                if (parameter.nonEmpty && numbers.empty()) return "the " + name + " has no element";
                break;
            case ParameterType::choice: {
                const double index = numbers.size() == 1 ? numbers[0] : -1.0;
                // A choice has to be one whole number within the choices: with 2 choices, 1 passes
                // while 1.5 and 2 fail. NaN fails because both comparisons are false.
                if (!(index >= 0.0 && index < static_cast<double>(parameter.choices.size())) || index != std::floor(index)) {
                    return "the " + name + " is none of its choices";
                }
                break;
            }
            case ParameterType::text: break;
        }
    }
    return kind.check != nullptr ? kind.check(config) : "";
}

// An infinite bound counts as absent: low 0 open with high infinite gives "> " followed by
// describeNumber(0), and no bounds at all give "any value".
std::string builtinRangeText(const BuiltinRange& range) {
    const bool low = std::isfinite(range.low);
    const bool high = std::isfinite(range.high);
    std::string text;
    if (low && high) {
        text = std::string("in ") + (range.lowOpen ? "(" : "[") + describeNumber(range.low) + ", " + describeNumber(range.high) +
               (range.highOpen ? ")" : "]");
    } else if (low) {
        text = (range.lowOpen ? "> " : ">= ") + describeNumber(range.low);
    } else if (high) {
        text = (range.highOpen ? "< " : "<= ") + describeNumber(range.high);
    } else {
        text = "any value";
    }
    return range.whole ? text + ", whole" : text;
}

// Checks only number parameters holding exactly one value and returns the first problem. Then the
// kind's own parameter check runs with the step size. For example, a quantizer step of 0 fails the
// open range and is reported with the range text and the value.
BuiltinProblem builtinParameterProblem(const BuiltinConfig& config, double stepSize) {
    const BuiltinKindInfo& kind = *config.kind;
    for (size_t k = 0; k < kind.parameters.size(); ++k) {
        const BuiltinParameter& parameter = kind.parameters[k];
        if (parameter.type != ParameterType::number || config.values[k].numbers.size() != 1) continue;
        const double value = config.values[k].numbers[0];
        // A source may be given a value that is not finite on purpose; a ranged parameter never.
        const BuiltinRange& range = parameter.range;
        // Unbounded, non-whole ranges are skipped before the finiteness test, so such a parameter
        // may hold infinity or NaN.
        if (std::isinf(range.low) && std::isinf(range.high) && !range.whole) continue;
        if (!std::isfinite(value)) return {parameter.name, describeNumber(value) + " is not a finite number"};
        if (!range.contains(value)) {
            return {parameter.name, "must be " + builtinRangeText(range) + ", got " + describeNumber(value)};
        }
    }
    return kind.checkParameters != nullptr ? kind.checkParameters(config, stepSize) : BuiltinProblem{};
}

}  // namespace qelengine
