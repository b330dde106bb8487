// The Octave front end of the simulation API: the MEX function qel_mex, called by qel_run.m and
// qel_info.m. Not a plug-in: it links the simulation API, which loads the plug-ins built for
// the stand-in host, and speaks Octave's MEX API to Octave. Only script_run.h (plain types) is
// included here, never the host interface, whose array type shares its names with Octave's.
//
//   [time, names, widths, values, summaryJson, units] =
//       qel_mex('run', file, json, settings, stopTime, solver, pluginDir)
//     file: a scenario file ('' for none); json: a scenario as JSON text or as a struct ('' for
//     none; neither: the built-in default); settings: an N x 2 cell of {'block.name', value};
//     stopTime: [] for the scenario's; solver: '' for the scenario's. Numbers are taken as the
//     doubles they are, never through a text form that rounds them.
//     values: one row per time, one column per logged value.
//   json = qel_mex('info', model)      ('' for the list of blocks)
#include <mex.h>
#include <octave/quit.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/common/error.h"
#include "app/scripting/script_run.h"

namespace {

using qelsim::Error;
using Json = nlohmann::ordered_json;

// An array's size as Octave writes it: "2x3", "1x1x2".
std::string sizeOf(const mxArray* array) {
    const mwSize* dimensions = mxGetDimensions(array);
    std::string text;
    for (mwSize k = 0; k < mxGetNumberOfDimensions(array); ++k) text += (k ? "x" : "") + std::to_string(dimensions[k]);
    return text;
}

// What an array is, for a message: "a logical value", "a complex value", "a cell", "a 2x3 matrix".
std::string kindOf(const mxArray* array) {
    if (mxIsEmpty(array)) return "an empty value";
    // A sparse array keeps only its nonzero elements: read as full, its values would be wrong.
    if (mxIsSparse(array)) return "a sparse " + sizeOf(array) + " matrix (give full(...))";
    if (mxIsChar(array) && mxGetNumberOfDimensions(array) == 2 && mxGetM(array) != 1) return "a " + sizeOf(array) + " character array";
    if (mxIsCell(array)) return "a cell";
    if (mxIsStruct(array)) return "a struct";
    if (mxIsLogical(array)) return "a logical value";
    if (mxIsChar(array)) return "a text";
    if (!mxIsNumeric(array)) return std::string("a value of class ") + mxGetClassName(array);
    if (mxIsComplex(array)) return "a complex value";
    if (mxGetNumberOfElements(array) == 1) return "a number";
    if (mxGetNumberOfDimensions(array) > 2) return "a " + sizeOf(array) + " array";
    return "a " + sizeOf(array) + " matrix";
}

// A row of characters as text; '' and [] are the empty text. Error naming `what` otherwise.
std::string text(const mxArray* array, const std::string& what) {
    if (mxIsEmpty(array) && (mxIsChar(array) || mxIsDouble(array))) return "";
    if (!mxIsChar(array) || mxGetNumberOfDimensions(array) != 2 || mxGetM(array) != 1) throw Error(what, "expected a text, got " + kindOf(array));
    char* chars = mxArrayToString(array);
    std::string result = chars != nullptr ? chars : "";
    mxFree(chars);
    return result;
}

// The elements of a real numeric array as doubles, column by column: single and the integer
// types are converted to the same value (an integer beyond 2^53, which no double holds, is
// refused). Error at `where` for logical, complex, cell, struct and text arrays.
std::vector<double> realNumbers(const mxArray* array, const std::string& where, const std::string& expected) {
    if (!mxIsNumeric(array) || mxIsComplex(array) || mxIsLogical(array) || mxIsSparse(array)) {
        throw Error(where, expected + ", got " + kindOf(array));
    }
    const size_t count = mxGetNumberOfElements(array);
    std::vector<double> values(count);
    const void* data = mxGetData(array);
    constexpr double kExactLimit = 9007199254740992.0;   // 2^53
    auto convert = [&](auto typed) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(typed)>>;
        for (size_t k = 0; k < count; ++k) {
            values[k] = static_cast<double>(typed[k]);
            if constexpr (std::is_integral_v<T>) {
                if (std::fabs(values[k]) > kExactLimit) throw Error(where, "the integer " + std::to_string(typed[k]) + " has no exact double");
            }
        }
    };
    switch (mxGetClassID(array)) {
        case mxDOUBLE_CLASS: convert(static_cast<const double*>(data)); break;
        case mxSINGLE_CLASS: convert(static_cast<const float*>(data)); break;
        case mxINT8_CLASS: convert(static_cast<const int8_t*>(data)); break;
        case mxUINT8_CLASS: convert(static_cast<const uint8_t*>(data)); break;
        case mxINT16_CLASS: convert(static_cast<const int16_t*>(data)); break;
        case mxUINT16_CLASS: convert(static_cast<const uint16_t*>(data)); break;
        case mxINT32_CLASS: convert(static_cast<const int32_t*>(data)); break;
        case mxUINT32_CLASS: convert(static_cast<const uint32_t*>(data)); break;
        case mxINT64_CLASS: convert(static_cast<const int64_t*>(data)); break;
        case mxUINT64_CLASS: convert(static_cast<const uint64_t*>(data)); break;
        default: throw Error(where, expected + ", got " + kindOf(array));
    }
    return values;
}

