// The two functions every plug-in exports, compiled into each plug-in from its block directory's
// object library (a static archive would drop them: nothing inside the plug-in calls them).
#include "frame/entry.h"

QEL_PLUGIN_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    qelframe::mexEntry(nlhs, plhs, nrhs, prhs);
}

QEL_PLUGIN_EXPORT void mexfilerequiredapiversion(uint32_t* release, uint32_t* apiVersion) {
    qelframe::requiredApiVersion(release, apiVersion);
}
