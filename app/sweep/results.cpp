/*
 * Maintains a sweep's results folder. writeOrCheckDesign creates the folder and records the sweep,
 * the scenario and the input digests in design.json; on a rerun it checks instead that the folder
 * belongs to the same sweep and that no input has changed. writePointFile writes each point to
 * points/<index>.json, finishedPoints lists the points already present, and loadDesign rebuilds
 * the Sweep from the folder alone. collectResults reads every point in index order and writes
 * sweep.csv, sweep.json, the plots and report.html, plus percentiles for Monte Carlo designs. It
 * also appends a text summary to the caller's report.
 */
#include "app/sweep/results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/common/error.h"
#include "app/common/files.h"
#include "app/common/number_format.h"
#include "app/run/digest.h"
#include "app/run/run_plan.h"
#include "app/sweep/sweep_plots.h"
#include "app/sweep/sweep_report.h"

namespace qelsim::sweep {
namespace {


// This string is stored in design.json and checked by loadDesign, which refuses a design holding
// any other string.
constexpr const char* kFormat = "qelsim sweep results 1";

void writeText(const std::filesystem::path& file, const std::string& text) {
    AtomicFile pending(file);
    // The stream belongs to AtomicFile. A short write throws before commit, so the file is never
    // committed half written.
    if (std::fwrite(text.data(), 1, text.size(), pending.stream()) != text.size()) throw Error(file.string(), "cannot write the file");
    pending.commit();
}

void createFolder(const std::filesystem::path& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    // create_directories reports no error when the folder already exists, so a rerun into the same
    // folder passes here.
    if (error) throw Error(dir.string(), "cannot create the folder: " + error.message());
}

int indexDigits(const Sweep& sweep) {
    int digits = 1;
    // The width is the number of digits in the largest index, points - 1, with a floor of 6. So
    // 100 points (largest 99, 2 digits) give "000042", and 10000000 points give 7 digits. The
    // width is fixed for a sweep, which keeps names sorting in index order and lets finishedPoints
    // check the name length.
    for (int64_t n = sweep.points - 1; n >= 10; n /= 10) ++digits;
    return std::max(6, digits);
}

std::string pointName(const Sweep& sweep, int64_t index) {
    char name[32];
    // The * takes the field width from the argument; 32 bytes hold any int64 at these widths.
    std::snprintf(name, sizeof name, "%0*lld", indexDigits(sweep), static_cast<long long>(index));
    return name;
}

// A CSV field, quoted when it holds a separator, a quote or a line break.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote inside a quoted field is doubled, so a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string fileSafe(const std::string& name) {
    std::string safe;
    // Every character other than a letter, digit, dot, underscore or hyphen becomes an underscore:
    // "rms.motor.current[0]" becomes "rms.motor.current_0_".
    for (char c : name) safe += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' ? c : '_';
    return safe;
}

// Linear interpolation between the order statistics; `sorted` not empty.
double percentile(const std::vector<double>& sorted, double p) {
    // at is the fractional rank. For 5 values and p = 25 it is 1.0, giving sorted[1]; for p = 95
    // it is 3.8, giving sorted[3] + 0.8 * (sorted[4] - sorted[3]). above is clamped, so p = 100
    // reads the last value rather than past the end.
    const double at = p / 100.0 * static_cast<double>(sorted.size() - 1);
    const size_t below = static_cast<size_t>(std::floor(at));
    const size_t above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (sorted[above] - sorted[below]) * (at - static_cast<double>(below));
}

constexpr double kPercentiles[] = {5, 25, 50, 75, 95};

// present false means no point file exists; ok, message and metrics are filled only when it is
// true.
struct PointRecord {
    bool present = false;
    bool ok = false;
    std::string message;
    std::vector<std::optional<double>> metrics;
};

PointRecord readPoint(const std::filesystem::path& dir, const Sweep& sweep, int64_t index) {
    const std::filesystem::path file = pointFile(dir, sweep, index);
    PointRecord record;
    std::error_code error;
    // A missing file is a point not yet run, not an error; the default record has present false.
    if (!std::filesystem::exists(file, error)) return record;
    Json doc;
    try {
        doc = Json::parse(readTextFile(file, "the point's results"));
    } catch (const nlohmann::json::exception& e) {
        throw Error(file.string(), std::string("not a point's results: ") + e.what());
    }
    const std::vector<double> values = pointValues(sweep, index);
    // Each mismatch throws and names the file, so points of another design in the same folder are
    // never mixed into the results.
    auto wrong = [&](const std::string& what) { throw Error(file.string(), what + "; is it from another sweep?"); };
    try {
        if (doc.at("index").get<int64_t>() != index) wrong("holds point " + doc.at("index").dump());
        const Json& parameters = doc.at("parameters");
        for (size_t j = 0; j < sweep.parameters.size(); ++j) {
            // The stored value must equal the design's value for this index exactly; any
            // difference is treated as a file of another design.
            if (parameters.at(sweep.parameters[j].name).get<double>() != values[j])
                wrong(sweep.parameters[j].name + " is " + parameters.at(sweep.parameters[j].name).dump() + ", not the design's " +
                      formatNumber(values[j]));
        }
        const std::string status = doc.at("status").get<std::string>();
        record.ok = status == "ok";
        record.message = doc.at("message").get<std::string>();
        const Json& metrics = doc.at("metrics");
        for (const std::string& metric : sweep.metrics) {
            const Json& value = metrics.at(metric);
            // A stored null reads back as no value. at() still throws when a metric key is absent,
            // and that is reported as a file of another sweep.
            record.metrics.push_back(value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt);
        }
    } catch (const nlohmann::json::exception& e) {
        throw Error(file.string(), std::string("not a point's results of this sweep: ") + e.what());
    }
    record.present = true;
    return record;
}

Json designJson(const Sweep& sweep) {
    Json design;
    // Monte Carlo designs record their seed, and grid designs record each parameter's values.
    design["kind"] = sweep.design == Sweep::Design::grid ? "grid" : "monteCarlo";
    if (sweep.design == Sweep::Design::monteCarlo) design["seed"] = sweep.seed;
    design["points"] = sweep.points;
    Json parameters = Json::array();
    for (const Parameter& parameter : sweep.parameters) {
        Json item;
        item["name"] = parameter.name;
        item["design"] = parameter.describe;
        if (sweep.design == Sweep::Design::grid) item["values"] = parameter.values;
        parameters.push_back(item);
    }
    design["parameters"] = parameters;
    return design;
}

// Where the best point of a grid lies, and a line naming it. At an end of an axis the objective
// may still improve beyond the range swept, which the line says.
BestPoint gridBest(const Sweep& sweep, int64_t index, double value, const std::string& unit) {
    BestPoint best;
    best.cell.resize(sweep.parameters.size());
    int64_t rest = index;
    // The index is decoded with the last parameter varying fastest. For axes of 3 and 4 values,
    // index 7 gives cell [1, 3] (7 % 4 = 3, then 7 / 4 = 1, and 1 % 3 = 1). A cell at either end
    // of an axis with more than one value marks the point as on the edge.
    for (size_t j = sweep.parameters.size(); j-- > 0;) {
        const size_t n = sweep.parameters[j].values.size();
        best.cell[j] = static_cast<size_t>(rest % static_cast<int64_t>(n));
        rest /= static_cast<int64_t>(n);
        if (n > 1 && (best.cell[j] == 0 || best.cell[j] + 1 == n)) best.onEdge = true;
    }
    const std::vector<double> values = pointValues(sweep, index);
    best.text = "best (" + std::string(sweep.objective->minimize ? "minimum " : "maximum ") + sweep.objective->metric + "): ";
    for (size_t j = 0; j < values.size(); ++j) best.text += (j ? ", " : "") + sweep.parameters[j].name + " = " + formatNumber(values[j]);
    best.text += ": " + cellText(value) + (unit.empty() ? "" : " " + unit);
    return best;
}

}  // namespace