// A setting's value: a text, one real number, or a vector of them.
qelsim::run::SettingValue settingValue(const mxArray* value, const std::string& where) {
    const std::string expected = "expected a real number, a vector of real numbers or a text";
    if (mxIsEmpty(value)) throw Error(where, expected + ", got " + kindOf(value));
    if (mxIsChar(value) && mxGetNumberOfDimensions(value) == 2 && mxGetM(value) == 1) return text(value, where);
    if (mxGetNumberOfDimensions(value) > 2 || (mxGetM(value) > 1 && mxGetN(value) > 1)) {
        throw Error(where, expected + ", got " + kindOf(value));
    }
    std::vector<double> numbers = realNumbers(value, where, expected);
    if (numbers.size() == 1) return numbers.front();
    return numbers;
}

// One real number, for an option.
double realScalar(const mxArray* value, const std::string& where) {
    const std::string expected = "expected one real number";
    if (mxGetNumberOfElements(value) != 1) throw Error(where, expected + ", got " + kindOf(value));
    return realNumbers(value, where, expected).front();
}

// A number as JSON: exact, a whole one as an integer, one that is not finite as its text, which
// the scenario reader takes as that number.
Json jsonNumber(double value) {
    constexpr double kExactLimit = 9007199254740992.0;   // 2^53
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    if (value == std::trunc(value) && std::fabs(value) < kExactLimit && !(value == 0.0 && std::signbit(value))) {
        return static_cast<int64_t>(value);
    }
    return value;
}

// A struct as JSON, the way jsondecode reads it back, but with every number exact: a scalar
// struct is an object, a struct array or a cell an array, a text a string, a logical value true
// or false, a numeric scalar a number, a vector an array, a matrix an array of its rows.
Json structJson(const mxArray* value, const std::string& where) {
    const size_t count = mxGetNumberOfElements(value);
    if (mxGetNumberOfDimensions(value) > 2) throw Error(where, "arrays of more than two dimensions have no JSON form");
    if (mxIsChar(value)) return text(value, where);
    if (mxIsStruct(value)) {
        const int fields = mxGetNumberOfFields(value);
        auto object = [&](size_t index) {
            Json result = Json::object();
            for (int f = 0; f < fields; ++f) {
                const std::string name = mxGetFieldNameByNumber(value, f);
                const mxArray* field = mxGetFieldByNumber(value, index, f);
                result[name] = field != nullptr ? structJson(field, where + "." + name) : Json::array();
            }
            return result;
        };
        if (count == 1) return object(0);
        Json array = Json::array();
        for (size_t k = 0; k < count; ++k) array.push_back(object(k));
        return array;
    }
    if (mxIsCell(value)) {
        Json array = Json::array();
        for (size_t k = 0; k < count; ++k) {
            const mxArray* element = mxGetCell(value, k);
            array.push_back(element != nullptr ? structJson(element, where + "{" + std::to_string(k + 1) + "}") : Json::array());
        }
        return array;
    }
    std::vector<Json> elements;
    if (mxIsSparse(value)) throw Error(where, "expected a struct, cell, text, logical or real value, got " + kindOf(value));
    if (mxIsLogical(value)) {
        const mxLogical* logical = mxGetLogicals(value);
        for (size_t k = 0; k < count; ++k) elements.emplace_back(logical[k] != 0);
    } else {
        for (const double number : realNumbers(value, where, "expected a struct, cell, text, logical or real value")) {
            elements.push_back(jsonNumber(number));
        }
    }
    if (count == 1) return elements.front();
    const size_t rows = mxGetM(value);
    const size_t columns = mxGetN(value);
    if (rows <= 1 || columns <= 1) return Json(elements);
    // Column-major in Octave, an array of rows in JSON.
    Json matrix = Json::array();
    for (size_t r = 0; r < rows; ++r) {
        Json row = Json::array();
        for (size_t c = 0; c < columns; ++c) row.push_back(elements[c * rows + r]);
        matrix.push_back(std::move(row));
    }
    return matrix;
}

mxArray* column(const std::vector<double>& values) {
    mxArray* array = mxCreateDoubleMatrix(values.size(), 1, mxREAL);
    if (!values.empty()) std::memcpy(mxGetPr(array), values.data(), values.size() * sizeof(double));
    return array;
}

