/*
 * Saves and reads a run's engine state as a MAT file. On the write side, encode turns each block's
 * host array tree into MAT variables: structs become fieldNames/fieldValues cell pairs, a null
 * array becomes an empty cell, and numbers become raw bytes with their class. writeStateFile wraps
 * these in the `qelState` struct under a header whose digest is zeros, and seal then rereads the
 * file and writes the SHA-256 of everything after the 128-byte header into it. readState checks,
 * in order, the header text, the checksum, the MAT layout, the format and the origin, and only
 * then decodes the blocks with Decoder, whose every check throws an Error naming the file and the
 * item.
 */
#include "app/run/state_file.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <span>
#include <string_view>

#include "app/common/error.h"
#include "app/run/digest.h"
#include "app/run/mat_file.h"
#include "host/mx_arrays.h"

namespace qelsim::run {
namespace {

// kVariable names the top struct in the file; a file whose format text is anything other than
// kFormat is refused on reading.
constexpr const char* kVariable = "qelState";
constexpr const char* kFormat = "qelsim state 2";

// One row of the class table, which works both ways: encode looks up the host class, decode looks
// up the matio class.
struct ClassPair {
    mxClassID host;
    matio_classes mat;
};

// Numeric classes outside this table fail on both sides: encode throws for them, and decode falls
// through to "unsupported class".
constexpr std::array<ClassPair, 10> kClasses = {{
    {mxDOUBLE_CLASS, MAT_C_DOUBLE}, {mxSINGLE_CLASS, MAT_C_SINGLE}, {mxINT8_CLASS, MAT_C_INT8}, {mxUINT8_CLASS, MAT_C_UINT8},
    {mxINT16_CLASS, MAT_C_INT16}, {mxUINT16_CLASS, MAT_C_UINT16}, {mxINT32_CLASS, MAT_C_INT32}, {mxUINT32_CLASS, MAT_C_UINT32},
    {mxINT64_CLASS, MAT_C_INT64}, {mxUINT64_CLASS, MAT_C_UINT64},
}};

// `where` is the path for messages, growing per field, e.g. "block 'motor'" then "block
// 'motor'.x". Field values go in with empty names because they sit inside cells. The checks run in
// this order: null, struct, string, complex, numeric.
MatVar encode(const std::string& name, const mxArray* array, const std::string& where) {
    if (array == nullptr) return matCell(name, {});
    if (qelhost::isStruct(array)) {
        if (qelhost::numberOfElements(array) != 1) throw Error(where, "only 1x1 structs can be saved");
        std::vector<MatVar> names;
        std::vector<MatVar> values;
        const int fields = mxGetNumberOfFields_800(array);
        for (int f = 0; f < fields; ++f) {
            const std::string field(qelhost::fieldName(array, f));
            names.push_back(matText("", field));
            values.push_back(encode("", mxGetFieldByNumber_800(array, 0, f), where + "." + field));
        }
        std::vector<MatStructField> parts;
        parts.push_back({"fieldNames", matCell("fieldNames", std::move(names))});
        parts.push_back({"fieldValues", matCell("fieldValues", std::move(values))});
        return matStruct(name, std::move(parts));
    }
    // Strings are tested before the class lookup, so a host string is stored as MAT text, not as
    // raw character bytes.
    if (qelhost::isString(array)) return matText(name, qelhost::stringOf(array));
    if (mxIsComplex_800(array)) throw Error(where, "complex arrays cannot be saved");
    const mxClassID classId = mxGetClassID_800(array);
    for (const ClassPair& pair : kClasses) {
        if (pair.host == classId) {
            // The shape is stored as the host's M by N and the bytes as the host holds them, so
            // decode can rebuild the matrix from rank-2 dimensions.
            return matRaw(name, pair.mat, qelhost::bytesOf(array), mxGetM_800(array), mxGetN_800(array));
        }
    }
    // The message gives the class as its numeric ID.
    throw Error(where, "an array of class " + std::to_string(static_cast<int>(classId)) + " cannot be saved");
}

// Checks and converts the matio variables of a state file; every check fails through fail, so each
// error names the file and the path of the item.
class Decoder {
public:
    explicit Decoder(std::string file) : file_(std::move(file)) {}

    // Being noreturn lets field and decode end in a call to fail without a return statement.
    [[noreturn]] void fail(const std::string& where, const std::string& what) const {
        throw Error(file_, where + ": " + what + " (not a state saved by qelsim run)");
    }

