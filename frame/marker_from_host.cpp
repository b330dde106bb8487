// Linked into the plug-ins the simulation host loads: its sizes call brings the block structure.
#include "frame/entry.h"

bool qelframe::blockStructuresCanArrive() { return true; }
