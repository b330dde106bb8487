/*
 * Reads a sweep file into a Sweep and derives each point's parameter values and settings from its
 * index. Reader parses the JSON with the scenario parser so that every error can name its line,
 * checks the keys, takes the base scenario from the caller, from a file or from the default,
 * applies the fixed overrides and "set" values, and builds the base run plan. It then reads
 * exactly one design, a grid or a Monte Carlo one, and checks the metrics against that plan. Each
 * varied parameter is probed on a copy of the base before it is accepted. pointValues computes a
 * point from its index alone, so points can be run in any order and on any machine.
 */
#include "app/sweep/sweep_file.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>

#include "app/common/block_catalog.h"
#include "app/common/error.h"
#include "app/common/files.h"
#include "app/common/number_format.h"
#include "app/run/run_plan.h"
#include "app/run/scenario_fields.h"

namespace qelsim::sweep {
namespace {


// More points than this is a typing error rather than a study.
constexpr int64_t kMaxPoints = 100'000'000;

// The figures of one analysed step in the run summary; the last two only with a disturbance.
constexpr std::array<std::string_view, 13> kStepFigures = {
    "stepTime", "initialValue", "targetValue", "finalReference", "finalMeasured", "band",
    "riseTime", "overshootPercent", "settlingTime", "stepError", "iae", "itae", "steadyStateError"};
// Appended for an analysis only when it has a disturbance time.
constexpr std::array<std::string_view, 2> kDisturbanceFigures = {"peakDeviation", "recoveryTime"};

// A counter-based generator: every (seed, point, parameter, draw) has its own 64 random bits, so a
// point's values never depend on which points were drawn before it.
uint64_t mix(uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Chains mix over seed, point, then parameter and draw packed together; the draw fills the low two
// bits beside the shifted parameter, so draw numbers must stay below 4, and this file uses only 0
// and 1.
uint64_t randomBits(uint64_t seed, int64_t point, size_t parameter, int draw) {
    uint64_t h = mix(seed);
    h = mix(h ^ static_cast<uint64_t>(point));
    return mix(h ^ (static_cast<uint64_t>(parameter) << 2 | static_cast<uint64_t>(draw)));
}

// A computed grid value within a few units in the last place of a decimal of at most this many
// significant digits is taken as that decimal: 2 to 16 in three decades-steps gives 4, not
// 3.999999999999999, while values that have no short decimal form are left as computed.
constexpr int kRoundGridDigits = 12;
// The tolerance passed to roundGridValue is this many units in the last place of the scale chosen
// in readGrid.
constexpr double kRoundGridUlps = 8.0;

// `value` snapped to the shortest decimal within `tolerance` of it, if that decimal has at most
// kRoundGridDigits significant digits.
double roundGridValue(double value, double tolerance) {
    // Tries 1, 2, … up to 12 significant digits and returns the first decimal close enough, which
    // is therefore the shortest one: 3.999999999999999 printed with one digit is "4e+00", which
    // reads back as 4.
    for (int digits = 1; digits <= kRoundGridDigits; ++digits) {
        char text[40];
        std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
        const double decimal = std::strtod(text, nullptr);
        if (std::fabs(decimal - value) <= tolerance) return decimal;
    }
    return value;
}

// One unit in the last place of `x`.
double ulp(double x) {
    const double magnitude = std::fabs(x);
    // The gap from |x| to the next larger double, e.g. 2^-52 for 1.0; it grows with the magnitude,
    // so tolerances built on it scale with the value.
    return std::nextafter(magnitude, std::numeric_limits<double>::infinity()) - magnitude;
}

// The most standard deviations a normal draw reaches: sqrt(-2 ln 2^-53) = 8.57 for the smallest u.
constexpr double kNormalReach = 8.6;

// Uniform in (0, 1]: 53 random bits, never zero so that a logarithm of it is finite.
double unitInterval(uint64_t bits) { return static_cast<double>((bits >> 11) + 1) * 0x1.0p-53; }

// The file's stem with every character but letters, digits and '_' made '_', so that it is a name.
std::string nameFromFile(const std::string& file) {
    // "3-phase.json" becomes "3_phase", and since that does not start with a letter,
    // "sweep_3_phase".
    std::string name = std::filesystem::path(file).stem().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
    }
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) name = "sweep_" + name;
    return name;
}

// One-shot parser: read fills places_ and then basePlan_, and the later steps depend on both.
// text_ is a view, so the text must outlive the Reader, as it does in parseSweep.
class Reader {
public:
    Reader(std::string_view text, std::string origin) : text_(text), origin_(std::move(origin)) {}