    // Number of elements; fails when the dimensions are missing or their product overflows.
    size_t count(const matvar_t* var, const std::string& where) const {
        // A rank of 0 gives a count of 1. The overflow test runs before the multiply, and a zero
        // length skips it, so any zero dimension gives 0. For example, dims 2x3 give 6.
        if (var->rank < 0 || (var->rank > 0 && var->dims == nullptr)) fail(where, "no dimensions");
        size_t n = 1;
        for (int d = 0; d < var->rank; ++d) {
            const size_t length = var->dims[d];
            if (length != 0 && n > std::numeric_limits<size_t>::max() / length) fail(where, "dimensions too large");
            n *= length;
        }
        return n;
    }

    // What matio read must hold the `n` elements the dimensions promise.
    void requireData(const matvar_t* var, size_t n, size_t elementBytes, const std::string& where) const {
        // Dividing nbytes rather than multiplying n cannot overflow. For example, nbytes 20 with
        // 8-byte elements holds 2, so a promised n of 3 fails.
        if (n == 0) return;
        if (var->data == nullptr || var->nbytes / elementBytes < n) fail(where, "less data than its dimensions say");
    }

    matvar_t* field(const matvar_t* structVar, const char* name, const std::string& where) const {
        // A struct's data is read as one matvar_t pointer per field, which is why requireData is
        // checked against the field count. A matching name whose value is null is skipped, so the
        // search goes on and may end in "missing".
        if (structVar->class_type != MAT_C_STRUCT || count(structVar, where) != 1) fail(where, "expected a 1x1 struct");
        const unsigned fields = Mat_VarGetNumberOfFields(const_cast<matvar_t*>(structVar));
        char* const* names = Mat_VarGetStructFieldnames(structVar);
        if (fields > 0 && names == nullptr) fail(where, "a struct without field names");
        requireData(structVar, fields, sizeof(matvar_t*), where);
        for (unsigned f = 0; f < fields; ++f) {
            if (names[f] == nullptr || std::strcmp(names[f], name) != 0) continue;
            matvar_t* value = static_cast<matvar_t* const*>(structVar->data)[f];
            if (value != nullptr) return value;
        }
        fail(where + "." + name, "missing");
    }

    std::string text(const matvar_t* var, const std::string& where) const {
        // Only the first byte of each character's storage is kept, for as many characters as the
        // dimensions count.
        if (var->class_type != MAT_C_CHAR || var->isComplex) fail(where, "expected a text");
        const size_t n = count(var, where);
        const size_t bytes = static_cast<size_t>(var->data_size);
        if (bytes != 1 && bytes != 2 && bytes != 4) fail(where, "a text of an unknown character size");
        requireData(var, n, bytes, where);
        std::string result;
        const auto* data = static_cast<const uint8_t*>(var->data);
        for (size_t i = 0; i < n; ++i) result.push_back(static_cast<char>(data[i * bytes]));
        return result;
    }

    // `expected` values, or any number of them when 0.
    std::span<const double> doubles(const matvar_t* var, size_t expected, const std::string& where) const {
        // The matio class, the stored type and the 8-byte element size must all say double. The
        // returned span points into var's own data and is only valid while var lives.
        if (var->class_type != MAT_C_DOUBLE || var->data_type != MAT_T_DOUBLE || var->isComplex ||
            var->data_size != static_cast<int>(sizeof(double))) {
            fail(where, "expected real doubles");
        }
        const size_t n = count(var, where);
        if (expected != 0 && n != expected) fail(where, "expected " + std::to_string(expected) + " values");
        requireData(var, n, sizeof(double), where);
        // An empty variable gives an empty span without touching data, which may be null.
        if (n == 0) return {};
        return {static_cast<const double*>(var->data), n};
    }

    // Checks that var is a cell whose pointer array covers its count, so cell() can index it.
    size_t cellCount(const matvar_t* var, const std::string& where) const {
        if (var->class_type != MAT_C_CELL) fail(where, "expected a cell array");
        const size_t n = count(var, where);
        requireData(var, n, sizeof(matvar_t*), where);
        return n;
    }

    matvar_t* cell(const matvar_t* var, size_t index, const std::string& where) const {
        // An index out of range and a null element both count as missing; the message uses
        // MATLAB's one-based brace index, so index 0 shows as "{1}".
        matvar_t* element = index < cellCount(var, where) ? static_cast<matvar_t* const*>(var->data)[index] : nullptr;
        if (element == nullptr) fail(where + "{" + std::to_string(index + 1) + "}", "missing");
        return element;
    }

