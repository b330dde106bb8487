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

}  // namespace

std::vector<PluginEvent>& pluginEvents() {
    static const bool installed = (setPluginEventSink(recordEvent), true);
    (void)installed;
    return events();
}

}  // namespace qelhost
