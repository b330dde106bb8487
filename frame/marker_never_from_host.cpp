// Linked into the Octave build: Octave hosts no simulation, so every call is a command-line call
// and a column that looks like the host-call marker is taken as bad arguments, never as an address.
#include "frame/entry.h"

bool qelframe::blockStructuresCanArrive() { return false; }