    // Builds the host array tree; the result belongs to the current array scope.
    mxArray* decode(const matvar_t* var, const std::string& where, int depth = 0) const {
        // Far deeper than any block's state; a bound keeps a made-up file off the stack's end.
        constexpr int kMaxDepth = 32;
        if (depth > kMaxDepth) fail(where, "structs nested too deep");
        // An empty cell decodes to null, the absent field that encode wrote for a null array; any
        // other cell is refused.
        if (var->class_type == MAT_C_CELL) {
            if (cellCount(var, where) != 0) fail(where, "a cell here must be empty");
            return nullptr;
        }
        if (var->class_type == MAT_C_STRUCT) {
            const matvar_t* names = field(var, "fieldNames", where);
            const matvar_t* values = field(var, "fieldValues", where);
            const size_t numFields = cellCount(names, where + ".fieldNames");
            // The INT32_MAX bound is needed because the field count is passed on as an int to
            // mxCreateStructMatrix_800 and mxSetFieldByNumber_800.
            if (cellCount(values, where + ".fieldValues") != numFields || numFields > static_cast<size_t>(INT32_MAX)) {
                fail(where, "fieldNames and fieldValues must be cells of one length");
            }
            std::vector<std::string> fieldNames;
            // All names are read before the struct is created; `pointers` points into fieldNames,
            // which outlives the create call.
            for (size_t f = 0; f < numFields; ++f) fieldNames.push_back(text(cell(names, f, where + ".fieldNames"), where + ".fieldNames"));
            std::vector<const char*> pointers;
            for (const std::string& name : fieldNames) pointers.push_back(name.c_str());
            mxArray* result = mxCreateStructMatrix_800(1, 1, static_cast<int>(pointers.size()), pointers.data());
            for (size_t f = 0; f < fieldNames.size(); ++f) {
                mxArray* value = decode(cell(values, f, where + ".fieldValues"), where + "." + fieldNames[f], depth + 1);
                // A null value leaves the field unset, the way it was absent when encoded.
                if (value != nullptr) mxSetFieldByNumber_800(result, 0, static_cast<int>(f), value);
            }
            return result;
        }
        if (var->class_type == MAT_C_CHAR) return mxCreateString_800(text(var, where).c_str());
        // Numeric data must be a rank-2 matrix whose element size matches its class; exactly n
        // elements' bytes are copied into the new dims[0] by dims[1] matrix.
        for (const ClassPair& pair : kClasses) {
            if (pair.mat != var->class_type) continue;
            if (var->rank != 2) fail(where, "expected a matrix");
            const size_t elementBytes = matElementBytes(var->class_type);
            if (var->isComplex || var->data_size != static_cast<int>(elementBytes)) fail(where, "numeric data of the wrong kind");
            const size_t n = count(var, where);
            requireData(var, n, elementBytes, where);
            mxArray* result = mxCreateNumericMatrix_800(var->dims[0], var->dims[1], pair.host, mxREAL);
            if (n > 0) std::memcpy(mxGetData_800(result), var->data, n * elementBytes);
            return result;
        }
        fail(where, "an array of an unsupported class");
    }

private:
    // The name every failure leads with.
    std::string file_;
};

// The descriptive text of the MAT header: the format, then the payload's SHA-256 in hex.
constexpr std::string_view kHeaderText = "MATLAB 5.0 MAT-file, qelsim state, sha256 ";
// A SHA-256 in hex is 64 characters; it follows the header text directly, and the checksum covers
// every byte from offset 128, the end of the MAT header.
constexpr size_t kDigestLength = 64;
constexpr size_t kHeaderBytes = 128;
// State files are a few kilobytes; the bound keeps a wrong file from being read whole.
constexpr std::uintmax_t kMaxStateBytes = 256u << 20;

// The whole file; `shown` is the name messages give it (the target of a file being written).
std::string readBytes(const std::filesystem::path& file, const std::string& shown) {
    // The size is taken first, so the cap is checked before anything is allocated. A file_size
    // failure reports its own message; a failed open or a short read reports errno's text.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) throw Error(shown, "cannot read the state file: " + error.message());
    if (size > kMaxStateBytes) throw Error(shown, "too large for a state file");
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        throw Error(shown, std::string("cannot read the state file: ") + std::strerror(errno));
    }
    return bytes;
}

// The whole file is read back and hashed past the header, and the 64 placeholder zeros just after
// the header text are overwritten in place. The in|out mode keeps the file from being truncated,
// and the check after close() also catches a failed flush.
void seal(const std::filesystem::path& file, const std::string& shown) {
    const std::string bytes = readBytes(file, shown);
    if (bytes.size() < kHeaderBytes) throw Error(shown, "too short for a MAT file");
    const std::string digest = sha256Hex(std::string_view(bytes).substr(kHeaderBytes));
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(kHeaderText.size()));
    out.write(digest.data(), static_cast<std::streamsize>(digest.size()));
    out.close();
    if (!out) throw Error(shown, std::string("cannot write the state file: ") + std::strerror(errno));
}

}  // namespace

