// The files a run leaves in its output folder: signals.csv, signals.mat, plot.png and
// summary.json. Each is written under a temporary name and all are renamed once every one is
// complete, so a failure leaves none of them half-written. A new output format is one row of
// kOutputFiles in outputs.cpp and a function that writes it.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/run/run_plan.h"
#include "host/engine/engine.h"

namespace qelsim::run {

// What the writers of the output files are given.
struct RunResults {
    const RunPlan& plan;
    const qelengine::SignalLog& log;
    const nlohmann::ordered_json& summary;
};

// Creates `dir` if needed and writes every output file into it. Error naming the file.
void writeResults(const std::filesystem::path& dir, const RunResults& results);

// The names of the files writeResults leaves, for messages: "signals.csv, signals.mat, ...".
std::string outputFileNames();

}  // namespace qelsim::run