    Sweep read(const std::filesystem::path& baseDir, const std::optional<run::Scenario>& scenario) {
        Sweep sweep;
        sweep.origin = origin_;
        // The scenario reader is the one JSON reader that keeps the line of every value.
        try {
            places_ = run::parseScenario(text_, origin_, baseDir);
        } catch (const Error& error) {
            // An error placed at the file as a whole, with no line, is reported as a document that
            // is not an object; errors that carry a line are passed on unchanged.
            if (error.place() == origin_) throw Error(origin_, "the sweep file must be a JSON object");
            throw;
        }
        sweep.document = places_.document;
        const Json& doc = sweep.document;
        // Any key outside the eleven known ones is refused, so a misspelt key cannot be silently
        // ignored.
        for (const auto& [key, value] : doc.items()) {
            static constexpr std::array<std::string_view, 11> kKeys = {
                "name", "description", "scenario", "set", "stopTime", "solver", "grid", "monteCarlo", "metrics", "objective", "keep"};
            if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
                fail(key, "unknown key '" + key + "' (expected one of name, description, scenario, set, stopTime, solver, grid, "
                                "monteCarlo, metrics, objective, keep)");
            }
        }

        // The name becomes a folder and a job name: a name like a scenario's, never a path.
        if (doc.contains("name")) {
            sweep.name = text(doc["name"], "name");
            // The name must be an identifier here, while a name taken from the file name is made
            // one by nameFromFile.
            if (!run::isIdentifier(sweep.name)) fail("name", "'" + excerpt(sweep.name) + "' is not a name of letters, digits and '_'");
        } else {
            sweep.name = nameFromFile(origin_);
        }
        sweep.description = doc.contains("description") ? text(doc["description"], "description") : "";

        // A scenario given by the caller takes precedence over the file's "scenario" key; a null
        // or missing key means the default scenario, and a relative path is resolved against
        // baseDir.
        if (scenario) {
            sweep.base = *scenario;
        } else if (doc.contains("scenario") && !doc["scenario"].is_null()) {
            const std::string file = text(doc["scenario"], "scenario");
            sweep.scenarioFile = file;
            const std::filesystem::path path = std::filesystem::path(file).is_absolute() ? std::filesystem::path(file) : baseDir / file;
            try {
                sweep.base = run::loadScenarioFile(path.lexically_normal());
            } catch (const Error& error) {
                // The scenario's own message names its file and line; say which sweep asked for it.
                throw Error(error.place(), error.message() + " (the base scenario of " + origin_ + ")");
            }
        } else {
            sweep.base = run::defaultScenario();
        }
        // Recorded even when the caller supplied the scenario, so the design still names the file
        // it refers to.
        if (doc.contains("scenario") && doc["scenario"].is_string()) sweep.scenarioFile = doc["scenario"].get<std::string>();
        // sweep.scenario keeps the scenario as loaded; the "set" values below change only
        // sweep.base.
        sweep.scenario = sweep.base;

        // Checked with the base scenario when the plan is built (readMetrics), as for every run.
        if (doc.contains("stopTime")) {
            sweep.overrides.stopTime = number(doc["stopTime"], "stopTime");
            // The option text carries the place in the sweep file, so an invalid stop time found
            // later names this line.
            sweep.overrides.stopTimeOption = places_.placeOf("stopTime") + ": stopTime";
        }
        if (doc.contains("solver")) {
            sweep.overrides.solver = text(doc["solver"], "solver");
            sweep.overrides.solverOption = places_.placeOf("solver") + ": solver";
        }
        if (doc.contains("set")) {
            const Json& settings = doc["set"];
            if (!settings.is_object()) fail("set", "expected an object of \"block.argument\": value");
            for (const auto& [name, value] : settings.items()) {
                // Each setting's errors are placed at "set.<name>" in the sweep file.
                const std::string path = "set." + name;
                set(sweep.base, name, value, path);
            }
        }

