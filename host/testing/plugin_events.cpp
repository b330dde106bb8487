#include "host/testing/plugin_events.h"

#include "host/block_structure.h"

namespace qelhost {
namespace {

std::vector<PluginEvent>& events() {
    static std::vector<PluginEvent> record;
    return record;
}

void recordEvent(const SimStruct* block, const char* modelName, const char* eventName) {
    events().push_back({block, modelName != nullptr ? modelName : "", eventName != nullptr ? eventName : ""});
}

// A test that uses the record links this file, and the host hands it every event from the start.
[[maybe_unused]] const bool installed = (setPluginEventSink(recordEvent), true);

}  // namespace

std::vector<PluginEvent>& pluginEvents() { return events(); }

}  // namespace qelhost
