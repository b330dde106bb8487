#include "app/common/block_catalog.h"

#include <array>
#include <cstdlib>
#include <system_error>

#include "controllers/Qel_Lib_wexa_current_controller_dq_sub_description.h"
#include "controllers/Qel_Lib_wexa_current_controller_sub_description.h"
#include "controllers/Qel_Lib_wexa_position_controller_dq_sub_description.h"
#include "controllers/Qel_Lib_wexa_position_controller_sub_description.h"
#include "controllers/Qel_Lib_wexa_velocity_controller_dq_sub_description.h"
#include "controllers/Qel_Lib_wexa_velocity_controller_sub_description.h"
#include "plants/Qel_Lib_motor_dq_sub_description.h"
#include "plants/Qel_Lib_motor_sub_description.h"

namespace qelsim {
namespace {

constexpr std::string_view kPluginSuffix = "_msp";
constexpr std::string_view kPluginExtension = ".mexa64";

// Copies of the descriptions (spans into their constant data), the two plants first.
constexpr std::array kBlocks = {
    Qel_Lib_motor_dq_sub::kDescription,
    Qel_Lib_motor_sub::kDescription,
    Qel_Lib_wexa_current_controller_sub::kDescription,
    Qel_Lib_wexa_current_controller_dq_sub::kDescription,
    Qel_Lib_wexa_velocity_controller_sub::kDescription,
    Qel_Lib_wexa_velocity_controller_dq_sub::kDescription,
    Qel_Lib_wexa_position_controller_sub::kDescription,
    Qel_Lib_wexa_position_controller_dq_sub::kDescription,
};

}  // namespace

std::span<const BlockInfo> blockCatalog() { return kBlocks; }

const BlockInfo* findBlock(std::string_view modelOrPluginName) {
    std::string_view name = modelOrPluginName;
    if (name.ends_with(kPluginSuffix)) {
        name.remove_suffix(kPluginSuffix.size());
    }
    for (const BlockInfo& block : kBlocks) {
        if (block.modelName == name) {
            return &block;
        }
    }
    return nullptr;
}

std::string pluginName(const BlockInfo& block) {
    return std::string(block.modelName) + std::string(kPluginSuffix);
}

int totalWidth(std::span<const PortInfo> ports) {
    int total = 0;
    for (const PortInfo& port : ports) {
        total += port.width;
    }
    return total;
}

int totalWidth(std::span<const ArgumentInfo> arguments) {
    int total = 0;
    for (const ArgumentInfo& argument : arguments) {
        total += argument.width;
    }
    return total;
}

std::filesystem::path defaultPluginDir(const char* argv0) {
    namespace fs = std::filesystem;
    // The same rule as the Python and Octave front ends: the environment chooses before the build
    // tree does (a command line's --plugin-dir chooses before both).
    if (const char* fromEnvironment = std::getenv("QEL_PLUGIN_DIR"); fromEnvironment != nullptr && *fromEnvironment != '\0') {
        return fs::path(fromEnvironment);
    }
    // The running executable is what locates the build tree; argv[0] may be a bare name found
    // through PATH, so it is only the fallback.
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error || exe.empty()) {
        exe = fs::absolute(fs::path(argv0 != nullptr ? argv0 : ""), error);
    }
    return (exe.parent_path() / ".." / "plugins").lexically_normal();
}

std::filesystem::path pluginPath(const std::filesystem::path& dir, const BlockInfo& block) {
    return dir / (pluginName(block) + std::string(kPluginExtension));
}

}  // namespace qelsim
