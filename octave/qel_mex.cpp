// The Octave front end of the simulation API: the MEX function qel_mex, called by qel_run.m and
// qel_info.m. Not a plug-in: it links the simulation API, which loads the plug-ins built for
// the stand-in host, and speaks Octave's MEX API to Octave. Only script_run.h (plain types) is
// included here, never the host interface, whose array type shares its names with Octave's.
//
//   [time, names, widths, values, summaryJson, units] =
//       qel_mex('run', file, json, settings, stopTime, solver, pluginDir)
//     file or json: the scenario ('' for neither: the built-in default); settings: a cell of
//     'block.name=value' texts; stopTime: [] for the scenario's; solver: '' for the scenario's.
//     values: one row per time, one column per logged value.
//   json = qel_mex('info', model)      ('' for the list of blocks)
#include <mex.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app/scripting/script_run.h"

namespace {

std::string text(const mxArray* array, const char* what) {
    if (!mxIsChar(array)) throw std::invalid_argument(std::string(what) + " must be text");
    char* chars = mxArrayToString(array);
    std::string result = chars != nullptr ? chars : "";
    mxFree(chars);
    return result;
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
    const std::string file = text(prhs[0], "the scenario file");
    const std::string json = text(prhs[1], "the scenario text");
    if (!file.empty()) request.scenario.file = file;
    if (!json.empty()) request.scenario.json = json;
    request.scenario.jsonOrigin = "scenario (struct)";
    if (!mxIsCell(prhs[2])) throw std::invalid_argument("the settings must be a cell of texts");
    for (size_t k = 0; k < mxGetNumberOfElements(prhs[2]); ++k) {
        request.settings.push_back(text(mxGetCell(prhs[2], k), "a setting"));
    }
    if (!mxIsEmpty(prhs[3])) {
        if (!mxIsDouble(prhs[3]) || mxGetNumberOfElements(prhs[3]) != 1) throw std::invalid_argument("stopTime: expected one number");
        request.stopTime = mxGetScalar(prhs[3]);
    }
    const std::string solver = text(prhs[4], "the solver");
    if (!solver.empty()) request.solver = solver;
    request.pluginDir = text(prhs[5], "the plug-in folder");

    const qelsim::scripting::PlainRun run = qelsim::scripting::runPlain(request);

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
    const std::string model = text(prhs[0], "the block's name");
    plhs[0] = mxCreateString((model.empty() ? qelsim::scripting::blockListJson()
                                            : qelsim::scripting::blockReferenceJson(model)).c_str());
}

}  // namespace

// The one symbol this file exports (everything else is hidden).
extern "C" __attribute__((visibility("default"))) void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    std::string message;
    try {
        const std::string command = nrhs > 0 ? text(prhs[0], "the command") : "";
        if (command == "run") {
            runMex(nlhs, plhs, nrhs - 1, prhs + 1);
        } else if (command == "info") {
            infoMex(plhs, nrhs - 1, prhs + 1);
        } else {
            throw std::invalid_argument("qel_mex: expected 'run' or 'info' first (use qel_run, qel_info)");
        }
        return;
    } catch (const std::exception& error) {
        message = error.what();
    }
    // Raised once every object of the call is gone: Octave's error leaves this function.
    mexErrMsgIdAndTxt("qel:error", "%s", message.c_str());
}
