// What a run records and shows: the logged signals, the reference/measurement pairs to analyse
// and the plot panels, read from a scenario's "log", "analysis" and "plot"; and, once the engine
// knows every signal's width, the columns they occupy.
#pragma once

#include "app/run/model_reader.h"
#include "app/run/plan.h"

namespace qelsim::run {

// Fills plan.logged (and plan.model.logged), plan.analysis, plan.plotTitle and plan.panels.
void readOutputPlan(const Scenario& scenario, const ModelReader& model, RunPlan& plan);

// Widths of the logged signals as the engine registered them, the column names, and the columns
// of the analysis and the plot. Error for an analysed signal wider than one value.
void assignColumns(RunPlan& plan, const qelengine::Engine& engine);

}  // namespace qelsim::run
