// The logged signals as files: CSV (numbers in their shortest round-trip form) and MAT. Each is
// written into the temporary file of an AtomicFile, which the caller commits.
#pragma once

#include <filesystem>

#include "app/common/files.h"
#include "app/run/run_plan.h"
#include "host/engine/engine.h"

namespace qelsim::run {

// time, then every logged value, one row per logged step.
void writeSignalsCsv(AtomicFile& file, const RunPlan& plan, const qelengine::SignalLog& log);

// A MAT file (version 5) with `time` (a column) and `signals`, a struct with one field per
// block holding one field per logged port: a matrix of one row per time and one column per
// element, e.g. signals.motor.measuredCurrent(:, 1), signals.positionReference.out.
void writeSignalsMat(const AtomicFile& file, const RunPlan& plan, const qelengine::SignalLog& log);

}  // namespace qelsim::run
