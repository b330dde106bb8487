/*
 * Turns a scenario into a RunPlan. PlanBuilder reads the scenario's top-level fields and timing
 * itself, then has ModelReader read the blocks and wiring, and then readOutputPlan read the log,
 * analysis and plot; readOutputPlan is given the model reader, so it runs last. A stop time or
 * solver given in RunOverrides takes the place of the scenario's own. A fault in an override is
 * reported under the override's option name and kind, and a fault in the document through fail at
 * its place in the scenario.
 */
#include "app/run/run_plan.h"

#include <algorithm>
#include <cmath>

#include "app/common/number_format.h"
#include "app/run/model_reader.h"
#include "app/run/output_plan.h"
#include "app/run/scenario_fields.h"

namespace qelsim::run {
namespace {

constexpr double kDefaultStepSize = 1e-5;
constexpr double kDefaultLogInterval = 1e-4;
// Far beyond any run (a year of steps of 1e-5 s is 3e12), and within what a step count holds.
constexpr double kMaxSteps = 1e15;

// The scenario's own fields (name, timing, solver); the model and the outputs have readers of
// their own.
class PlanBuilder : private ScenarioFields {
public:
    PlanBuilder(const Scenario& scenario, const std::filesystem::path& pluginDir, const RunOverrides& overrides)
        : ScenarioFields(scenario), pluginDir_(pluginDir), overrides_(overrides) {}

    RunPlan build() {
        plan_.origin = scenario_.origin;
        // checkKeys is given every top-level key the reader knows.
        checkKeys(doc_, "", {"name", "description", "stopTime", "stepSize", "solver", "logInterval", "blocks",
                             "connections", "log", "analysis", "plot"});
        plan_.name = optionalText(doc_, "name", "scenario");
        // The name becomes the default output folder out/<name> in the run command, so it is held
        // to letters, digits and '_'; a scenario without one is named "scenario".
        if (!isIdentifier(plan_.name)) fail("name", "'" + excerpt(plan_.name) + "' is not a name of letters, digits and '_'");
        plan_.description = optionalText(doc_, "description", "");
        readTiming();
        ModelReader model(scenario_, pluginDir_);
        model.read(plan_.model);
        plan_.inputFiles = model.inputFiles();
        readOutputPlan(scenario_, model, plan_);
        // plan_ is moved out, so each builder serves one build.
        return std::move(plan_);
    }

private:
    void readTiming() {
        auto& model = plan_.model;
        // The step is 1e-5 s when the scenario gives none.
        model.stepSize = positive(doc_, "stepSize", "", kDefaultStepSize);
        if (overrides_.stopTime) {
            plan_.stopTime = *overrides_.stopTime;
            // Written as !(x > 0) so that NaN fails too; infinity is caught by isfinite.
            if (!(plan_.stopTime > 0.0) || !std::isfinite(plan_.stopTime)) {
                throw Error(overrides_.stopTimeOption,
                            "must be a positive number of seconds, got " + formatNumber(plan_.stopTime), overrides_.kind);
            }
        } else {
            plan_.stopTime = positive(doc_, "stopTime", "", std::nullopt);
        }
        // For example, 0.1 s at a step of 1e-5 s is 10000 steps, while 4e-6 s at that step is 0.4,
        // which rounds to 0 and is refused as shorter than one step.
        const double stopSteps = plan_.stopTime / model.stepSize;
        std::string tooShortOrLong;
        // Negated so that a NaN or infinite quotient is refused too.
        if (!(stopSteps < kMaxSteps)) {
            tooShortOrLong = formatNumber(plan_.stopTime) + " s is more than " + formatNumber(kMaxSteps) + " steps of " +
                             formatNumber(model.stepSize) + " s";
        } else if (std::llround(stopSteps) < 1) {
            tooShortOrLong = formatNumber(plan_.stopTime) + " s is shorter than one step of " + formatNumber(model.stepSize) + " s";
        }
        if (!tooShortOrLong.empty()) {
            // The fault names the override's option when the stop time came from it, else the
            // scenario's stopTime field.
            if (overrides_.stopTime) throw Error(overrides_.stopTimeOption, tooShortOrLong, overrides_.kind);
            fail("stopTime", tooShortOrLong);
        }
        // Rounded to the nearest whole step: 0.100004 s at 1e-5 s stops at step 10000.
        plan_.stopStep = std::llround(stopSteps);

        // The first entry of kSolverNames is the default; an override wins over the scenario's
        // solver field.
        model.solver = qelengine::kSolverNames.front().solver;
        if (overrides_.solver) {
            const std::optional<qelengine::Solver> solver = qelengine::solverNamed(*overrides_.solver);
            if (!solver) {
                throw Error(overrides_.solverOption,
                            "unknown solver '" + excerpt(*overrides_.solver) + "' (expected " + solverNames() + ")", overrides_.kind);
            }
            model.solver = *solver;
        } else if (doc_.contains("solver")) {
            const std::string name = text(doc_["solver"], "solver");
            const std::optional<qelengine::Solver> solver = qelengine::solverNamed(name);
            if (!solver) fail("solver", "unknown solver '" + excerpt(name) + "' (expected " + solverNames() + ")");
            model.solver = *solver;
        }

        // The log interval defaults to 1e-4 s, or to one step when the step is longer.
        const double interval = positive(doc_, "logInterval", "", std::max(kDefaultLogInterval, model.stepSize));
        const double ratio = interval / model.stepSize;
        const double steps = std::round(ratio);
        // A relative tolerance of 1e-9 absorbs rounding in the division: 1e-4 / 1e-5 is about 10
        // and passes, 1.5e-5 / 1e-5 is 1.5 and fails, and an interval under half a step rounds to
        // 0 and fails.
        if (steps < 1.0 || std::fabs(ratio - steps) > 1e-9 * ratio) {
            fail("logInterval", "must be a whole number of steps of " + formatNumber(model.stepSize) + " s");
        }
        model.logEvery = static_cast<int64_t>(steps);
    }

    std::filesystem::path pluginDir_;
    RunOverrides overrides_;
    RunPlan plan_;
};

}  // namespace

std::string solverNames() {
    std::string names;
    const auto& all = qelengine::kSolverNames;
    // Joins with ", " and puts " or " before the last name: names a, b, c give "a, b or c", and a
    // single name stands alone.
    for (size_t i = 0; i < all.size(); ++i) names += (i == 0 ? "" : i + 1 == all.size() ? " or " : ", ") + std::string(all[i].name);
    return names;
}

RunPlan buildRunPlan(const Scenario& scenario, const std::filesystem::path& pluginDir, const RunOverrides& overrides) {
    return PlanBuilder(scenario, pluginDir, overrides).build();
}

}  // namespace qelsim::run
