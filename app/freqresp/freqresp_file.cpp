/*
 * Reads a frequency-response study from JSON text into a FrequencyResponse plan and checks all of
 * it before anything runs. A one-shot Reader keeps the text, its origin and the positions that
 * run::parseScenario finds (places_), and every error goes through fail so it points at a place in
 * the file. read sets the order: unknown keys, name, base scenario, `set`, solver, stop time,
 * injection splice, measured log, timing options, then one FrequencyRun per frequency.
 * readInjection runs before readMeasured, because the log includes the wire source it finds, and
 * before the start check, because it sets startSample. injectionSettings turns one run into the
 * settings for the sine block.
 */
#include "app/freqresp/freqresp_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "app/common/error.h"
#include "app/common/files.h"
#include "app/common/number_format.h"
#include "app/run/run_plan.h"

namespace qelsim::freqresp {
namespace {

// Fewer samples than this in a window would move a frequency by more than 0.25 % to fit whole
// periods into whole samples; short periods are measured over more of them instead.
constexpr int64_t kMinWindowSamples = 200;
// 0.5 / 1e-4 gives 5000 Hz; every requested frequency must lie strictly below it.
constexpr double kNyquist = 0.5 / kSamplePeriod;

std::string hz(double f) { return formatNumber(f) + " Hz"; }

// text_ is a string_view, so the text must outlive the Reader; parseFrequencyResponse builds and
// uses it within one expression.
class Reader {
public:
    Reader(std::string_view text, std::string origin) : text_(text), origin_(std::move(origin)) {}

    // Returns the complete plan or throws Error at the first problem; nothing is run or written
    // here.
    FrequencyResponse read(const std::filesystem::path& baseDir, const std::optional<run::Scenario>& scenario) {
        FrequencyResponse fr;
        fr.origin = origin_;
        try {
            // The study is parsed only for its JSON and the line positions of its keys. An error
            // placed at the bare origin is reworded; any other parse error passes unchanged.
            places_ = run::parseScenario(text_, origin_, baseDir);
        } catch (const Error& error) {
            if (error.place() == origin_) throw Error(origin_, "the frequency-response file must be a JSON object");
            throw;
        }
        fr.document = places_.document;
        const Json& doc = fr.document;
        // This list and the text of the message below must be kept in step by hand.
        static constexpr std::array<std::string_view, 13> kKeys = {
            "name", "description", "scenario", "set", "stopTime", "solver", "injection", "measure", "frequencies",
            "settlePeriods", "settleTime", "measurePeriods", "steadyTolerance"};
        for (const auto& [key, value] : doc.items()) {
            if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
                fail(key, "unknown key '" + key + "' (expected one of name, description, scenario, set, stopTime, solver, injection, "
                          "measure, frequencies, settlePeriods, settleTime, measurePeriods, steadyTolerance)");
            }
        }
        // Without "name", the file's stem is used, e.g. "studies/speed.json" gives "speed".
        fr.name = doc.contains("name") ? text(doc["name"], "name") : std::filesystem::path(origin_).stem().string();
        fr.description = doc.contains("description") ? text(doc["description"], "description") : "";

        // A scenario passed in takes precedence over the "scenario" key. A relative path is
        // resolved against baseDir, and with neither the built-in default is used.
        if (scenario) {
            fr.scenario = *scenario;
        } else if (doc.contains("scenario")) {
            const std::string file = text(doc["scenario"], "scenario");
            const std::filesystem::path path = std::filesystem::path(file).is_absolute() ? std::filesystem::path(file) : baseDir / file;
            try {
                fr.scenario = run::loadScenarioFile(path.lexically_normal());
            } catch (const Error& error) {
                // Keeps the scenario's own place and adds which study it was read for.
                throw Error(error.place(), error.message() + " (the base scenario of " + origin_ + ")");
            }
        } else {
            fr.scenario = run::defaultScenario();
        }
        // Taken from the raw key even when a scenario was passed in, so the path stays as written.
        if (doc.contains("scenario") && doc["scenario"].is_string()) fr.scenarioFile = doc["scenario"].get<std::string>();
        // From here on only base is changed; scenario stays as read, and it is what the results
        // compare.
        fr.base = fr.scenario;