// Works on a copy, so the caller's document is left alone. A document that is not an object is
// hashed as dumped. ordered_json keeps key order, so a document with the same content in a
// different key order gives another digest.
std::string scenarioDigest(const nlohmann::ordered_json& document) {
    nlohmann::ordered_json asRun = document;
    // The solver is checked on its own, for a clearer message.
    if (asRun.is_object()) {
        asRun.erase("stopTime");
        asRun.erase("solver");
    }
    return sha256Hex(asRun.dump());
}

// Builds three cells that run in parallel, with one entry per block in the state's order, so index
// b in each refers to the same block.
void writeStateFile(const AtomicFile& file, const std::string& scenarioName, const StateOrigin& origin,
                    const qelengine::EngineState& state) {
    std::vector<MatVar> names;
    std::vector<MatVar> models;
    std::vector<MatVar> states;
    for (const qelengine::BlockState& block : state.blocks) {
        names.push_back(matText("", block.name));
        models.push_back(matText("", block.modelName));
        states.push_back(encode("", block.simState.get(), "block '" + block.name + "'"));
    }
    std::vector<MatStructField> fields;
    fields.push_back({"format", matText("format", kFormat)});
    fields.push_back({"scenario", matText("scenario", scenarioName)});
    fields.push_back({"scenarioDigest", matText("scenarioDigest", origin.scenarioDigest)});
    fields.push_back({"solver", matText("solver", origin.solver)});
    fields.push_back({"step", matScalar("step", static_cast<double>(state.step))});
    fields.push_back({"stepSize", matScalar("stepSize", state.stepSize)});
    // `time` is step times stepSize, e.g. step 20000 at 1e-5 s gives 0.2; readState does not read
    // it back.
    fields.push_back({"time", matScalar("time", static_cast<double>(state.step) * state.stepSize)});
    // The signal values are stored as an N by 1 column.
    fields.push_back({"signals", matDoubles("signals", state.signals, state.signals.size(), 1)});
    fields.push_back({"blockNames", matCell("blockNames", std::move(names))});
    fields.push_back({"blockModels", matCell("blockModels", std::move(models))});
    fields.push_back({"blockStates", matCell("blockStates", std::move(states))});
    // The zeros hold the digest's place, so seal can write the real digest without shifting any
    // bytes.
    const std::string header = std::string(kHeaderText) + std::string(kDigestLength, '0');
    MatWriter writer(file, false, header.c_str());
    writer.write(matStruct(kVariable, std::move(fields)));
    writer.close();
    // The temporary file is sealed, but messages name the target, the file the user asked for.
    seal(file.path(), file.target().string());
}

// Here the file is named by its own path in messages.
void sealStateFile(const std::filesystem::path& file) { seal(file, file.string()); }

void checkStateOrigin(const std::string& place, const StateOrigin& saved, const StateOrigin& expected) {
    // The solver is compared first: scenarioDigest leaves the solver out, so a run that differs
    // only in solver gets this message with its --solver hint.
    if (saved.solver != expected.solver) {
        throw Error(place, "the state was saved by a run with solver " + saved.solver + ", this run uses " + expected.solver +
                               " (give --solver " + saved.solver + " to continue it)");
    }
    if (saved.scenarioDigest != expected.scenarioDigest) {
        throw Error(place, "the state was saved by a run of another scenario or with other --set values; "
                           "it continues only the run it came from");
    }
}

