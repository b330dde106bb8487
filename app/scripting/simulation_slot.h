// The blocks' plug-ins keep per-process state: two simulations (or a simulation and a single
// block) must never run at once in one process. A front end takes the process's one slot for as
// long as it uses the plug-ins. A run that holds it briefly makes others wait their turn; an open
// simulation or block that a script holds refuses others with a clear message instead, since
// waiting for it could wait forever (the same thread may hold it).
#pragma once

#include <string>

namespace qelsim::scripting {

class SlotLease {
public:
    enum class Use { run, open };

    // Takes the slot. Waits while a run holds it; Error when an open simulation or block does.
    // `what` names the holder in the message others get ("a qel.Simulation").
    SlotLease(Use use, std::string what);
    ~SlotLease();
    SlotLease(const SlotLease&) = delete;
    SlotLease& operator=(const SlotLease&) = delete;
};

}  // namespace qelsim::scripting