        // The base must run before anything is varied on it, so that its own faults are named as such.
        basePlan_ = run::buildRunPlan(sweep.base, ".", sweep.overrides);

        const bool hasGrid = doc.contains("grid");
        const bool hasMonteCarlo = doc.contains("monteCarlo");
        // Both keys or neither is refused.
        if (hasGrid == hasMonteCarlo) fail("", "give exactly one design: \"grid\" or \"monteCarlo\"");
        if (hasGrid) {
            readGrid(sweep, doc["grid"]);
        } else {
            readMonteCarlo(sweep, doc["monteCarlo"]);
        }
        // Read after the design, using basePlan_, which the metric names are checked against.
        readMetrics(sweep, doc);

        // "keep" defaults to metrics; only "outputs" turns keepOutputs on.
        if (doc.contains("keep")) {
            const std::string keep = text(doc["keep"], "keep");
            if (keep == "outputs") {
                sweep.keepOutputs = true;
            } else if (keep != "metrics") {
                fail("keep", "unknown value '" + keep + "' (expected metrics or outputs)");
            }
        }
        return sweep;
    }

private:
    // Every error is placed at the line of the value named by `path`; an empty path names the
    // file.
    [[noreturn]] void fail(const std::string& path, const std::string& message) const { throw Error(places_.placeOf(path), message); }

    std::string text(const Json& value, const std::string& path) const {
        if (!value.is_string()) fail(path, "expected a string");
        return value.get<std::string>();
    }

    double number(const Json& value, const std::string& path) const {
        if (!value.is_number()) fail(path, "expected a number");
        // JSON integers are accepted too and converted to double.
        const double x = value.get<double>();
        if (!std::isfinite(x)) fail(path, "expected a finite number");
        return x;
    }

    // Sets block.argument on the scenario as --set does, with the message placed in the sweep file.
    void set(run::Scenario& scenario, const std::string& name, const Json& value, const std::string& path) const {
        const std::string place = places_.placeOf(path);
        try {
            run::applySetting(scenario, run::makeSetting(name, run::settingValueOf(value, place), place));
        } catch (const Error& error) {
            // The setting's own message is kept, prefixed with the parameter name and placed at
            // its line in the sweep file.
            fail(path, name + ": " + error.message());
        }
    }

    // A varied parameter must be one number the scenario can take: set once on a copy and read as
    // a run reads it, so that a table argument or a text is refused here, not by every point.
    void checkParameter(const Sweep& sweep, const std::string& name, const std::string& path) const {
        // The probe sets the parameter to its base value, or to 1.0 when the base has no number
        // there, then builds a plan with no overrides; a failure means no single number fits this
        // argument.
        run::Scenario probe = sweep.base;
        const std::optional<double> base = baseValue(sweep.base, name);
        set(probe, name, base ? Json(*base) : Json(1.0), path);
        try {
            run::buildRunPlan(probe, ".", run::RunOverrides{});
        } catch (const Error& error) {
            fail(path, name + " cannot be varied as one number: " + error.message());
        }
    }

    // Looks up "block.argument" in the base scenario. A name without a dot gives none. For a block
    // with a "model", an explicit argument wins, otherwise the catalogue default is used, and only
    // for an argument of width 1. A block without a model has the argument read from its entry
    // directly. Any value that is not a number gives none.
    static std::optional<double> baseValue(const run::Scenario& scenario, const std::string& name) {
        const size_t dot = name.find('.');
        if (dot == std::string::npos) return std::nullopt;
        const Json& blocks = scenario.document["blocks"];
        const std::string block = name.substr(0, dot);
        const std::string argument = name.substr(dot + 1);
        if (!blocks.is_object() || !blocks.contains(block)) return std::nullopt;
        const Json& entry = blocks[block];
        const Json* value = nullptr;
        if (entry.contains("model")) {
            if (entry.contains("arguments") && entry["arguments"].is_object() && entry["arguments"].contains(argument)) {
                value = &entry["arguments"][argument];
            } else if (entry["model"].is_string()) {
                // Left out of the scenario: the block runs on its description's default.
                if (const BlockInfo* info = findBlock(entry["model"].get<std::string>())) {
                    for (const ArgumentInfo& described : info->arguments) {
                        if (described.name == argument && described.width == 1) return described.defaultValue;
                    }
                }
            }
        } else if (entry.contains(argument)) {
            value = &entry[argument];
        }
        if (value == nullptr || !value->is_number()) return std::nullopt;
        return value->get<double>();
    }