namespace {

// The state of `file` with the origin it records; with `expected`, a state of another origin is
// refused before its blocks are read.
SavedState readState(const std::filesystem::path& file, const StateOrigin* expected) {
    // The raw bytes are checked in their own scope and dropped before matio opens the file, so a
    // damaged or forged file is refused before it is parsed.
    const Decoder decoder(file.string());
    {
        const std::string bytes = readBytes(file, file.string());
        if (bytes.size() < kHeaderBytes || bytes.compare(0, kHeaderText.size(), kHeaderText) != 0) {
            throw Error(file.string(), "not a state saved by this version of qelsim run (no checksum in its header)");
        }
        // The 64 characters after the header text must equal the hash of everything from byte 128
        // on, as seal wrote it.
        if (bytes.compare(kHeaderText.size(), kDigestLength, sha256Hex(std::string_view(bytes).substr(kHeaderBytes))) != 0) {
            throw Error(file.string(), "the state file is damaged: its content does not match its checksum");
        }
        const std::string problem = matLayoutProblem(bytes);
        if (!problem.empty()) decoder.fail("MAT layout", problem);
    }
    MatReader reader(file);
    MatVar root = reader.read(kVariable);
    if (!root) decoder.fail(kVariable, "missing");
    const matvar_t* top = root.get();
    const std::string where = kVariable;
    if (decoder.text(decoder.field(top, "format", where), where + ".format") != kFormat) {
        decoder.fail(where + ".format", "unknown format");
    }
    SavedState saved;
    saved.origin.solver = decoder.text(decoder.field(top, "solver", where), where + ".solver");
    saved.origin.scenarioDigest = decoder.text(decoder.field(top, "scenarioDigest", where), where + ".scenarioDigest");
    // Only readStateFile passes `expected`; readSavedState passes null and leaves the check to the
    // caller.
    if (expected != nullptr) checkStateOrigin(file.string(), saved.origin, *expected);
    qelengine::EngineState& state = saved.state;
    // Step indices stay far below 2^53, where doubles stop holding every integer.
    constexpr double kMaxStep = 9007199254740992.0;
    const double step = decoder.doubles(decoder.field(top, "step", where), 1, where + ".step")[0];
    // The negated test also catches NaN; 2.5 fails the floor test, and so does -1 the range test.
    if (!(step >= 0.0 && step < kMaxStep) || step != std::floor(step)) decoder.fail(where + ".step", "not a step index");
    state.step = static_cast<int64_t>(step);
    state.stepSize = decoder.doubles(decoder.field(top, "stepSize", where), 1, where + ".stepSize")[0];
    // Any number of signal values is accepted here, including none.
    const std::span<const double> values = decoder.doubles(decoder.field(top, "signals", where), 0, where + ".signals");
    state.signals.assign(values.begin(), values.end());

    const matvar_t* names = decoder.field(top, "blockNames", where);
    const matvar_t* models = decoder.field(top, "blockModels", where);
    const matvar_t* states = decoder.field(top, "blockStates", where);
    const size_t numBlocks = decoder.cellCount(names, where + ".blockNames");
    // Every block needs a name, a model and a state, so the three cells must be the same length.
    if (decoder.cellCount(models, where + ".blockModels") != numBlocks || decoder.cellCount(states, where + ".blockStates") != numBlocks) {
        decoder.fail(where + ".blockNames", "the block lists differ in length");
    }
    for (size_t b = 0; b < numBlocks; ++b) {
        qelengine::BlockState block;
        block.name = decoder.text(decoder.cell(names, b, where + ".blockNames"), where + ".blockNames");
        block.modelName = decoder.text(decoder.cell(models, b, where + ".blockModels"), where + ".blockModels");
        // The tree is built in a scope of its own, so that a failure halfway frees what was built.
        qelhost::ArrayScope scope;
        mxArray* simState = decoder.decode(decoder.cell(states, b, where + ".blockStates"), "block '" + block.name + "'");
        // A block's state must not be the empty cell that stands for an absent array.
        if (simState == nullptr) decoder.fail("block '" + block.name + "'", "no state");
        block.simState = qelhost::takeArray(simState);
        state.blocks.push_back(std::move(block));
    }
    return saved;
}

}  // namespace

// The origin is checked against `expected` before any block is decoded.
qelengine::EngineState readStateFile(const std::filesystem::path& file, const StateOrigin& expected) {
    return readState(file, &expected).state;
}

// The origin is returned as the file records it, unchecked.
SavedState readSavedState(const std::filesystem::path& file) { return readState(file, nullptr); }

}  // namespace qelsim::run
