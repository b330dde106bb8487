#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "app/common/argument_text.h"
#include "app/common/error.h"
#include "app/common/number_format.h"
#include "app/common/options.h"
#include "app/tools/block_session.h"
#include "app/tools/tools.h"
#include "app/tools/trace_csv.h"

namespace qelsim {

const char* const kBlocksHelp =
    "usage: qelsim blocks [--plugin-dir DIR]\n"
    "\n"
    "Lists the blocks, one line each: model name, plug-in file, description. A plug-in file that\n"
    "is not there is marked \"(missing)\".\n"
    "\n"
    "  --plugin-dir DIR   where the plug-ins are (default: the build tree's plugins folder)\n";

const char* const kInfoHelp =
    "usage: qelsim info MODEL [--plugin-dir DIR]\n"
    "\n"
    "Loads the block's plug-in and shows what it registers: input and output ports (name, width,\n"
    "sample time), model arguments in the order the host delivers them, continuous states, rates,\n"
    "the bytes of the work record and the layout of the simulation state.\n"
    "\n"
    "  MODEL              a model name such as Qel_Lib_wexa_current_controller_sub, or the\n"
    "                     plug-in name with _msp\n"
    "  --plugin-dir DIR   where the plug-ins are (default: the build tree's plugins folder)\n";

const char* const kSizesHelp =
    "usage: qelsim sizes MODEL [--plugin-dir DIR]\n"
    "\n"
    "Makes the command-line sizes call of the block's plug-in (four inputs, the fourth 0) and\n"
    "prints the 40 numbers it returns, one integer per line, element 0 first.\n"
    "\n"
    "  MODEL              a model name, with or without _msp\n"
    "  --plugin-dir DIR   where the plug-ins are (default: the build tree's plugins folder)\n";

const char* const kTraceHelp =
    "usage: qelsim trace MODEL --in IN.csv --out OUT.csv [--plugin-dir DIR]\n"
    "\n"
    "Registers the block, sets up its run-time resources and runs its system-initialize method,\n"
    "then takes one major time step per row of IN.csv (row k at time k * 1e-4 s, every rate with a\n"
    "sample hit): the parameter call (task id -5) when k = 0 or an argument changed bitwise, the\n"
    "row's continuous states (motor plants), outputs with task id 0, derivatives (motor plants),\n"
    "update with task id 0, then one row of OUT.csv.\n"
    "\n"
    "IN.csv: a header, then one row per step; columns in any order:\n"
    "  every input port by name (a port of width w as name[0] .. name[w-1]),\n"
    "  every model argument by name (angleErrorTable[0] .. angleErrorTable[119]),\n"
    "  motor plants: x[0] .. x[n-1], the continuous states.\n"
    "  Values are anything strtod reads whole: decimal, hexadecimal float, nan, inf, -inf.\n"
    "  Cells are trimmed of spaces and tabs; blank lines are skipped.\n"
    "\n"
    "OUT.csv: k, the output ports, motor plants dx[0] .. dx[n-1], then rtb.<field> and\n"
    "rtdw.<field> as the simulation state holds them after the update; numbers in %.17g, nan,\n"
    "inf, -inf, booleans 0 or 1. A fault in IN.csv names its line, row and column, and no OUT.csv\n"
    "is written.\n"
    "\n"
    "  --plugin-dir DIR   where the plug-ins are (default: the build tree's plugins folder)\n";

namespace {

constexpr OptionRule kPluginDirOnly[] = {{"--plugin-dir"}};
constexpr OptionRule kTraceOptions[] = {{"--plugin-dir"}, {"--in"}, {"--out"}};

std::filesystem::path pluginDirOf(const CommandLine& line, const Console& console) {
    const std::optional<std::string> dir = line.value("--plugin-dir");
    return dir ? std::filesystem::path(*dir) : defaultPluginDir(console.argv0);
}

const BlockInfo& blockOf(const CommandLine& line) {
    if (line.positional().empty()) throw usageError("missing MODEL; qelsim blocks lists the names");
    const std::string& model = line.positional().front();
    const BlockInfo* block = findBlock(model);
    if (block == nullptr) throw Error("", "unknown model \"" + excerpt(model) + "\" (see qelsim blocks for the names)");
    return *block;
}

std::string secondsText(double period) {
    if (std::isinf(period)) return "inf (constant)";
    if (period == 0.0) return "0 (continuous)";
    char text[32];
    std::snprintf(text, sizeof text, "%g s", period);
    return text;
}

std::string padded(std::string_view text, std::size_t width) {
    std::string result(text);
    if (result.size() < width) result.append(width - result.size(), ' ');
    return result;
}

std::size_t longestName(std::span<const PortInfo> ports) {
    std::size_t longest = 0;
    for (const PortInfo& port : ports) longest = std::max(longest, port.name.size());
    return longest;
}

}  // namespace

void listBlocks(const std::filesystem::path& pluginDir, std::ostream& out) {
    std::vector<std::string> files;
    std::size_t nameWidth = 0;
    std::size_t fileWidth = 0;
    for (const BlockInfo& block : blockCatalog()) {
        const std::filesystem::path file = pluginPath(pluginDir, block);
        files.push_back(file.string() + (std::filesystem::exists(file) ? "" : " (missing)"));
        nameWidth = std::max(nameWidth, block.modelName.size());
        fileWidth = std::max(fileWidth, files.back().size());
    }
    for (std::size_t b = 0; b < blockCatalog().size(); ++b) {
        const BlockInfo& block = blockCatalog()[b];
        out << padded(block.modelName, nameWidth) << "  " << padded(files[b], fileWidth) << "  " << block.summary
            << '\n';
    }
}

void describeBlock(const BlockInfo& info, const std::filesystem::path& pluginDir, std::ostream& out) {
    BlockSession session(info, pluginDir);
    qelhost::Block& block = session.block();
    const SimStruct* simStruct = block.simStruct();

    out << info.modelName << ": " << info.summary << '\n';
    out << "plug-in: " << pluginPath(pluginDir, info).string() << '\n';

    const std::size_t portWidth = std::max(longestName(info.inputs), longestName(info.outputs));
    out << "\ninput ports:\n";
    for (int p = 0; p < block.numInputs(); ++p) {
        const InputPortRecord& port = simStruct->inputs[p];
        const PortInfo& described = info.inputs[static_cast<std::size_t>(p)];
        out << "  " << p << "  " << padded(described.name, portWidth) << "  width " << port.width << "  sample time "
            << secondsText(port.sampleTime) << ", offset " << port.offsetTime << "  (" << described.unit << ") "
            << described.meaning << '\n';
    }
    out << "output ports:\n";
    for (int p = 0; p < block.numOutputs(); ++p) {
        const OutputPortRecord& port = simStruct->outputs[p];
        const PortInfo& described = info.outputs[static_cast<std::size_t>(p)];
        out << "  " << p << "  " << padded(described.name, portWidth) << "  width " << port.width << "  sample time "
            << secondsText(port.sampleTime) << ", offset " << port.offsetTime << "  (" << described.unit << ") "
            << described.meaning << '\n';
    }

    // One row per argument; the meaning last, where a long one may run on.
    std::size_t nameWidth = 4, unitWidth = 4, rangeWidth = 5, defaultWidth = 7;
    for (const ArgumentInfo& argument : info.arguments) {
        nameWidth = std::max(nameWidth, argument.name.size());
        unitWidth = std::max(unitWidth, argument.unit.size());
        rangeWidth = std::max(rangeWidth, rangeText(argument.range).size());
        defaultWidth = std::max(defaultWidth, defaultText(argument).size());
    }
    out << "model arguments (host order):\n";
    out << "  " << padded("#", 2) << "  " << padded("name", nameWidth) << "  width  " << padded("unit", unitWidth) << "  "
        << padded("range", rangeWidth) << "  " << padded("default", defaultWidth) << "  meaning\n";
    for (std::size_t k = 0; k < info.arguments.size(); ++k) {
        const ArgumentInfo& argument = info.arguments[k];
        out << "  " << padded(std::to_string(k), 2) << "  " << padded(argument.name, nameWidth) << "  "
            << padded(std::to_string(argument.width), 5) << "  " << padded(argument.unit, unitWidth) << "  "
            << padded(rangeText(argument.range), rangeWidth) << "  " << padded(defaultText(argument), defaultWidth)
            << "  " << argument.meaning << '\n';
    }

    out << "continuous states: " << block.numContStates() << '\n';
    for (int i = 0; i < block.numContStates(); ++i) {
        out << "  x[" << i << "]  " << info.stateNames[static_cast<std::size_t>(i)] << '\n';
    }

    const std::span<const double> periods = block.samplePeriods();
    out << "rates: " << periods.size() << '\n';
    for (std::size_t r = 0; r < periods.size(); ++r) {
        out << "  " << r << "  " << secondsText(periods[r]) << ", offset " << simStruct->offsetTimes[r] << '\n';
    }

    out << "work record mdlrefDW: " << block.workRecord().size() << " bytes\n";

    // The layout as the plug-in packs it: take a state of a freshly set-up block.
    if (!block.setupRuntimeResources()) session.failCall("setting up the run-time resources");
    const RecordSnapshot records = session.snapshot();
    out << "simulation state:\n";
    out << "  localX               " << records.localX.size() << " bytes\n";
    out << "  mdlrefDW.rtb         " << records.rtb.size() << " bytes\n";
    std::size_t fieldWidth = 0;
    for (const FieldInfo& field : info.rtbFields) fieldWidth = std::max(fieldWidth, field.name.size());
    for (const FieldInfo& field : info.rtdwFields) fieldWidth = std::max(fieldWidth, field.name.size());
    for (std::size_t f = 0; f < info.rtbFields.size(); ++f) {
        const FieldInfo& field = info.rtbFields[f];
        out << "    " << padded(field.name, fieldWidth) << "  byte " << padded(std::to_string(field.offset), 3) << "  "
            << (field.isBoolean() ? "boolean" : "double") << '\n';
    }
    out << "  mdlrefDW.rtdw        " << records.rtdw.size() << " members\n";
    for (std::size_t m = 0; m < info.rtdwFields.size(); ++m) {
        const FieldInfo& field = info.rtdwFields[m];
        out << "    " << padded(field.name, fieldWidth) << "  " << records.rtdw[m].size()
            << (records.rtdw[m].size() == 1 ? " byte " : " bytes")
            << "  "
            << (field.isBoolean() ? "boolean" : "double") << '\n';
    }
    out << "  tNext, tNextTid      doubles\n";
    if (!block.terminate()) session.failCall("terminate");
}

void printSizes(const BlockInfo& info, const std::filesystem::path& pluginDir, std::ostream& out) {
    const std::filesystem::path file = pluginPath(pluginDir, info);
    if (!std::filesystem::exists(file)) {
        throw Error("", "plug-in " + file.string() + " not found (choose the folder with --plugin-dir)");
    }
    qelhost::SizesColumn sizes;
    try {
        sizes = qelhost::Plugin::open(file)->commandLineSizes();
    } catch (const qelhost::MatlabError&) {
        rethrowAt(file.string(), "the sizes call raised");
    }
    for (const double value : sizes) {
        // Integers as the plug-in wrote them; anything else would be a fault worth seeing whole.
        if (value == std::trunc(value) && std::fabs(value) < 9.2e18) {
            out << static_cast<long long>(value) << '\n';
        } else {
            out << formatNumberFull(value) << '\n';
        }
    }
}

void blocksCommand(std::span<const std::string> args, const Console& console) {
    const CommandLine line(args, kPluginDirOnly, 0);
    listBlocks(pluginDirOf(line, console), console.out);
}

void infoCommand(std::span<const std::string> args, const Console& console) {
    const CommandLine line(args, kPluginDirOnly, 1);
    const BlockInfo& block = blockOf(line);
    // Printed only when complete, so that a failure shows no half description.
    std::ostringstream text;
    describeBlock(block, pluginDirOf(line, console), text);
    console.out << text.str();
}

void sizesCommand(std::span<const std::string> args, const Console& console) {
    const CommandLine line(args, kPluginDirOnly, 1);
    const BlockInfo& block = blockOf(line);
    std::ostringstream text;
    printSizes(block, pluginDirOf(line, console), text);
    console.out << text.str();
}

void traceCommand(std::span<const std::string> args, const Console& console) {
    const CommandLine line(args, kTraceOptions, 1);
    const BlockInfo& block = blockOf(line);
    const std::optional<std::string> inFile = line.value("--in");
    const std::optional<std::string> outFile = line.value("--out");
    if (!inFile) throw usageError("missing --in IN.csv");
    if (!outFile) throw usageError("missing --out OUT.csv");
    std::error_code ignored;
    if (std::filesystem::equivalent(*inFile, *outFile, ignored)) {
        throw Error("--out " + *outFile, "this is the input file; the trace would replace it");
    }
    traceBlock(block, pluginDirOf(line, console), *inFile, *outFile);
}

}  // namespace qelsim
