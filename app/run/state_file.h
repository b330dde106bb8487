// The saved state of a run in one MAT file: the engine's own state (step, step size, every
// signal value) and every plug-in block's simulation state as its get method made it. A block's
// state is a tree of host arrays whose field names need not be MATLAB names, so each struct is
// stored as a pair of cells, its field names and its field values; numeric arrays keep their
// class, shape and bytes, and an absent field is an empty cell. The file loads in MATLAB and
// Octave as the struct `qelState`.
//
// The header text of the file carries the SHA-256 of everything after the header, so that a
// damaged file is refused before any of it is parsed; the struct names the scenario as run (a
// digest) and the solver, so that a state does not continue another run.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/common/files.h"
#include "host/engine/engine.h"

namespace qelsim::run {

// What a state belongs to: a run of the same scenario (same settings) with the same solver.
struct StateOrigin {
    std::string scenarioDigest;   // scenarioDigest() of the scenario as run
    std::string solver;           // "ode4"
};

// SHA-256 of the scenario document as run (settings applied), its stop time left out: a state
// may continue to any later time.
std::string scenarioDigest(const nlohmann::ordered_json& document);

// Writes into the temporary file of `file`, sealed with its checksum.
void writeStateFile(const AtomicFile& file, const std::string& scenarioName, const StateOrigin& origin,
                    const qelengine::EngineState& state);

// Error naming the file and the item when it is not a state this program wrote, when it is
// damaged, or when it belongs to another scenario or solver than `expected`.
qelengine::EngineState readStateFile(const std::filesystem::path& file, const StateOrigin& expected);

// A state with the origin its file records, for a front end that keeps states apart from runs
// (the Python module) and checks the origin when it restores one.
struct SavedState {
    qelengine::EngineState state;
    StateOrigin origin;
};
// As readStateFile, the origin read instead of checked.
SavedState readSavedState(const std::filesystem::path& file);
// Error at `place` when a state saved by a run of `saved` origin cannot continue a run of `expected`.
void checkStateOrigin(const std::string& place, const StateOrigin& saved, const StateOrigin& expected);

// Writes the checksum of the payload into the header of a MAT file written as a state file.
// writeStateFile does it; the fuzzer uses it to make a made-up file pass the checksum.
void sealStateFile(const std::filesystem::path& file);

}  // namespace qelsim::run