std::vector<InputFile> sweepInputs(const Sweep& sweep, const std::filesystem::path& pluginDir) {
    std::vector<InputFile> inputs;
    // Collects the same roles as runInputs in the scripting front end, but from a plan built fresh
    // from the base scenario instead of from a live simulation.
    if (!sweep.scenario.file.empty()) inputs.push_back({"the scenario", sweep.scenario.file});
    const run::RunPlan plan = run::buildRunPlan(sweep.base, pluginDir, sweep.overrides);
    for (const std::filesystem::path& file : plan.inputFiles) inputs.push_back({"the CSV input", file});
    for (const qelengine::BlockConfig& block : plan.model.blocks) {
        if (!block.plugin.empty()) inputs.push_back({"the plug-in", block.plugin});
    }
    return inputs;
}

namespace {

std::string fileDigest(const InputFile& input) {
    // The whole file is read, up to kMaxDataBytes, and hashed with SHA-256 into hex text.
    return run::sha256Hex(readTextFile(input.path, input.role, kMaxDataBytes));
}

// An input as design.json records it: a plug-in by its file's name, since the plug-in folder may
// differ between runs (another --plugin-dir, another node) while the plug-ins are the same.
std::string inputKey(const InputFile& input) {
    // Other inputs are keyed by their absolute, normalised path, so the same file reached by
    // different relative paths gives one key.
    return input.role + " " + (input.role == "the plug-in" ? input.path.filename().string()
                                                           : std::filesystem::absolute(input.path).lexically_normal().string());
}

void checkInputsUnchanged(const std::filesystem::path& file, const Json& design, const std::vector<InputFile>& inputs) {
    // A design of an earlier version records no digests: nothing to compare.
    if (!design.contains("inputs")) return;
    try {
        for (const InputFile& input : inputs) {
            const std::string key = inputKey(input);
            // An input with no recorded entry under its key is not checked. For each entry under
            // the same key, the digest is computed anew, and a different one throws.
            for (const Json& recorded : design.at("inputs")) {
                if (recorded.at("key").get<std::string>() != key) continue;
                if (recorded.at("sha256").get<std::string>() != fileDigest(input)) {
                    throw Error(input.path.string(), input.role + " changed since the sweep started (its digest differs from "
                                                     "the one in " + file.string() + "): the points run before and after would not "
                                                     "belong together; restore it, or start the sweep into a new results folder");
                }
            }
        }
    } catch (const nlohmann::json::exception& e) {
        throw Error(file.string(), std::string("not a sweep's design: ") + e.what());
    }
}

}  // namespace