        if (doc.contains("set")) {
            const Json& settings = doc["set"];
            if (!settings.is_object()) fail("set", "expected an object of \"block.argument\": value");
            for (const auto& [name, value] : settings.items()) {
                try {
                    // The error place of each setting is its own "set.<name>" key, so a bad value
                    // points at its line.
                    const std::string place = places_.placeOf("set." + name);
                    run::applySetting(fr.base, run::makeSetting(name, run::settingValueOf(value, place), place));
                } catch (const Error& error) {
                    fail("set." + name, name + ": " + error.message());
                }
            }
        }
        if (doc.contains("solver")) {
            const std::string solver = text(doc["solver"], "solver");
            if (!qelengine::solverNamed(solver)) fail("solver", "unknown solver '" + excerpt(solver) + "' (expected " + run::solverNames() + ")");
            fr.solver = solver;
        }
        // The study's stopTime overrides the scenario's. stopPlace tells later messages which of
        // the two set the limit.
        double stopTime = 0.0;
        std::string stopPlace;
        if (doc.contains("stopTime")) {
            stopTime = number(doc["stopTime"], "stopTime");
            if (!(stopTime > 0.0)) fail("stopTime", "must be a positive number of seconds, got " + formatNumber(stopTime));
            stopPlace = "stopTime " + formatNumber(stopTime) + " s (" + places_.placeOf("stopTime") + ")";
        } else {
            const Json& own = fr.base.document["stopTime"];
            // Fails through the base scenario so the message points into the scenario file, not
            // the study.
            if (!own.is_number() || !(own.get<double>() > 0.0)) fr.base.fail("stopTime", "must be a positive number");
            stopTime = own.get<double>();
            stopPlace = "the scenario's stopTime " + formatNumber(stopTime) + " s (" + fr.base.placeOf("stopTime") + ")";
        }

        readInjection(fr);
        readMeasured(fr);

        // Defaults: 5 settle periods, 0 s settle time, 4 measure periods, 0.01 tolerance. The `!(x
        // >= 0)` form rejects every value that does not satisfy the bound.
        const double settlePeriods = optionalNumber(doc, "settlePeriods", 5.0);
        if (!(settlePeriods >= 0.0)) fail("settlePeriods", "must be 0 or more, got " + formatNumber(settlePeriods));
        const double settleTime = optionalNumber(doc, "settleTime", 0.0);
        if (!(settleTime >= 0.0)) fail("settleTime", "must be 0 or more seconds, got " + formatNumber(settleTime));
        const double measurePeriods = optionalNumber(doc, "measurePeriods", 4.0);
        // The upper bound of 1e6 keeps the int cast of cycles below in range.
        if (!(measurePeriods >= 1.0) || measurePeriods != std::floor(measurePeriods) || measurePeriods > 1e6)
            fail("measurePeriods", "must be a whole number of periods, 1 or more, got " + formatNumber(measurePeriods));
        fr.steadyTolerance = optionalNumber(doc, "steadyTolerance", 0.01);
        if (!(fr.steadyTolerance > 0.0)) fail("steadyTolerance", "must be positive, got " + formatNumber(fr.steadyTolerance));
        // startSample was set by readInjection. A start at or after the stop leaves no room for
        // any window.
        if (fr.startSample * kSamplePeriod >= stopTime)
            fail("injection.start", "the injection starts at or after the stop: " + stopPlace);

