// The test host's record of plugin events. The production host passes the events on to no one;
// a program linked with this record gets every event of the process in it.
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

// Every plugin event of the process, in order.
std::vector<PluginEvent>& pluginEvents();

}  // namespace qelhost