void writeOrCheckDesign(const std::filesystem::path& dir, const Sweep& sweep, const std::filesystem::path& sweepFile,
                        const std::vector<InputFile>& inputs) {
    // checkResultFolder runs before anything is created. The marker and points/ are made even on a
    // rerun, which leaves them as they were when they already exist.
    checkResultFolder(dir, ResultKind::sweep);
    createFolder(dir);
    writeResultMarker(dir, ResultKind::sweep);
    createFolder(dir / "points");
    const std::filesystem::path file = dir / "design.json";
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        const Sweep existing = loadDesign(dir);
        // Sameness is judged on the sweep and scenario JSON documents, not on the sweep file's
        // path, so the same sweep read from another place may resume here.
        if (existing.document != sweep.document || existing.scenario.document != sweep.scenario.document) {
            throw Error(dir.string(), "holds the results of another sweep (its design.json differs from " + sweep.origin +
                                          "); choose another --out folder");
        }
        // Inputs are compared only after the documents match, against the digests this design.json
        // recorded.
        checkInputsUnchanged(file, Json::parse(readTextFile(file, "the sweep's design")), inputs);
        return;
    }
    Json design;
    design["format"] = kFormat;
    // Paths are stored absolute so that loadDesign can rebuild the sweep from any working
    // directory. The error_code overload keeps absolute from throwing.
    design["sweepFile"] = std::filesystem::absolute(sweepFile, error).lexically_normal().string();
    design["sweep"] = sweep.document;
    design["scenarioOrigin"] = sweep.scenario.origin;
    design["scenarioBaseDir"] = std::filesystem::absolute(sweep.scenario.baseDir, error).lexically_normal().string();
    design["scenario"] = sweep.scenario.document;
    Json recorded = Json::array();
    for (const InputFile& input : inputs) {
        recorded.push_back({{"key", inputKey(input)}, {"path", input.path.string()}, {"sha256", fileDigest(input)}});
    }
    design["inputs"] = recorded;
    writeText(file, design.dump(2) + "\n");
}