        if (!doc.contains("frequencies")) fail("", "missing \"frequencies\": a list in Hz, or {\"from\", \"to\", \"count\"}");
        const std::vector<std::pair<double, std::string>> frequencies = readFrequencies(doc["frequencies"]);
        // Worked case for 333 Hz with 4 measure periods: ceil(200 × 333 × 1e-4) = 7 cycles,
        // samples = round(7 / 0.0333) = 210, so the measured frequency is 7 / 0.021 = 333.33 Hz.
        for (const auto& [f, path] : frequencies) {
            if (!(f < kNyquist)) {
                fail(path, hz(f) + " is not below " + hz(kNyquist) + ", the Nyquist frequency of the controllers' 1e-4 s rate");
            }
            FrequencyRun run;
            run.requested = f;
            run.cycles = static_cast<int>(std::max<double>(measurePeriods, std::ceil(static_cast<double>(kMinWindowSamples) * f * kSamplePeriod)));
            run.samples = std::llround(run.cycles / (f * kSamplePeriod));
            // A window needs more than two samples per period. At 4999 Hz, cycles = 100 and
            // samples = round(200.04) = 200, and 2 × 100 >= 200 rejects it.
            if (2 * static_cast<int64_t>(run.cycles) >= run.samples) {
                fail(path, hz(f) + " is too close to " + hz(kNyquist) + ", the Nyquist frequency of the controllers' 1e-4 s rate");
            }
            run.frequency = run.cycles / (static_cast<double>(run.samples) * kSamplePeriod);
            // Settling lasts the longer of settlePeriods periods and settleTime. The 1e-9 stops an
            // exact multiple from rounding up one sample: 50 Hz with 5 periods gives 0.1 s, which
            // is 1000 samples.
            const double settle = std::max(settlePeriods / run.frequency, settleTime);
            run.firstSample = fr.startSample + static_cast<int64_t>(std::ceil(settle / kSamplePeriod - 1e-9));
            // Settling is followed by two back-to-back windows. At 50 Hz from start 0: (1000 + 2 ×
            // 800) × 1e-4 = 0.26 s. The 1e-12 relative slack allows for rounding against the stop
            // time.
            run.stopTime = static_cast<double>(run.firstSample + 2 * run.samples) * kSamplePeriod;
            if (run.stopTime > stopTime * (1.0 + 1e-12)) {
                // The lowest frequency whose settling and two windows fit into the stop time.
                const double room = stopTime - static_cast<double>(fr.startSample) * kSamplePeriod;
                const double lowest = std::max((settlePeriods + 2.0 * measurePeriods) / room,
                                               settleTime < room ? 2.0 * measurePeriods / (room - settleTime) : INFINITY);
                fail(path, hz(f) + " needs " + formatNumber(run.stopTime) + " s (start, settling, and two windows of " +
                               formatNumber(measurePeriods) + " periods), longer than " + stopPlace +
                               "; the lowest frequency it resolves is " + hz(lowest));
            }
            fr.runs.push_back(run);
        }
        return fr;
    }

private:
    // [[noreturn]] lets callers test and fail without an else. An empty path places the error at
    // the file itself and leaves the message bare.
    [[noreturn]] void fail(const std::string& path, const std::string& message) const {
        throw Error(places_.placeOf(path), path.empty() ? message : path + ": " + message);
    }

    std::string text(const Json& value, const std::string& path) const {
        if (!value.is_string()) fail(path, "expected a string");
        return value.get<std::string>();
    }

    // Rejects NaN and infinities as well as non-numbers, so later comparisons only see finite
    // values.
    double number(const Json& value, const std::string& path) const {
        if (!value.is_number()) fail(path, "expected a number");
        const double x = value.get<double>();
        if (!std::isfinite(x)) fail(path, "expected a finite number");
        return x;
    }

    double optionalNumber(const Json& object, const char* key, double fallback) const {
        return object.contains(key) ? number(object[key], key) : fallback;
    }

