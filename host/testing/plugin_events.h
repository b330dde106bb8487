// The test host's record of plugin events. The production host passes the events on to no one;
// the first call of pluginEvents() makes the host hand every later event to this record.
#pragma once

#include <string>
#include <vector>

#include "hostapi/host_interface.h"

namespace qelhost {

struct PluginEvent {
    const SimStruct* block;
    std::string modelName;
    std::string eventName;
};

// Every plugin event of the process since the first call, in order.
std::vector<PluginEvent>& pluginEvents();

}  // namespace qelhost