Sweep loadDesign(const std::filesystem::path& dir) {
    const std::filesystem::path file = dir / "design.json";
    std::error_code error;
    if (!std::filesystem::exists(file, error)) throw Error(dir.string(), "no design.json: not the results folder of a sweep");
    if (resultKindOf(dir) != ResultKind::sweep) {
        throw Error(dir.string(), std::string("not marked as the results of a sweep (no ") + kResultMarker + "): not the results folder of a sweep");
    }
    Json design;
    try {
        design = Json::parse(readTextFile(file, "the sweep's design"));
        // This Error is not a JSON exception, so the catch below lets it through unchanged.
        if (design.at("format") != kFormat) throw Error(file.string(), "not a design this qelsim reads");
        // The scenario is rebuilt from the stored document, origin and base folder alone; its
        // remaining members are left empty.
        const run::Scenario scenario{design.at("scenarioOrigin").get<std::string>(), design.at("scenarioBaseDir").get<std::string>(),
                                     design.at("scenario"), {}, {}, {}};
        const std::filesystem::path sweepFile = design.at("sweepFile").get<std::string>();
        // The stored sweep document is turned back into text and parsed again, so the rebuilt
        // Sweep goes through parseSweep like one read from its file.
        return parseSweep(design.at("sweep").dump(2), sweepFile.string(), sweepFile.parent_path(), scenario);
    } catch (const nlohmann::json::exception& e) {
        throw Error(file.string(), std::string("not a sweep's design: ") + e.what());
    }
}

std::filesystem::path pointFile(const std::filesystem::path& dir, const Sweep& sweep, int64_t index) {
    return dir / "points" / (pointName(sweep, index) + ".json");
}

std::filesystem::path pointOutputs(const std::filesystem::path& dir, const Sweep& sweep, int64_t index) {
    return dir / "points" / pointName(sweep, index);
}

void writePointFile(const std::filesystem::path& dir, const Sweep& sweep, int64_t index, std::span<const double> values,
                    const PointResult& result) {
    Json point;
    point["index"] = index;
    Json parameters = Json::object();
    for (size_t j = 0; j < sweep.parameters.size(); ++j) parameters[sweep.parameters[j].name] = values[j];
    point["parameters"] = parameters;
    point["status"] = result.ok ? "ok" : "failed";
    point["message"] = result.message;
    Json metrics = Json::object();
    for (size_t m = 0; m < sweep.metrics.size(); ++m) {
        // A metric with no value, or one missing from result.metrics, is written as null, which
        // readPoint reads back as no value.
        metrics[sweep.metrics[m]] = m < result.metrics.size() && result.metrics[m] ? Json(*result.metrics[m]) : Json(nullptr);
    }
    point["metrics"] = metrics;
    point["seconds"] = result.seconds;
    point["cpuSeconds"] = result.cpuSeconds;
    // The point file is written last and atomically, so finishedPoints sees a point only once its
    // whole record exists.
    writeText(pointFile(dir, sweep, index), point.dump() + "\n");
}