    // Where `input` is fed: the connection whose "to" names it. Its index and, for a list, the
    // element; the input is then fed by the sum of its old source and the sine.
    void readInjection(FrequencyResponse& fr) {
        // Both a missing "injection" and a non-object one give the same message.
        const Json& doc = fr.document;
        if (!doc.contains("injection") || !doc["injection"].is_object())
            fail("injection", "expected {\"at\": \"block.input\", \"amplitude\": ...}");
        const Json& injection = doc["injection"];
        for (const auto& [key, value] : injection.items()) {
            if (key != "at" && key != "amplitude" && key != "start")
                fail("injection." + key, "unknown key '" + key + "' (expected at, amplitude, start)");
        }
        if (!injection.contains("at")) fail("injection", "missing \"at\": the input port whose wire carries the sine");
        fr.injectionAt = text(injection["at"], "injection.at");

        // A non-const operator[] creates "blocks" and "connections" when they are absent. The two
        // reserved names are refused so the splice cannot overwrite a user block.
        Json& blocks = fr.base.document["blocks"];
        for (const char* name : {kInjectionBlock, kSumBlock}) {
            if (blocks.is_object() && blocks.contains(name))
                fail("injection", std::string("the scenario has a block named ") + name + ", which the injection needs for itself");
        }
        Json& connections = fr.base.document["connections"];
        bool found = false;
        std::vector<std::string> inputs;
        if (connections.is_array()) {
            for (Json& connection : connections) {
                if (!connection.is_object() || !connection.contains("to") || !connection.contains("from")) continue;
                Json& to = connection["to"];
                // Every string target is collected for the error message. Only the first target
                // equal to injectionAt is rewired to the sum's first input. wireSource stays empty
                // when that connection's "from" is not a string.
                auto take = [&](Json& target) {
                    if (!target.is_string()) return;
                    inputs.push_back(target.get<std::string>());
                    if (found || target.get<std::string>() != fr.injectionAt) return;
                    found = true;
                    fr.wireSource = connection["from"].is_string() ? connection["from"].get<std::string>() : "";
                    target = std::string(kSumBlock) + ".in1";
                };
                if (to.is_array()) {
                    for (Json& target : to) take(target);
                } else {
                    take(to);
                }
            }
        }
        if (!found) {
            fail("injection.at", "'" + fr.injectionAt + "' is not an input fed by a connection of " + fr.scenario.origin +
                                     " (the connected inputs are " + (inputs.empty() ? std::string("none") : joined(inputs)) + ")");
        }
        // The sine feeds the sum's second input and the sum's output feeds the original input. The
        // sine starts at amplitude 0; injectionSettings sets each run's values.
        connections.push_back({{"from", kInjectionBlock}, {"to", std::string(kSumBlock) + ".in2"}});
        connections.push_back({{"from", kSumBlock}, {"to", fr.injectionAt}});
        blocks[kInjectionBlock] = {{"type", "sine"}, {"amplitude", 0.0}, {"frequency", 1.0}, {"phase", 0.0}, {"bias", 0.0}};
        blocks[kSumBlock] = {{"type", "sum"}, {"signs", "++"}};

        if (injection.contains("start")) {
            const double start = number(injection["start"], "injection.start");
            if (!(start >= 0.0)) fail("injection.start", "must be 0 or more seconds, got " + formatNumber(start));
            // For example, 0.25 s gives sample 2500 and is accepted. 0.00015 s rounds to 2
            // samples, which is 0.0002 s, off by 5e-5, and is rejected.
            fr.startSample = std::llround(start / kSamplePeriod);
            if (std::fabs(static_cast<double>(fr.startSample) * kSamplePeriod - start) > 1e-9 * std::max(1.0, start))
                fail("injection.start", "must be a whole number of 1e-4 s steps, got " + formatNumber(start));
        }
        if (!injection.contains("amplitude")) fail("injection", "missing \"amplitude\": a number in the wire's unit, or {\"relative\": fraction}");
        const Json& amplitude = injection["amplitude"];
        fr.amplitudePlace = places_.placeOf("injection.amplitude");
        // Exactly one of amplitude and relativeAmplitude is set: the relative form leaves
        // amplitude at 0, the plain form leaves relativeAmplitude empty.
        if (amplitude.is_object()) {
            for (const auto& [key, value] : amplitude.items()) {
                if (key != "relative") fail("injection.amplitude." + key, "unknown key '" + key + "' (expected relative)");
            }
            if (!amplitude.contains("relative")) fail("injection.amplitude", "expected {\"relative\": fraction}");
            const double relative = number(amplitude["relative"], "injection.amplitude.relative");
            if (!(relative > 0.0)) fail("injection.amplitude.relative", "must be positive, got " + formatNumber(relative));
            fr.relativeAmplitude = relative;
        } else {
            fr.amplitude = number(amplitude, "injection.amplitude");
            if (!(fr.amplitude > 0.0)) fail("injection.amplitude", "must be positive, got " + formatNumber(fr.amplitude));
        }
    }

    // Replaces the scenario's log with, in order, the sine, the sum, the wire source when known,
    // then each measured signal. Duplicates are refused.
    void readMeasured(FrequencyResponse& fr) {
        const Json& doc = fr.document;
        if (!doc.contains("measure") || !doc["measure"].is_array() || doc["measure"].empty())
            fail("measure", "expected a list of the signals to measure, e.g. [\"motor.measuredCurrent\"]");
        Json log = Json::array();
        log.push_back(kInjectionBlock);
        log.push_back(kSumBlock);
        if (!fr.wireSource.empty()) log.push_back(fr.wireSource);
        const Json& measure = doc["measure"];
        for (size_t i = 0; i < measure.size(); ++i) {
            const std::string path = "measure[" + std::to_string(i) + "]";
            const std::string signal = text(measure[i], path);
            if (std::find(fr.measured.begin(), fr.measured.end(), signal) != fr.measured.end()) fail(path, "'" + signal + "' is listed twice");
            fr.measured.push_back(signal);
            // The log takes whole ports; an element is picked from its signal.
            const std::string whole = signal.substr(0, signal.find('['));
            // log.size() before the push is the index this entry will get, so a scenario error
            // about that log entry points at the measure entry in the study file.
            fr.base.places["log[" + std::to_string(log.size()) + "]"] = places_.placeOf(path);
            log.push_back(whole);
        }
        // Only what the responses need is recorded, every controller step.
        fr.base.document["log"] = log;
        fr.base.document["logInterval"] = kSamplePeriod;
        // The base scenario's own analysis and plot are dropped, so each frequency run only
        // records.
        fr.base.document.erase("analysis");
        fr.base.document.erase("plot");
    }

