/*
 * Writes, checks and reads back the results folder of a frequency-response study, and turns the
 * measurements into responses, files and a report. writeOrCheckDesign records the study and
 * amplitude in design.json, or returns if the folder already holds the same study and refuses a
 * different one. loadDesign rebuilds the plan from that file without reading the scenario from
 * disk. Each frequency's measurement goes to its own points/NNNNNN.json; finishedPoints lists
 * which exist and readPointFile reloads one. responseTable builds the loop gain and closed-loop
 * responses with steadiness and figures, and writeResults writes frf.csv, bode.png and frf.json
 * and appends a summary to the report.
 */
#include "app/freqresp/freqresp_results.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <plplot.h>

#include "app/common/error.h"
#include "app/common/files.h"
#include "app/common/number_format.h"
#include "app/common/output_folder.h"
#include "app/run/plot_canvas.h"

namespace qelsim::freqresp {
namespace {

// Written into design.json and required by loadDesign; a design.json without this exact value is
// rejected.
constexpr const char* kFormat = "qelsim freqresp results 1";

// commit is reached only after the whole text was written; a short write throws first.
void writeText(const std::filesystem::path& file, const std::string& text) {
    AtomicFile pending(file);
    if (std::fwrite(text.data(), 1, text.size(), pending.stream()) != text.size()) throw Error(file.string(), "cannot write the file");
    pending.commit();
}

// Zero-padded to six digits, e.g. index 7 gives points/000007.json.
std::filesystem::path pointFile(const std::filesystem::path& dir, int64_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "%06lld.json", static_cast<long long>(index));
    return dir / "points" / name;
}

// A complex number is stored as [real, imaginary]. at() throws a json exception on a short array,
// which the readers turn into an Error.
Json complexJson(Complex c) { return Json::array({c.real(), c.imag()}); }

Complex complexFrom(const Json& value) { return {value.at(0).get<double>(), value.at(1).get<double>()}; }

Json optionalJson(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

// "%.4g" keeps four significant digits, e.g. 1234.567 becomes "1235 Hz".
std::string optionalText(const std::optional<double>& value, const char* unit) {
    if (!value) return "n/a";
    char text[64];
    std::snprintf(text, sizeof text, "%.4g %s", *value, unit);
    return text;
}

// A value that exists only where the run succeeded: empty in the CSV otherwise.
std::string csvNumber(double value) { return std::isfinite(value) ? formatNumber(value) : std::string(); }

// Quotes only fields holding a comma, quote or line break, and doubles each quote: a"b becomes
// "a""b".
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

// The folder kind is checked before anything is created, and the marker is written before the
// points folder and design.json. An existing design.json is compared on the study document, the
// scenario document and the amplitude. A match returns without rewriting it.
void writeOrCheckDesign(const std::filesystem::path& dir, const Design& design, const std::filesystem::path& file) {
    checkResultFolder(dir, ResultKind::freqresp);
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) throw Error(dir.string(), "cannot create the folder: " + error.message());
    writeResultMarker(dir, ResultKind::freqresp);
    std::filesystem::create_directories(dir / "points", error);
    if (error) throw Error(dir.string(), "cannot create the folder: " + error.message());
    const std::filesystem::path designFile = dir / "design.json";
    if (std::filesystem::exists(designFile, error)) {
        Design existing;
        try {
            existing = loadDesign(dir);
        } catch (const Error&) {
            throw Error(dir.string(), "holds other results than a frequency response's; choose another --out folder");
        }
        if (existing.study.document != design.study.document || existing.study.scenario.document != design.study.scenario.document ||
            existing.amplitude != design.amplitude) {
            throw Error(dir.string(), "holds the results of another frequency response (its design.json differs from " + design.study.origin +
                                          "); choose another --out folder");
        }
        return;
    }
    Json doc;
    doc["format"] = kFormat;
    // The study file and scenario folder are stored as absolute paths, so loadDesign resolves them
    // whatever the working directory.
    doc["file"] = std::filesystem::absolute(file, error).lexically_normal().string();
    doc["study"] = design.study.document;
    doc["amplitude"] = design.amplitude;
    doc["scenarioOrigin"] = design.study.scenario.origin;
    doc["scenarioBaseDir"] = std::filesystem::absolute(design.study.scenario.baseDir, error).lexically_normal().string();
    doc["scenario"] = design.study.scenario.document;
    writeText(designFile, doc.dump(2) + "\n");
}

// Checks design.json and the marker before parsing. Only json exceptions are reworded here; Errors
// from parseFrequencyResponse pass unchanged.
Design loadDesign(const std::filesystem::path& dir) {
    const std::filesystem::path file = dir / "design.json";
    std::error_code error;
    if (!std::filesystem::exists(file, error)) throw Error(dir.string(), "no design.json: not the results folder of a frequency response");
    if (resultKindOf(dir) != ResultKind::freqresp) {
        throw Error(dir.string(), std::string("not marked as the results of a frequency response (no ") + kResultMarker +
                                      "): not the results folder of a frequency response");
    }
    try {
        const Json doc = Json::parse(readTextFile(file, "the frequency response's design"));
        if (!doc.contains("format") || doc.at("format") != kFormat) throw Error(file.string(), "not the design of a frequency response");
        // The scenario is rebuilt from its stored document and handed to the parse, so the base
        // scenario file is not read again and later edits to it cannot change a resumed study.
        const run::Scenario scenario{doc.at("scenarioOrigin").get<std::string>(), doc.at("scenarioBaseDir").get<std::string>(),
                                     doc.at("scenario"), {}, {}, {}};
        const std::filesystem::path source = doc.at("file").get<std::string>();
        Design design;
        design.study = parseFrequencyResponse(doc.at("study").dump(2), source.string(), source.parent_path(), scenario);
        design.amplitude = doc.at("amplitude").get<double>();
        return design;
    } catch (const nlohmann::json::exception& e) {
        throw Error(file.string(), std::string("not the design of a frequency response: ") + e.what());
    }
}

// index must be valid in fr.runs, since it is used unchecked. The run's frequency is stored so
// readPointFile can tell a point from another study.
void writePointFile(const std::filesystem::path& dir, const FrequencyResponse& fr, int64_t index, const FrequencyMeasurement& m) {
    Json point;
    point["index"] = index;
    point["frequency"] = fr.runs[static_cast<size_t>(index)].frequency;
    point["status"] = m.ok ? "ok" : "failed";
    point["message"] = m.message;
    point["seconds"] = m.seconds;
    Json signals = Json::array();
    for (const SignalBins& bins : m.signals) {
        signals.push_back({{"first", complexJson(bins.first)}, {"second", complexJson(bins.second)}, {"harmonics", bins.harmonics}});
    }
    point["signals"] = signals;
    writeText(pointFile(dir, index), point.dump() + "\n");
}

// Only existence is tested; the contents are checked by readPointFile.
std::set<int64_t> finishedPoints(const std::filesystem::path& dir, const FrequencyResponse& fr) {
    std::set<int64_t> finished;
    std::error_code error;
    for (int64_t i = 0; i < static_cast<int64_t>(fr.runs.size()); ++i) {
        if (std::filesystem::exists(pointFile(dir, i), error)) finished.insert(i);
    }
    return finished;
}

// Returns nullopt for a point not yet written. It throws when the index or frequency differ, and
// the frequency is compared exactly. The signal count is only checked for successful points.
std::optional<FrequencyMeasurement> readPointFile(const std::filesystem::path& dir, const FrequencyResponse& fr, int64_t index) {
    const std::filesystem::path file = pointFile(dir, index);
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return std::nullopt;
    FrequencyMeasurement m;
    try {
        const Json doc = Json::parse(readTextFile(file, "the frequency's results"));
        if (doc.at("index").get<int64_t>() != index || doc.at("frequency").get<double>() != fr.runs[static_cast<size_t>(index)].frequency)
            throw Error(file.string(), "holds another frequency; is it from another study?");
        m.ok = doc.at("status") == "ok";
        m.message = doc.at("message").get<std::string>();
        m.seconds = doc.at("seconds").get<double>();
        for (const Json& signal : doc.at("signals")) {
            m.signals.push_back({complexFrom(signal.at("first")), complexFrom(signal.at("second")), signal.at("harmonics").get<double>()});
        }
        if (m.ok && m.signals.size() != recordedSignals(fr).size()) throw Error(file.string(), "holds other signals than the study records");
    } catch (const nlohmann::json::exception& e) {
        throw Error(file.string(), std::string("not a frequency's results: ") + e.what());
    }
    return m;
}

// measurements are matched to fr.runs by index, so there must be no more of them than runs.
ResponseTable responseTable(const FrequencyResponse& fr, const std::vector<FrequencyMeasurement>& measurements) {
    ResponseTable table;
    const size_t n = measurements.size();
    const Complex none(NAN, NAN);
    // The wire's source answers the sine when the loop closes through it; a source outside any
    // loop (a reference) does not, and then there is no loop gain to speak of.
    bool inLoop = false;
    // The loop is taken as closed when, at any successful frequency, the source's second window
    // exceeds 1e-6 of the sum output's. With an output of 1.0, a source of 1e-7 does not count.
    for (const FrequencyMeasurement& m : measurements) {
        if (m.ok && std::abs(m.signals[kBeforeSignal].second) > 1e-6 * std::abs(m.signals[kAfterSignal].second)) inLoop = true;
    }
    if (inLoop) table.loop = Response{"loop gain", {}, {}, {}, {}, {}, {}};
    for (const std::string& name : fr.measured) table.closedLoop.push_back({name, {}, {}, {}, {}, {}, {}});

    for (size_t i = 0; i < n; ++i) {
        const FrequencyMeasurement& m = measurements[i];
        table.frequencies.push_back(fr.runs[i].frequency);
        std::string notSteady;
        // drift compares the two windows against the second: 1.00 then 1.02 gives 0.0196, not
        // steady at the 0.01 default. A zero second window makes drift infinite or NaN, and
        // `!(drift <= tol)` marks both not steady. Only the first unsteady response's text is kept
        // for the frequency.
        auto add = [&](Response& r, Complex first, Complex second, double harmonics) {
            const double drift = std::abs(second - first) / std::abs(second);
            r.values.push_back(second);
            r.drift.push_back(drift);
            r.harmonics.push_back(harmonics);
            r.status.push_back(drift <= fr.steadyTolerance ? "ok" : "not steady");
            if (!(drift <= fr.steadyTolerance)) {
                char text[160];
                std::snprintf(text, sizeof text, "%s changed by %.3g %% between the two windows", r.name.c_str(), 100.0 * drift);
                if (notSteady.empty()) notSteady = text;
            }
        };
        // A failed run still appends NaN placeholders to every response, so each vector keeps one
        // entry per frequency.
        if (!m.ok) {
            table.status.push_back("failed");
            table.message.push_back(m.message);
            if (table.loop) {
                table.loop->values.push_back(none);
                table.loop->drift.push_back(NAN);
                table.loop->harmonics.push_back(NAN);
                table.loop->status.push_back("failed");
            }
            for (Response& r : table.closedLoop) {
                r.values.push_back(none);
                r.drift.push_back(NAN);
                r.harmonics.push_back(NAN);
                r.status.push_back("failed");
            }
            continue;
        }
        const SignalBins& sine = m.signals[kSineSignal];
        if (table.loop) {
            const SignalBins& before = m.signals[kBeforeSignal];
            const SignalBins& after = m.signals[kAfterSignal];
            // The loop gain of each window is −source / sum output; its harmonic content is taken
            // from the source.
            add(*table.loop, -before.first / after.first, -before.second / after.second, before.harmonics);
        }
        for (size_t k = 0; k < table.closedLoop.size(); ++k) {
            const SignalBins& signal = m.signals[kFirstMeasured + k];
            // A closed-loop response is the measured signal over the sine, window by window.
            add(table.closedLoop[k], signal.first / sine.first, signal.second / sine.second, signal.harmonics);
        }
        table.status.push_back(notSteady.empty() ? "ok" : "not steady");
        table.message.push_back(notSteady);
    }

    // Each response's figures only from the frequencies where it reached a steady state: a
    // response too small to measure (a signal the sine hardly moves) taints no other.
    std::vector<double> steadyFrequencies;
    // Phases are unwrapped over all values, while the bandwidth sees only the "ok" ones.
    // steadyFrequencies is shared, so loopFigures must use it before the next call to figuresOf
    // clears it.
    auto figuresOf = [&](Response& r) {
        r.phases = unwrappedPhases(r.values);
        steadyFrequencies.clear();
        std::vector<Complex> values;
        for (size_t i = 0; i < n; ++i) {
            if (r.status[i] != "ok") continue;
            steadyFrequencies.push_back(table.frequencies[i]);
            values.push_back(r.values[i]);
        }
        r.bandwidth = bandwidth(steadyFrequencies, values);
        return values;
    };
    if (table.loop) {
        const std::vector<Complex> values = figuresOf(*table.loop);
        table.figures = loopFigures(steadyFrequencies, values);
    }
    for (Response& r : table.closedLoop) figuresOf(r);
    return table;
}

// Responses go loop first, then the closed-loop ones, in the same order as the plot and its
// legend.
void writeResults(const std::filesystem::path& dir, const Design& design, const ResponseTable& table, std::string& report) {
    const FrequencyResponse& fr = design.study;
    std::vector<const Response*> responses;
    if (table.loop) responses.push_back(&*table.loop);
    for (const Response& r : table.closedLoop) responses.push_back(&r);

    std::string csv = "frequency,response,gainDb,phaseDeg,harmonicContent,drift,status\n";
    for (size_t i = 0; i < table.frequencies.size(); ++i) {
        for (const Response* r : responses) {
            const Complex h = r->values[i];
            // A non-finite real part marks a failed point: its gain and phase are left empty; NaN
            // harmonics and drift come out empty through csvNumber.
            const bool known = std::isfinite(h.real());
            csv += formatNumber(table.frequencies[i]) + "," + csvField(r->name) + "," + (known ? csvNumber(gainDb(h)) : "") + "," +
                   (known ? csvNumber(r->phases[i]) : "") + "," + csvNumber(r->harmonics[i]) + "," + csvNumber(r->drift[i]) + "," +
                   r->status[i] + "\n";
        }
    }

    Json doc;
    doc["name"] = fr.name;
    doc["description"] = fr.description;
    doc["scenario"] = fr.scenario.origin;
    doc["injection"] = {{"at", fr.injectionAt}, {"from", fr.wireSource}, {"amplitude", design.amplitude},
                        {"start", static_cast<double>(fr.startSample) * kSamplePeriod}};
    if (table.loop) {
        const LoopFigures& f = table.figures;
        doc["loop"] = {{"crossoverFrequency", optionalJson(f.crossoverFrequency)},
                       {"phaseMargin", optionalJson(f.phaseMargin)},
                       {"phaseCrossoverFrequency", optionalJson(f.phaseCrossoverFrequency)},
                       {"gainMargin", optionalJson(f.gainMargin)},
                       {"bandwidth", optionalJson(f.bandwidth)}};
    } else {
        doc["loop"] = nullptr;
    }
    Json closed = Json::object();
    for (const Response& r : table.closedLoop) closed[r.name] = {{"bandwidth", optionalJson(r.bandwidth)}};
    doc["responses"] = closed;
    Json points = Json::array();
    // "steady" counts "ok", "failed" counts failures, and "not steady" is the rest.
    size_t steady = 0, failed = 0;
    for (size_t i = 0; i < table.frequencies.size(); ++i) {
        steady += table.status[i] == "ok";
        failed += table.status[i] == "failed";
        const FrequencyRun& run = fr.runs[i];
        points.push_back({{"requested", run.requested}, {"frequency", table.frequencies[i]}, {"status", table.status[i]},
                          {"message", table.message[i]},
                          {"window", {{"start", static_cast<double>(run.firstSample) * kSamplePeriod}, {"periods", run.cycles},
                                      {"samples", run.samples}}}});
    }
    doc["counts"] = {{"frequencies", table.frequencies.size()}, {"steady", steady},
                     {"notSteady", table.frequencies.size() - steady - failed}, {"failed", failed}};
    doc["frequencies"] = points;

    // frf.json is written last, after the CSV and the plot.
    writeText(dir / "frf.csv", csv);
    plotBode(dir / "bode.png", fr.name, fr.description, table);
    writeText(dir / "frf.json", doc.dump(2) + "\n");

    char line[512];
    // A name too long for the 512-byte buffer is cut off in this line.
    std::snprintf(line, sizeof line, "%s: %zu frequencies, %zu steady, %zu not steady, %zu failed\n", fr.name.c_str(), table.frequencies.size(),
                  steady, table.frequencies.size() - steady - failed, failed);
    report += line;
    if (table.loop) {
        const LoopFigures& f = table.figures;
        report += "  loop gain at " + fr.injectionAt + ": crossover " + optionalText(f.crossoverFrequency, "Hz") + ", phase margin " +
                  optionalText(f.phaseMargin, "deg") + ", gain margin " + optionalText(f.gainMargin, "dB") + ", closed-loop bandwidth " +
                  optionalText(f.bandwidth, "Hz") + "\n";
    } else {
        // Reached when no successful frequency showed the source answering the sine.
        report += "  no loop gain: " + fr.wireSource + " does not answer the sine (the wire is outside the loop)\n";
    }
    for (const Response& r : table.closedLoop) report += "  " + r.name + ": -3 dB bandwidth " + optionalText(r.bandwidth, "Hz") + "\n";
    for (size_t i = 0; i < table.frequencies.size(); ++i) {
        if (table.status[i] == "ok") continue;
        report += "  " + formatNumber(table.frequencies[i]) + " Hz " + table.status[i] + ": " + table.message[i] + "\n";
    }
    std::error_code ignored;
    report += "results in " + std::filesystem::absolute(dir, ignored).lexically_normal().string() + "/ (frf.csv, frf.json, bode.png)\n";
}

// Frequencies are plotted as log10 values, and at least one frequency is needed for x.front(). A
// single frequency is widened to half a decade on each side.
void plotBode(const std::filesystem::path& file, const std::string& name, const std::string& description, const ResponseTable& table) {
    // cmap0: 0 background, 1 text and axes, 2 grid, 3 reference lines, 4 not steady, 5.. the responses.
    constexpr std::array<std::array<int, 3>, 11> kColours = {{
        {255, 255, 255}, {40, 40, 40}, {210, 210, 210}, {120, 120, 120}, {214, 39, 40},
        {31, 119, 180}, {255, 127, 14}, {44, 160, 44}, {148, 103, 189}, {140, 86, 75}, {23, 190, 207},
    }};
    constexpr int kWidth = 1400, kHeight = 1000;
    run::PlotCanvas canvas(kWidth, kHeight, kColours, file.string());
    plschr(0.0, 0.6);
    std::vector<const Response*> responses;
    if (table.loop) responses.push_back(&*table.loop);
    for (const Response& r : table.closedLoop) responses.push_back(&r);

    std::vector<double> x;
    for (double f : table.frequencies) x.push_back(std::log10(f));
    double x0 = x.front(), x1 = x.back();
    if (x1 <= x0) {
        x0 -= 0.5;
        x1 += 0.5;
    }
    // The lowest and highest finite value over all responses; with none finite the range is (−1,
    // 1).
    auto span = [&](auto value) {
        double low = INFINITY, high = -INFINITY;
        for (const Response* r : responses) {
            for (size_t i = 0; i < x.size(); ++i) {
                const double v = value(*r, i);
                if (!std::isfinite(v)) continue;
                low = std::min(low, v);
                high = std::max(high, v);
            }
        }
        if (!(low <= high)) return std::pair<double, double>(-1.0, 1.0);
        return std::pair<double, double>(low, high);
    };
    auto [g0, g1] = span([](const Response& r, size_t i) { return gainDb(r.values[i]); });
    // The gain axis always covers −3 and 0 dB, rounded out to 10 dB plus a 5 dB margin. For gains
    // from −25 to 12 dB it gives −35 to 25.
    g0 = std::floor(std::min(g0, -3.0) / 10.0) * 10.0 - 5.0;
    g1 = std::ceil(std::max(g1, 0.0) / 10.0) * 10.0 + 5.0;
    auto [p0, p1] = span([](const Response& r, size_t i) { return r.phases[i]; });
    // With a loop gain, −180° is always in view. For phases from −200° to −10° it gives −240° to
    // 15°.
    p0 = std::floor(std::min(p0, table.loop ? -180.0 : p0) / 45.0) * 45.0 - 15.0;
    p1 = std::ceil(p1 / 45.0) * 45.0 + 15.0;

    // The panels leave the right third for the legend. The first box draws the light grid; the
    // second draws the frame and ticks without numeric x labels, which only the last panel writes
    // itself.
    auto drawPanel = [&](double bottom, double top, double y0, double y1, const char* label, bool last, double tick, auto value) {
        plvpor(0.08, 0.66, bottom, top);
        plwind(x0, x1, y0, y1);
        plcol0(2);
        plwidth(0.5);
        plbox("ghl", 0.0, 0, "g", tick, 0);
        plcol0(1);
        plwidth(1.0);
        plbox("bcstl", 0.0, 0, "bcnstv", tick, 0);
        plmtex("l", 4.0, 0.5, 0.5, label);
        if (last) {
            // Frequencies written out at 1, 2 and 5 of each decade, as a drive engineer reads them.
            for (int decade = static_cast<int>(std::floor(x0)); decade <= static_cast<int>(std::ceil(x1)); ++decade) {
                for (double step : {1.0, 2.0, 5.0}) {
                    const double at = decade + std::log10(step);
                    if (at < x0 - 1e-9 || at > x1 + 1e-9) continue;
                    char text[32];
                    std::snprintf(text, sizeof text, "%g", std::pow(10.0, decade) * step);
                    plmtex("b", 1.6, (at - x0) / (x1 - x0), 0.5, text);
                }
            }
            plmtex("b", 3.2, 0.5, 0.5, "frequency (Hz)");
        }
        for (size_t k = 0; k < responses.size(); ++k) {
            const Response& r = *responses[k];
            // Responses cycle through the six colours from index 5, and the loop gain is drawn
            // thicker.
            plcol0(static_cast<PLINT>(5 + k % 6));
            plwidth(k == 0 && table.loop ? 2.4 : 1.6);
            for (size_t i = 0; i + 1 < x.size(); ++i) {
                const double a = value(r, i), b = value(r, i + 1);
                // A segment with a non-finite end is skipped, so failed frequencies leave gaps.
                if (!std::isfinite(a) || !std::isfinite(b)) continue;
                const double lx[2] = {x[i], x[i + 1]};
                const double ly[2] = {a, b};
                plline(2, lx, ly);
            }
            for (size_t i = 0; i < x.size(); ++i) {
                double v = value(r, i);
                if (!std::isfinite(v)) continue;
                // A frequency that did not settle is marked red, so no one reads it as a clean figure.
                plcol0(r.status[i] == "ok" ? static_cast<PLINT>(5 + k % 6) : 4);
                plpoin(1, &x[i], &v, r.status[i] == "ok" ? 17 : 4);
            }
        }
    };

    // Gain, with the 0 dB line and the crossover.
    drawPanel(0.55, 0.9, g0, g1, "gain (dB)", false, 10.0, [](const Response& r, size_t i) { return gainDb(r.values[i]); });
    // Dashed reference lines in colour 3: the 0 dB line, and the crossover when there is one;
    // solid style is restored after.
    plcol0(3);
    pllsty(2);
    plwidth(1.0);
    {
        const double lx[2] = {x0, x1};
        const double ly[2] = {0.0, 0.0};
        plline(2, lx, ly);
    }
    if (table.figures.crossoverFrequency) {
        const double c = std::log10(*table.figures.crossoverFrequency);
        const double lx[2] = {c, c};
        const double ly[2] = {g0, g1};
        plline(2, lx, ly);
    }
    pllsty(1);
    plschr(0.0, 0.7);
    plcol0(1);
    // Name and description go above the gain panel, each in its own character size.
    plmtex("t", 3.2, 0.0, 0.0, name.c_str());
    plschr(0.0, 0.55);
    plmtex("t", 1.4, 0.0, 0.0, description.c_str());
    plschr(0.0, 0.6);

    // Phase, with -180 degrees and the phase margin.
    drawPanel(0.1, 0.5, p0, p1, "phase (deg)", true, (p1 - p0) > 400.0 ? 90.0 : 45.0, [](const Response& r, size_t i) { return r.phases[i]; });
    // The same crossover line on the phase panel, where the phase margin is read against −180°.
    if (table.loop) {
        plcol0(3);
        pllsty(2);
        const double lx[2] = {x0, x1};
        const double ly[2] = {-180.0, -180.0};
        plline(2, lx, ly);
        if (table.figures.crossoverFrequency) {
            const double c = std::log10(*table.figures.crossoverFrequency);
            const double vx[2] = {c, c};
            const double vy[2] = {p0, p1};
            plline(2, vx, vy);
        }
        pllsty(1);
    }

    // Legend and figures in the right margin.
    plvpor(0.08, 0.66, 0.1, 0.9);
    plwind(0.0, 1.0, 0.0, 1.0);
    double at = 0.98;
    for (size_t k = 0; k < responses.size(); ++k) {
        plcol0(static_cast<PLINT>(5 + k % 6));
        const std::string label = k == 0 && table.loop ? "loop gain" : "to " + responses[k]->name;
        plmtex("rv", 1.5, at, 0.0, label.c_str());
        at -= 0.04;
    }
    plcol0(1);
    at -= 0.03;
    auto figure = [&](const std::string& text) {
        plmtex("rv", 1.5, at, 0.0, text.c_str());
        at -= 0.035;
    };
    if (table.loop) {
        const LoopFigures& f = table.figures;
        figure("crossover: " + optionalText(f.crossoverFrequency, "Hz"));
        figure("phase margin: " + optionalText(f.phaseMargin, "deg"));
        figure("gain margin: " + optionalText(f.gainMargin, "dB") +
               (f.phaseCrossoverFrequency ? " at " + optionalText(f.phaseCrossoverFrequency, "Hz") : std::string()));
        figure("closed-loop -3 dB: " + optionalText(f.bandwidth, "Hz"));
    }
    for (const Response& r : table.closedLoop) figure("-3 dB to " + r.name + ": " + optionalText(r.bandwidth, "Hz"));
    bool anyUnsteady = false;
    for (const std::string& s : table.status) anyUnsteady = anyUnsteady || s == "not steady";
    if (anyUnsteady) {
        plcol0(4);
        figure("o  not steady");
    }
    // Under a temporary name until complete: a failed write leaves no cut picture over the last one.
    AtomicFile pending(file);
    canvas.finish(pending.path());
    pending.commit();
}

}  // namespace qelsim::freqresp