    void readGrid(Sweep& sweep, const Json& grid) {
        sweep.design = Sweep::Design::grid;
        if (!grid.is_object() || grid.empty()) fail("grid", "expected an object of \"block.argument\": values");
        // Counted in double so that the product of large axes cannot overflow before the limit
        // test: three axes of 1000 values give 1e9, which is refused.
        double points = 1.0;
        for (const auto& [name, entry] : grid.items()) {
            const std::string path = "grid." + name;
            checkParameter(sweep, name, path);
            Parameter parameter;
            parameter.name = name;
            if (entry.is_array()) {
                if (entry.empty()) fail(path, "the list of values is empty");
                // Each element is checked on its own, so an error names its index, e.g.
                // grid.m.k[2].
                for (size_t i = 0; i < entry.size(); ++i) parameter.values.push_back(number(entry[i], path + "[" + std::to_string(i) + "]"));
                parameter.describe = std::to_string(entry.size()) + " values";
            } else if (entry.is_object()) {
                for (const auto& [key, ignored] : entry.items()) {
                    if (key != "from" && key != "to" && key != "count" && key != "scale")
                        fail(path + "." + key, "unknown key '" + key + "' (expected from, to, count, scale)");
                }
                for (const char* key : {"from", "to", "count"}) {
                    if (!entry.contains(key)) fail(path, std::string("a range needs \"") + key + "\"");
                }
                const double from = number(entry["from"], path + ".from");
                const double to = number(entry["to"], path + ".to");
                const double countValue = number(entry["count"], path + ".count");
                // count must be a whole number from 1 to 1e7; 1e7 keeps the int cast below in
                // range.
                if (countValue < 1 || countValue != std::floor(countValue) || countValue > 1e7)
                    fail(path + ".count", "expected a whole number of values, at least 1");
                const int count = static_cast<int>(countValue);
                const std::string scale = entry.contains("scale") ? text(entry["scale"], path + ".scale") : "linear";
                if (scale != "linear" && scale != "log") fail(path + ".scale", "unknown scale '" + scale + "' (expected linear or log)");
                parameter.logScale = scale == "log";
                // The step is taken in log10 of the magnitudes, so both ends must be non-zero and
                // of one sign; a negative range is stepped in |x| and given back its sign.
                if (parameter.logScale && !((from > 0 && to > 0) || (from < 0 && to < 0)))
                    fail(path, "a logarithmic range needs both ends of the same sign, not zero");
                // The first and last values are the given ends exactly; only interior values are
                // computed and rounded. Linear 0 to 1 with count 3 gives 0, 0.5, 1; log 2 to 16
                // with count 4 gives 2, 4, 8, 16.
                for (int k = 0; k < count; ++k) {
                    double value = from;
                    if (k == count - 1) {
                        value = to;
                    } else if (k > 0) {
                        const double fraction = static_cast<double>(k) / static_cast<double>(count - 1);
                        // In decades, so that a range over powers of ten meets them exactly.
                        value = parameter.logScale
                                    ? std::copysign(std::pow(10.0, std::log10(std::fabs(from)) +
                                                                       (std::log10(std::fabs(to)) - std::log10(std::fabs(from))) * fraction),
                                                    from)
                                    : from + (to - from) * fraction;
                        // The rounding error of a log step scales with the value, that of a linear
                        // step with the larger end.
                        const double scale = parameter.logScale ? value : std::max(std::fabs(from), std::fabs(to));
                        value = roundGridValue(value, kRoundGridUlps * ulp(scale));
                    }
                    parameter.values.push_back(value);
                }
                parameter.describe = std::to_string(count) + " values, " + scale + " from " + formatNumber(from) + " to " +
                                     formatNumber(to);
            } else {
                fail(path, "expected a list of values or a range {\"from\", \"to\", \"count\", \"scale\"}");
            }
            // Finite ends can still produce infinite values: a linear range from -1e308 to 1e308
            // has a difference that overflows, and each interior value is refused here.
            for (size_t i = 0; i < parameter.values.size(); ++i) {
                if (!std::isfinite(parameter.values[i]))
                    fail(path, "value " + std::to_string(i + 1) + " of the range overflows to " + formatNumber(parameter.values[i]));
            }
            // Grid points are the product of the axis lengths.
            points *= static_cast<double>(parameter.values.size());
            sweep.parameters.push_back(std::move(parameter));
        }
        if (points > static_cast<double>(kMaxPoints)) fail("grid", "the grid has " + formatNumber(points) + " points, too many");
        sweep.points = static_cast<int64_t>(points);
    }