void runMex(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 6) throw std::invalid_argument("qel_mex('run', ...) takes six more arguments (use qel_run)");
    qelsim::scripting::RunRequest request;
    request.stopTimeOption = "stopTime";
    const std::string file = text(prhs[0], "scenario");
    if (!file.empty()) request.scenario.file = file;
    if (mxIsStruct(prhs[1])) {
        request.scenario.json = structJson(prhs[1], "scenario").dump();
        request.scenario.jsonOrigin = "scenario (struct)";
    } else if (const std::string json = text(prhs[1], "scenario"); !json.empty()) {
        request.scenario.json = json;
        request.scenario.jsonOrigin = "scenario (JSON text)";
    }
    const mxArray* settings = prhs[2];
    if (!mxIsCell(settings) || (!mxIsEmpty(settings) && mxGetN(settings) != 2)) throw Error("set", "expected an N x 2 cell of names and values");
    const size_t count = mxGetM(settings);
    for (size_t k = 0; count > 0 && mxGetN(settings) == 2 && k < count; ++k) {
        const std::string name = text(mxGetCell(settings, k), "set");
        const std::string where = "set." + name;
        request.settings.push_back(qelsim::run::makeSetting(name, settingValue(mxGetCell(settings, count + k), where), where));
    }
    if (!mxIsEmpty(prhs[3]) || !mxIsDouble(prhs[3])) request.stopTime = realScalar(prhs[3], "stopTime");
    const std::string solver = text(prhs[4], "solver");
    if (!solver.empty()) request.solver = solver;
    request.pluginDir = text(prhs[5], "pluginDir");

    // Ctrl-C: Octave's handler only marks the signal; octave_quit throws its interrupt here,
    // between chunks of steps, and the run is gone before Octave sees it.
    const qelsim::scripting::PlainRun run = qelsim::scripting::runPlain(request, [](int64_t) { octave_quit(); });

    const size_t rows = run.time.size();
    const auto columns = static_cast<size_t>(run.columns);
    plhs[0] = column(run.time);
    if (nlhs > 1) {
        plhs[1] = mxCreateCellMatrix(1, run.logged.size());
        for (size_t k = 0; k < run.logged.size(); ++k) mxSetCell(plhs[1], k, mxCreateString(run.logged[k].name.c_str()));
    }
    if (nlhs > 2) {
        plhs[2] = mxCreateDoubleMatrix(1, run.logged.size(), mxREAL);
        for (size_t k = 0; k < run.logged.size(); ++k) mxGetPr(plhs[2])[k] = run.logged[k].width;
    }
    if (nlhs > 3) {
        // Octave's matrices are column-major: the log's rows become rows.
        plhs[3] = mxCreateDoubleMatrix(rows, columns, mxREAL);
        double* values = mxGetPr(plhs[3]);
        for (size_t row = 0; row < rows; ++row) {
            for (size_t c = 0; c < columns; ++c) values[c * rows + row] = run.values[row * columns + c];
        }
    }
    if (nlhs > 4) plhs[4] = mxCreateString(run.summaryJson.c_str());
    if (nlhs > 5) {
        plhs[5] = mxCreateCellMatrix(1, run.logged.size());
        for (size_t k = 0; k < run.logged.size(); ++k) mxSetCell(plhs[5], k, mxCreateString(run.logged[k].unit.c_str()));
    }
}

void infoMex(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != 1) throw std::invalid_argument("qel_mex('info', ...) takes one more argument (use qel_info)");
    const std::string model = text(prhs[0], "model");
    plhs[0] = mxCreateString((model.empty() ? qelsim::scripting::blockListJson()
                                            : qelsim::scripting::blockReferenceJson(model)).c_str());
}

}  // namespace

// The one symbol this file exports (everything else is hidden).
extern "C" __attribute__((visibility("default"))) void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    std::string message;
    try {
        const std::string command = nrhs > 0 ? text(prhs[0], "command") : "";
        if (command == "run") {
            runMex(nlhs, plhs, nrhs - 1, prhs + 1);
        } else if (command == "info") {
            infoMex(plhs, nrhs - 1, prhs + 1);
        } else {
            throw std::invalid_argument("qel_mex: expected 'run' or 'info' first (use qel_run, qel_info)");
        }
        return;
    } catch (const octave::interrupt_exception&) {
        throw;   // Octave's own interrupt, which it handles as for any of its functions
    } catch (const std::exception& error) {
        message = error.what();
    }
    // Raised once every object of the call is gone: Octave's error leaves this function.
    mexErrMsgIdAndTxt("qel:error", "%s", message.c_str());
}