    // Each frequency is paired with the key that error messages point at.
    std::vector<std::pair<double, std::string>> readFrequencies(const Json& value) const {
        std::vector<std::pair<double, std::string>> list;
        if (value.is_array()) {
            if (value.empty()) fail("frequencies", "the list is empty");
            for (size_t i = 0; i < value.size(); ++i) {
                const std::string path = "frequencies[" + std::to_string(i) + "]";
                const double f = number(value[i], path);
                if (!(f > 0.0)) fail(path, "must be a positive frequency in Hz, got " + formatNumber(f));
                list.emplace_back(f, path);
            }
        } else if (value.is_object()) {
            for (const auto& [key, item] : value.items()) {
                if (key != "from" && key != "to" && key != "count")
                    fail("frequencies." + key, "unknown key '" + key + "' (expected from, to, count)");
            }
            for (const char* key : {"from", "to", "count"}) {
                if (!value.contains(key)) fail("frequencies", std::string("missing \"") + key + "\"");
            }
            const double from = number(value["from"], "frequencies.from");
            const double to = number(value["to"], "frequencies.to");
            const double count = number(value["count"], "frequencies.count");
            if (!(from > 0.0)) fail("frequencies.from", "must be a positive frequency in Hz, got " + formatNumber(from));
            if (!(to > from)) fail("frequencies.to", "must be above from (" + hz(from) + "), got " + formatNumber(to));
            // count ≥ 2 keeps n − 1 nonzero in the spacing below; the cap of 10000 bounds the
            // number of runs.
            if (count != std::floor(count) || count < 2 || count > 10000)
                fail("frequencies.count", "must be a whole number from 2 to 10000, got " + formatNumber(count));
            const int n = static_cast<int>(count);
            for (int i = 0; i < n; ++i) {
                // Both ends exactly as written, log spaced between.
                const double f = i == 0 ? from : i == n - 1 ? to
                                                             : std::pow(10.0, std::log10(from) + (std::log10(to) - std::log10(from)) * i / (n - 1));
                list.emplace_back(f, i == 0 ? "frequencies.from" : "frequencies.to");
            }
        } else {
            fail("frequencies", "expected a list of frequencies in Hz, or {\"from\", \"to\", \"count\"}");
        }
        return list;
    }

    static std::string joined(const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
        return text;
    }

    std::string_view text_;
    std::string origin_;
    run::Scenario places_;
};

}  // namespace

// The Reader is a temporary, so the text only needs to stay alive during this call.
FrequencyResponse parseFrequencyResponse(std::string_view text, std::string origin, const std::filesystem::path& baseDir,
                                         const std::optional<run::Scenario>& scenario) {
    return Reader(text, std::move(origin)).read(baseDir, scenario);
}

FrequencyResponse loadFrequencyResponseFile(const std::filesystem::path& file) {
    // The file's own folder is the base directory, so a relative scenario path resolves beside the
    // study file.
    return parseFrequencyResponse(readTextFile(file, "the frequency-response file"), file.string(), file.parent_path(), std::nullopt);
}

std::vector<run::Setting> injectionSettings(const FrequencyRun& run, double amplitude, int64_t startSample) {
    // The sine passes zero at the start, so switching it on is no step.
    const double phase = -2.0 * std::numbers::pi * run.frequency * (static_cast<double>(startSample) * kSamplePeriod);
    const std::string block(kInjectionBlock);
    return {run::makeSetting(block + ".frequency", run.frequency, "the injection's frequency"),
            run::makeSetting(block + ".phase", std::fmod(phase, 2.0 * std::numbers::pi), "the injection's phase"),
            run::makeSetting(block + ".amplitude", amplitude, "the injection's amplitude")};
}

}  // namespace qelsim::freqresp