    void readMonteCarlo(Sweep& sweep, const Json& design) {
        sweep.design = Sweep::Design::monteCarlo;
        if (!design.is_object()) fail("monteCarlo", "expected an object with seed, points and parameters");
        for (const auto& [key, ignored] : design.items()) {
            if (key != "seed" && key != "points" && key != "parameters")
                fail("monteCarlo." + key, "unknown key '" + key + "' (expected seed, points, parameters)");
        }
        for (const char* key : {"seed", "points", "parameters"}) {
            if (!design.contains(key)) fail("monteCarlo", std::string("a Monte Carlo design needs \"") + key + "\"");
        }
        const Json& seed = design["seed"];
        // A float or a negative seed is refused; any unsigned 64-bit value is accepted.
        if (!seed.is_number_unsigned() && !(seed.is_number_integer() && seed.get<int64_t>() >= 0))
            fail("monteCarlo.seed", "expected a whole number, 0 or more");
        sweep.seed = seed.get<uint64_t>();
        const Json& points = design["points"];
        // Only a JSON integer from 1 to kMaxPoints is accepted; a number like 10.0 is refused.
        if (!points.is_number_integer() || points.get<int64_t>() < 1 || points.get<int64_t>() > kMaxPoints)
            fail("monteCarlo.points", "expected a whole number of points, at least 1");
        sweep.points = points.get<int64_t>();
        const Json& parameters = design["parameters"];
        if (!parameters.is_object() || parameters.empty())
            fail("monteCarlo.parameters", "expected an object of \"block.argument\": distribution");
        for (const auto& [name, law] : parameters.items()) {
            const std::string path = "monteCarlo.parameters." + name;
            checkParameter(sweep, name, path);
            Parameter parameter;
            parameter.name = name;
            parameter.distribution = distribution(sweep, name, law, path);
            const Distribution& d = parameter.distribution;
            // Every value a point can draw must be a number, or its point file could hold none.
            const double reach = d.kind == Distribution::Kind::uniform ? std::fabs(d.low) + (d.high - d.low)
                                                                       : std::fabs(d.mean) + d.sd * kNormalReach;
            // The bound is |low| plus the width for a uniform law, and |mean| plus 8.6 standard
            // deviations for a normal one: uniform [-1e308, 1e308] has an infinite width and is
            // refused.
            if (!std::isfinite(reach)) fail(path, "the values drawn could overflow to infinity");
            parameter.describe = d.kind == Distribution::Kind::uniform
                                     ? "uniform " + formatNumber(d.low) + " .. " + formatNumber(d.high)
                                     : "normal, mean " + formatNumber(d.mean) + ", standard deviation " + formatNumber(d.sd);
            sweep.parameters.push_back(std::move(parameter));
        }
    }

