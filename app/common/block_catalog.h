// The eight blocks as qelsim shows them: each block's own description (ports, arguments with
// unit, meaning, range and default, continuous states, record fields), the one the plug-in is built
// from. Sample times and sizes are always taken from the plug-in's own registration, and a test
// checks that every description agrees with what its plug-in registers.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "runtime/block_description.h"

namespace qelsim {

using BlockInfo = qeldesc::BlockDescription;
using PortInfo = qeldesc::PortDescription;
using ArgumentInfo = qeldesc::ArgumentDescription;
using FieldInfo = qeldesc::FieldDescription;

// All eight blocks: the two plants first, then the controllers.
std::span<const BlockInfo> blockCatalog();

// The block of a model name, given with or without the plug-in suffix "_msp"; null if unknown.
const BlockInfo* findBlock(std::string_view modelOrPluginName);

// The plug-in's name: the model name with "_msp".
std::string pluginName(const BlockInfo& block);

// Sum of the widths: the number of doubles of all ports, or of all argument values.
int totalWidth(std::span<const PortInfo> ports);
int totalWidth(std::span<const ArgumentInfo> arguments);

// Where the plug-ins lie when no --plugin-dir says: the environment variable QEL_PLUGIN_DIR if set,
// else the build tree's, seen from the executable: <exe dir>/../plugins.
std::filesystem::path defaultPluginDir(const char* argv0);
// The plug-in file of a block in a plug-in directory: <dir>/<model>_msp.mexa64.
std::filesystem::path pluginPath(const std::filesystem::path& dir, const BlockInfo& block);

}  // namespace qelsim
