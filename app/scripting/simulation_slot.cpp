/*
 * Keeps one process-wide slot, guarded by a mutex. A SlotLease takes the slot in its constructor
 * and frees it in its destructor, and the condition variable wakes any waiters when it is freed.
 */
#include "app/scripting/simulation_slot.h"

#include <condition_variable>
#include <mutex>

#include "app/common/error.h"

namespace qelsim::scripting {
namespace {

struct Slot {
    std::mutex mutex;
    std::condition_variable freed;
    bool taken = false;
    SlotLease::Use use = SlotLease::Use::run;
    std::string holder;
};

Slot& slot() {
    static Slot instance;
    return instance;
}

}  // namespace

SlotLease::SlotLease(Use use, std::string what) {
    Slot& s = slot();
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (!s.taken) break;
        // Only a run holder is waited for. An open holder throws at once, because it may be held
        // by this same thread.
        if (s.use == Use::open) {
            throw Error("", s.holder + " is open in this process and the plug-ins run one simulation at a time: "
                            "close it first (for simulations side by side use separate processes, or qelsim sweep)");
        }
        s.freed.wait(lock);
    }
    s.taken = true;
    s.use = use;
    s.holder = std::move(what);
}

SlotLease::~SlotLease() {
    Slot& s = slot();
    {
        const std::lock_guard lock(s.mutex);
        s.taken = false;
        s.holder.clear();
    }
    s.freed.notify_all();
}

}  // namespace qelsim::scripting