    // Exactly one of three forms: "uniform" and "normal" must be the only key, while "tolerance"
    // may come with "distribution". An object with none of them falls through to the last error.
    Distribution distribution(const Sweep& sweep, const std::string& name, const Json& law, const std::string& path) const {
        if (!law.is_object() || law.empty())
            fail(path, "expected {\"uniform\": [low, high]}, {\"normal\": [mean, sd]} or {\"tolerance\": t}");
        Distribution d;
        if (law.contains("uniform")) {
            if (law.size() != 1) fail(path, "\"uniform\" takes no other keys");
            const Json& range = law["uniform"];
            if (!range.is_array() || range.size() != 2) fail(path + ".uniform", "expected [low, high]");
            d.low = number(range[0], path + ".uniform[0]");
            d.high = number(range[1], path + ".uniform[1]");
            // Written as !(low < high) so that equal ends are refused.
            if (!(d.low < d.high)) fail(path + ".uniform", "low must be below high");
            return d;
        }
        if (law.contains("normal")) {
            if (law.size() != 1) fail(path, "\"normal\" takes no other keys");
            const Json& pair = law["normal"];
            if (!pair.is_array() || pair.size() != 2) fail(path + ".normal", "expected [mean, standard deviation]");
            d.kind = Distribution::Kind::normal;
            d.mean = number(pair[0], path + ".normal[0]");
            d.sd = number(pair[1], path + ".normal[1]");
            if (!(d.sd > 0.0)) fail(path + ".normal[1]", "the standard deviation must be positive");
            return d;
        }
        if (law.contains("tolerance")) {
            for (const auto& [key, ignored] : law.items()) {
                if (key != "tolerance" && key != "distribution")
                    fail(path + "." + key, "unknown key '" + key + "' (expected tolerance, distribution)");
            }
            const double tolerance = number(law["tolerance"], path + ".tolerance");
            if (!(tolerance > 0.0)) fail(path + ".tolerance", "the relative tolerance must be positive, e.g. 0.3 for ±30 %");
            const std::optional<double> base = baseValue(sweep.base, name);
            if (!base) fail(path, name + " has no numeric value in the base scenario to take a tolerance around");
            // The spread is relative to the base value's magnitude: base 10 with tolerance 0.3
            // gives uniform [7, 13], or normal with mean 10 and sd 1.
            const double spread = std::fabs(*base) * tolerance;
            const std::string kind = law.contains("distribution") ? text(law["distribution"], path + ".distribution") : "uniform";
            if (kind == "uniform") {
                d.low = *base - spread;
                d.high = *base + spread;
                // Only a zero base makes both ends equal here, since the tolerance is already
                // known to be positive.
                if (!(d.low < d.high)) fail(path, name + " is 0 in the base scenario: a relative tolerance leaves nothing to vary");
            } else if (kind == "normal") {
                // The tolerance band is three standard deviations wide on each side.
                d.kind = Distribution::Kind::normal;
                d.mean = *base;
                d.sd = spread / 3.0;
                if (!(d.sd > 0.0)) fail(path, name + " is 0 in the base scenario: a relative tolerance leaves nothing to vary");
            } else {
                fail(path + ".distribution", "unknown distribution '" + kind + "' (expected uniform or normal)");
            }
            return d;
        }
        fail(path, "expected {\"uniform\": [low, high]}, {\"normal\": [mean, sd]} or {\"tolerance\": t}");
    }