std::set<int64_t> finishedPoints(const std::filesystem::path& dir, const Sweep& sweep) {
    std::set<int64_t> finished;
    std::error_code error;
    const size_t digits = static_cast<size_t>(indexDigits(sweep));
    for (const auto& entry : std::filesystem::directory_iterator(dir / "points", error)) {
        const std::string name = entry.path().filename().string();
        // Only names of exactly digits characters plus ".json" count: with 6 digits, "000042.json"
        // has 11 characters. Stray files, the per-point output folders and indexes beyond this
        // sweep's points are all skipped. When points/ cannot be read, the error overload gives an
        // empty set.
        if (name.size() != digits + 5 || !name.ends_with(".json")) continue;
        int64_t index = 0;
        bool digitsOnly = true;
        for (size_t i = 0; i < digits; ++i) {
            digitsOnly = digitsOnly && std::isdigit(static_cast<unsigned char>(name[i]));
            // index is accumulated even over a non-digit, but the digitsOnly check below discards
            // it.
            index = index * 10 + (name[i] - '0');
        }
        if (digitsOnly && index < sweep.points) finished.insert(index);
    }
    return finished;
}

CollectCounts collectResults(const std::filesystem::path& dir, const Sweep& sweep, std::string& report) {
    CollectCounts counts;
    counts.points = sweep.points;
    const size_t numMetrics = sweep.metrics.size();
    // Every point, present or not, pushes one value per metric, so each series has exactly points
    // entries in index order, as the grid plots need.
    std::vector<std::vector<double>> metricValues(numMetrics);   // grid order, NaN for none
    std::vector<std::vector<double>> okValues(numMetrics);       // the values of the ok points
    std::optional<int64_t> best;
    double bestValue = 0.0;
    size_t objective = 0;
    if (sweep.objective) {
        // The objective's position among the sweep's metrics, used to pick its value from each
        // record.
        objective = static_cast<size_t>(std::find(sweep.metrics.begin(), sweep.metrics.end(), sweep.objective->metric) - sweep.metrics.begin());
    }

    std::string csv = "index";
    for (const Parameter& parameter : sweep.parameters) csv += "," + csvField(parameter.name);
    for (const std::string& metric : sweep.metrics) csv += "," + csvField(metric);
    csv += ",status,message\n";
    Json reportPoints = Json::array();   // the finished points, for report.html
    for (int64_t i = 0; i < sweep.points; ++i) {
        const PointRecord record = readPoint(dir, sweep, i);
        // A missing point adds no CSV row; it adds only NaN to each series, so later points keep
        // their grid positions.
        if (!record.present) {
            ++counts.missing;
            for (auto& series : metricValues) series.push_back(NAN);
            continue;
        }
        // The conditional chooses the ok or the failed counter, and that one is incremented.
        ++(record.ok ? counts.ok : counts.failed);
        csv += std::to_string(i);
        for (double value : pointValues(sweep, i)) csv += "," + formatNumber(value);
        for (size_t m = 0; m < numMetrics; ++m) {
            const std::optional<double>& value = record.metrics[m];
            csv += "," + (value ? formatNumber(*value) : std::string());
            metricValues[m].push_back(record.ok && value ? *value : NAN);
            if (record.ok && value) okValues[m].push_back(*value);
        }
        csv += std::string(",") + (record.ok ? "ok" : "failed") + "," + csvField(record.message) + "\n";
        Json pointMetrics = Json::array();
        for (const std::optional<double>& value : record.metrics) pointMetrics.push_back(value ? Json(*value) : Json(nullptr));
        reportPoints.push_back({{"index", i}, {"parameters", pointValues(sweep, i)}, {"metrics", pointMetrics},
                                {"status", record.ok ? "ok" : "failed"}, {"message", record.message}});
        if (sweep.objective && record.ok && record.metrics[objective]) {
            const double value = *record.metrics[objective];
            // Only ok points that have a value compete. The strict comparison keeps the lowest
            // index on a tie: two points both at 0.3 keep the first.
            if (!best || (sweep.objective->minimize ? value < bestValue : value > bestValue)) {
                best = i;
                bestValue = value;
            }
        }
    }
    // sweep.csv is written before the summary, plots and report, so it exists even if one of those
    // throws later.
    writeText(dir / "sweep.csv", csv);

    Json summary;
    summary["name"] = sweep.name;
    summary["description"] = sweep.description;
    summary["scenario"] = sweep.scenario.origin;
    summary["design"] = designJson(sweep);
    summary["metrics"] = sweep.metrics;
    summary["counts"] = {{"points", counts.points}, {"ok", counts.ok}, {"failed", counts.failed}, {"missing", counts.missing}};
    if (sweep.objective) {
        Json item;
        item[sweep.objective->minimize ? "minimize" : "maximize"] = sweep.objective->metric;
        if (best) {
            Json parameters = Json::object();
            const std::vector<double> values = pointValues(sweep, *best);
            for (size_t j = 0; j < sweep.parameters.size(); ++j) parameters[sweep.parameters[j].name] = values[j];
            item["best"] = {{"index", *best}, {"parameters", parameters}, {"value", bestValue}};
        } else {
            item["best"] = nullptr;
        }
        summary["objective"] = item;
    }

    // Percentiles of every metric over the ok points (Monte Carlo designs).
    std::vector<std::vector<double>> markers(numMetrics);
    if (sweep.design == Sweep::Design::monteCarlo) {
        Json table = Json::object();
        std::string percentilesCsv = "metric,count,min,p5,p25,p50,p75,p95,max,mean,standardDeviation\n";
        for (size_t m = 0; m < numMetrics; ++m) {
            std::vector<double> sorted = okValues[m];
            std::sort(sorted.begin(), sorted.end());
            Json row;
            row["count"] = sorted.size();
            percentilesCsv += csvField(sweep.metrics[m]) + "," + std::to_string(sorted.size());
            if (sorted.empty()) {
                // A metric with no ok values gets its count and nine empty fields: min, the five
                // percentiles, max, mean and deviation.
                percentilesCsv += ",,,,,,,,,\n";
                table[sweep.metrics[m]] = row;
                continue;
            }
            double sum = 0.0;
            for (double v : sorted) sum += v;
            const double mean = sum / static_cast<double>(sorted.size());
            double squares = 0.0;
            for (double v : sorted) squares += (v - mean) * (v - mean);
            // This is the sample standard deviation with n - 1: for values 1, 2, 3 the mean is 2
            // and the squares sum to 2, so sd is 1. A single value gives 0 instead of dividing by
            // zero.
            const double sd = sorted.size() > 1 ? std::sqrt(squares / static_cast<double>(sorted.size() - 1)) : 0.0;
            row["min"] = sorted.front();
            percentilesCsv += "," + formatNumber(sorted.front());
            for (double p : kPercentiles) {
                const double value = percentile(sorted, p);
                row["p" + formatNumber(p)] = value;
                percentilesCsv += "," + formatNumber(value);
            }
            row["max"] = sorted.back();
            row["mean"] = mean;
            row["standardDeviation"] = sd;
            percentilesCsv += "," + formatNumber(sorted.back()) + "," + formatNumber(mean) + "," + formatNumber(sd) + "\n";
            table[sweep.metrics[m]] = row;
            // markers holds p5, p50 and p95 for each metric, for the histograms and the text
            // report. It stays empty for metrics without ok values, which the report then skips.
            markers[m] = {percentile(sorted, 5), percentile(sorted, 50), percentile(sorted, 95)};
        }
        summary["percentiles"] = table;
        writeText(dir / "percentiles.csv", percentilesCsv);
    }

    // Plots of what the design has a picture for.
    const std::string title = sweep.name + (sweep.description.empty() ? "" : ": " + sweep.description);
    // metricUnits may be shorter than the metrics list; a metric past its end has no unit.
    auto unitOf = [&](size_t m) { return m < sweep.metricUnits.size() ? sweep.metricUnits[m] : std::string(); };
    std::vector<MetricSeries> series;
    for (size_t m = 0; m < numMetrics; ++m) series.push_back({sweep.metrics[m], metricValues[m], unitOf(m)});
    std::optional<BestPoint> bestPoint;
    // Only grids get a best-point marker, since only a grid index decodes to a cell.
    if (best && sweep.design == Sweep::Design::grid) bestPoint = gridBest(sweep, *best, bestValue, unitOf(objective));
    Json plots = Json::array();
    // Nothing is plotted without an ok point. A grid of one parameter gets a line plot, a grid of
    // two gets one heat map per metric, and a grid of three or more gets no plot.
    if (counts.ok > 0) {
        if (sweep.design == Sweep::Design::monteCarlo) {
            std::vector<MetricSeries> okSeries;
            for (size_t m = 0; m < numMetrics; ++m) okSeries.push_back({sweep.metrics[m], okValues[m], unitOf(m)});
            plotHistograms(dir / "histograms.png", title, okSeries, markers);
            plots.push_back("histograms.png");
        } else if (sweep.parameters.size() == 1) {
            const Parameter& p = sweep.parameters[0];
            plotLines(dir / "metrics.png", title, p.name, p.logScale, p.values, series, bestPoint);
            plots.push_back("metrics.png");
        } else if (sweep.parameters.size() == 2) {
            const Parameter& px = sweep.parameters[0];
            const Parameter& py = sweep.parameters[1];
            for (const MetricSeries& metric : series) {
                // fileSafe turns each metric name into a usable file name.
                const std::string name = "heatmap-" + fileSafe(metric.name) + ".png";
                plotHeatMap(dir / name, title, px.name, px.logScale, px.values, py.name, py.logScale, py.values, metric, bestPoint);
                plots.push_back(name);
            }
        }
    }
    summary["plots"] = plots;
    writeText(dir / "sweep.json", summary.dump(2) + "\n");
    writeSweepReport(dir, sweep, summary, std::move(reportPoints));

    char line[256];
    // snprintf cuts the line at 256 bytes when the sweep name is long.
    std::snprintf(line, sizeof line, "%s: %lld points, %lld ok, %lld failed, %lld missing\n", sweep.name.c_str(),
                  static_cast<long long>(counts.points), static_cast<long long>(counts.ok), static_cast<long long>(counts.failed),
                  static_cast<long long>(counts.missing));
    report += line;
    if (sweep.objective) {
        if (best) {
            report += "  best for " + std::string(sweep.objective->minimize ? "minimum " : "maximum ") + sweep.objective->metric + ": point " +
                      std::to_string(*best) + " (";
            const std::vector<double> values = pointValues(sweep, *best);
            for (size_t j = 0; j < sweep.parameters.size(); ++j) {
                report += (j ? ", " : "") + sweep.parameters[j].name + " = " + formatNumber(values[j]);
            }
            report += "): " + formatNumber(bestValue) + "\n";
            // The edge remark needs bestPoint, which only grids have, so a Monte Carlo best never
            // prints it.
            if (bestPoint && bestPoint->onEdge) report += "  it lies on the edge of the grid: the best may lie beyond it\n";
        } else {
            report += "  no point has a value of " + sweep.objective->metric + "\n";
        }
    }
    if (sweep.design == Sweep::Design::monteCarlo) {
        for (size_t m = 0; m < numMetrics; ++m) {
            if (markers[m].empty()) continue;
            std::snprintf(line, sizeof line, "  %-28s p5 %-12.6g p50 %-12.6g p95 %-12.6g\n", sweep.metrics[m].c_str(), markers[m][0],
                          markers[m][1], markers[m][2]);
            report += line;
        }
    }
    std::error_code ignored;
    // Lists the files written above, with the plots in the order they were made.
    report += "results in " + std::filesystem::absolute(dir, ignored).lexically_normal().string() + "/ (sweep.csv, sweep.json, report.html";
    if (sweep.design == Sweep::Design::monteCarlo) report += ", percentiles.csv";
    for (const auto& plot : plots) report += ", " + plot.get<std::string>();
    report += ")\n";
    return counts;
}

}  // namespace qelsim::sweep
