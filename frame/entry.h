// The plug-in's entry point: the sizes call (from the MATLAB command line, or from the host with
// its block structure) with its argument checks, and the host's run-time calls by method flag.
#pragma once

#include <cstdint>

#include "frame/block_table.h"
#include "hostapi/host_interface.h"

// The two functions a plug-in exports; everything else stays hidden.
#define QEL_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace qelframe {

// Raised by a sizes call whose input 1 is the host-call marker in a build no host loads.
inline constexpr char kMarkerWithoutHostIdentifier[] = "qel:plugin:HostCallMarkerWithoutHost";

// Both act on the plug-in's own kBlockTable: the method slots they fill are bound to it.
void mexEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void requiredApiVersion(uint32_t* release, uint32_t* apiVersion);

// Whether whoever loads the plug-in can pass its block structure through the host-call marker.
// Chosen when the plug-in is linked, not compiled: the same objects go into the host's plug-in
// (frame/marker_from_host.cpp, true) and into the Octave build (frame/marker_never_from_host.cpp,
// false), where no simulation is hosted and a marker column is only ever forged.
bool blockStructuresCanArrive();

}  // namespace qelframe