    // The available metrics are each analysis's 13 step figures (15 with a disturbance) and each
    // signal metric's ".value". With no "metrics" key all of them are used; an explicit list is
    // checked for repeats and against those names and the logged signals. Units and the objective
    // are filled afterwards.
    void readMetrics(Sweep& sweep, const Json& doc) {
        const run::RunPlan& plan = *basePlan_;
        std::vector<std::string> available;
        for (const run::AnalysisConfig& analysis : plan.analysis) {
            for (std::string_view figure : kStepFigures) available.push_back(analysis.name + "." + std::string(figure));
            if (analysis.disturbanceTime) {
                for (std::string_view figure : kDisturbanceFigures) available.push_back(analysis.name + "." + std::string(figure));
            }
        }
        for (const run::SignalMetricConfig& metric : plan.signalMetrics) available.push_back(metric.name + ".value");
        if (!doc.contains("metrics")) {
            if (available.empty()) fail("", "the base scenario analyses no signal: name the metrics, e.g. \"final.motor.measuredSpeed\"");
            sweep.metrics = available;
        } else {
            const Json& metrics = doc["metrics"];
            if (!metrics.is_array() || metrics.empty()) fail("metrics", "expected a list of metric names");
            for (size_t i = 0; i < metrics.size(); ++i) {
                const std::string path = "metrics[" + std::to_string(i) + "]";
                const std::string metric = text(metrics[i], path);
                // Repeats are found among the names already accepted from this list.
                if (std::find(sweep.metrics.begin(), sweep.metrics.end(), metric) != sweep.metrics.end())
                    fail(path, "metric '" + metric + "' is named twice");
                if (!knownMetric(metric, available, plan)) {
                    std::string names;
                    for (const std::string& name : available) names += (names.empty() ? "" : ", ") + name;
                    fail(path, "unknown metric '" + metric + "' (expected final.<logged signal>, rms., peak., ripple. or energy.<logged signal>" +
                                   (names.empty() ? std::string() : " or one of " + names) + ")");
                }
                sweep.metrics.push_back(metric);
            }
        }
        for (const std::string& metric : sweep.metrics) sweep.metricUnits.push_back(metricUnit(metric, plan));
        if (doc.contains("objective")) {
            const Json& objective = doc["objective"];
            // Exactly one key, either minimize or maximize; its value is a metric name that must
            // be in the sweep's metrics.
            if (!objective.is_object() || objective.size() != 1 || !(objective.contains("minimize") || objective.contains("maximize")))
                fail("objective", "expected {\"minimize\": metric} or {\"maximize\": metric}");
            Objective o;
            o.minimize = objective.contains("minimize");
            const std::string path = o.minimize ? "objective.minimize" : "objective.maximize";
            // begin() is the object's only entry, whichever of the two keys it is.
            o.metric = text(objective.begin().value(), path);
            if (std::find(sweep.metrics.begin(), sweep.metrics.end(), o.metric) == sweep.metrics.end())
                fail(path, "'" + o.metric + "' is not one of the sweep's metrics");
            sweep.objective = o;
        }
    }

    // final.<signal> or final.<signal>[k] for a logged signal, or a signal metric of the whole run
    // (rms.<signal>, ...); the width is known only once the blocks are loaded (checkSweepRuns).
    static bool knownMetric(const std::string& metric, const std::vector<std::string>& available, const run::RunPlan& plan) {
        // Beyond the listed names, accepts "final." or a signal-metric prefix followed by a logged
        // signal, optionally indexed: "final.motor.speed[2]" has prefix "final" and signal
        // "motor.speed", which must be logged.
        if (std::find(available.begin(), available.end(), metric) != available.end()) return true;
        const size_t dot = metric.find('.');
        if (dot == std::string::npos) return false;
        const std::string prefix = metric.substr(0, dot);
        bool signalMetric = false;
        for (const auto& [kind, name] : run::kSignalMetricKinds) signalMetric = signalMetric || prefix == name;
        if (prefix != "final" && !signalMetric) return false;
        std::string signal = metric.substr(dot + 1);
        const size_t bracket = signal.find('[');
        if (bracket != std::string::npos) {
            // The brackets must close the name and hold at least one character, and only digits:
            // "x[]", "x[2" and "x[a]" are refused.
            if (signal.back() != ']' || bracket + 2 >= signal.size()) return false;
            for (size_t i = bracket + 1; i + 1 < signal.size(); ++i) {
                if (!std::isdigit(static_cast<unsigned char>(signal[i]))) return false;
            }
            signal.resize(bracket);
        }
        for (const run::LoggedSignal& logged : plan.logged) {
            if (logged.name == signal) return true;
        }
        return false;
    }

    std::string_view text_;
    std::string origin_;
    run::Scenario places_;   // the sweep file's JSON with the place of every value
    std::optional<run::RunPlan> basePlan_;   // the base scenario with the fixed settings
};

}  // namespace

// parseSweep takes an optional ready scenario; loadSweepFile passes none, so the file's own
// "scenario" key is used.
Sweep parseSweep(std::string_view text, std::string origin, const std::filesystem::path& baseDir,
                 const std::optional<run::Scenario>& scenario) {
    return Reader(text, std::move(origin)).read(baseDir, scenario);
}

Sweep loadSweepFile(const std::filesystem::path& file) {
    const std::string text = readTextFile(file, "the sweep file");
    std::filesystem::path base = file.parent_path();
    // A bare file name has an empty parent; "." makes a relative base scenario resolve beside it.
    if (base.empty()) base = ".";
    return parseSweep(text, file.string(), base, std::nullopt);
}

// For "final." and signal-metric prefixes the unit is that of the logged signal, without any
// index, mapped by signalMetricUnit for signal metrics. Otherwise the name is split at its last
// dot into an owner and a figure: a signal metric's "value" has its own unit, analysis times are
// in "s", overshoot in "%", and iae and itae multiply the analysis unit by s and s^2, e.g. "rad/s
// s". An unknown metric gives "".
std::string metricUnit(const std::string& metric, const run::RunPlan& plan) {
    const size_t first = metric.find('.');
    if (first == std::string::npos) return "";
    const std::string prefix = metric.substr(0, first);
    std::optional<run::SignalMetricConfig::Kind> kind;
    for (const auto& [known, name] : run::kSignalMetricKinds) {
        if (prefix == name) kind = known;
    }
    if (prefix == "final" || kind) {
        std::string signal = metric.substr(first + 1);
        signal = signal.substr(0, signal.find('['));
        for (const run::LoggedSignal& logged : plan.logged) {
            if (logged.name == signal) return kind ? run::signalMetricUnit(*kind, logged.unit) : logged.unit;
        }
        return "";
    }
    const size_t dot = metric.rfind('.');
    const std::string name = metric.substr(0, dot);
    const std::string figure = metric.substr(dot + 1);
    for (const run::SignalMetricConfig& signalMetric : plan.signalMetrics) {
        if (signalMetric.name == name && figure == "value") return signalMetric.unit;
    }
    for (const run::AnalysisConfig& analysis : plan.analysis) {
        if (analysis.name != name) continue;
        if (figure == "stepTime" || figure == "riseTime" || figure == "settlingTime" || figure == "recoveryTime") return "s";
        if (figure == "overshootPercent") return "%";
        if (figure == "iae") return analysis.unit.empty() ? "s" : analysis.unit + " s";
        if (figure == "itae") return analysis.unit.empty() ? "s^2" : analysis.unit + " s^2";
        return analysis.unit;
    }
    return "";
}

// Grid indices are mixed-radix numbers with the last parameter as the lowest digit: with axes of 3
// and 4 values, index 7 gives 7 % 4 = 3 for the second axis, then 1 % 3 = 1 for the first.
std::vector<double> pointValues(const Sweep& sweep, int64_t index) {
    std::vector<double> values(sweep.parameters.size());
    if (sweep.design == Sweep::Design::grid) {
        // The last parameter varies fastest.
        int64_t rest = index;
        for (size_t j = sweep.parameters.size(); j-- > 0;) {
            const std::vector<double>& axis = sweep.parameters[j].values;
            const int64_t n = static_cast<int64_t>(axis.size());
            values[j] = axis[static_cast<size_t>(rest % n)];
            rest /= n;
        }
        return values;
    }
    for (size_t j = 0; j < sweep.parameters.size(); ++j) {
        const Distribution& d = sweep.parameters[j].distribution;
        // Draw 0 of each parameter is used by both laws; draw 1 only by the normal law.
        const double u = unitInterval(randomBits(sweep.seed, index, j, 0));
        if (d.kind == Distribution::Kind::uniform) {
            // u in (0, 1]: mirrored to [0, 1) so that the low end is reached and the high one not.
            values[j] = d.low + (d.high - d.low) * (1.0 - u);
        } else {
            // Box-Muller from two independent draws of the same point and parameter.
            const double v = unitInterval(randomBits(sweep.seed, index, j, 1));
            // u is never 0, so the logarithm is finite; u = 1 gives the mean exactly.
            values[j] = d.mean + d.sd * (std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v));
        }
    }
    return values;
}

std::vector<run::Setting> pointSettings(const Sweep& sweep, std::span<const double> values) {
    std::vector<run::Setting> settings;
    for (size_t j = 0; j < sweep.parameters.size(); ++j) {
        const std::string& name = sweep.parameters[j].name;
        settings.push_back(run::makeSetting(name, values[j], "the point's " + name));
    }
    return settings;
}

}  // namespace qelsim::sweep
