#include "app/reference/block_reference.h"

#include <sstream>
#include <string_view>

#include "app/common/argument_text.h"

namespace qelsim {
namespace {

// A table cell: a '|' would end the cell early.
std::string cell(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '|') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// The link target of a heading: Markdown renderers lower-case it.
std::string anchor(std::string_view heading) {
    std::string text(heading);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string sampleTimeText(double period) {
    if (period == 0.0) return "continuous";
    return numberText(period) + " s";
}

void writePorts(std::ostringstream& out, const char* heading, std::span<const qeldesc::PortDescription> ports) {
    out << "**" << heading << "**\n\n";
    out << "| # | name | width | unit | sample time | meaning |\n";
    out << "|---|---|---|---|---|---|\n";
    for (std::size_t p = 0; p < ports.size(); ++p) {
        const qeldesc::PortDescription& port = ports[p];
        out << "| " << p << " | `" << port.name << "` | " << port.width << " | " << cell(port.unit) << " | "
            << sampleTimeText(port.sampleTime) << " | " << cell(port.meaning) << " |\n";
    }
    out << '\n';
}

void writeArguments(std::ostringstream& out, std::span<const qeldesc::ArgumentDescription> arguments) {
    out << "**Arguments** (in the order the host delivers them)\n\n";
    out << "| # | name | width | unit | range | default | meaning |\n";
    out << "|---|---|---|---|---|---|---|\n";
    for (std::size_t k = 0; k < arguments.size(); ++k) {
        const qeldesc::ArgumentDescription& argument = arguments[k];
        out << "| " << k << " | `" << argument.name << "` | " << argument.width << " | " << cell(argument.unit) << " | "
            << cell(rangeText(argument.range)) << " | " << cell(defaultText(argument)) << " | "
            << cell(argument.meaning) << " |\n";
    }
    out << '\n';
}

void writeBlock(std::ostringstream& out, const qeldesc::BlockDescription& block) {
    out << "## " << block.modelName << "\n\n";
    out << "Plug-in `" << block.modelName << "_msp`: " << block.summary << ".\n\n";
    for (const std::string_view paragraph : block.behaviour) out << "- " << paragraph << '\n';
    out << '\n';
    writePorts(out, "Inputs", block.inputs);
    writePorts(out, "Outputs", block.outputs);
    writeArguments(out, block.arguments);
    if (!block.stateNames.empty()) {
        out << "**Continuous states**: ";
        for (std::size_t i = 0; i < block.stateNames.size(); ++i)
            out << (i == 0 ? "" : ", ") << "x[" << i << "] `" << block.stateNames[i] << '`';
        out << ".\n\n";
    }
}

}  // namespace

std::string blockReferenceMarkdown(std::span<const qeldesc::BlockDescription> blocks) {
    std::ostringstream out;
    out << "# Block reference\n\n";
    out << "Generated from the block descriptions (`controllers/*_description.h`, `plants/*_description.h`) by\n"
           "`cmake --build --preset default --target docs-blocks`; edit the descriptions, not this file. A test\n"
           "fails when this file and the descriptions disagree. `qelsim info MODEL` shows the same, together\n"
           "with what the built plug-in registers (rates, record layout).\n\n";
    out << "A scenario may leave out any argument (see [scenario.md](scenario.md)): the block then takes the\n"
           "default listed here. The defaults describe one drive, the one the shipped scenarios simulate: a\n"
           "small 8-pole servo motor with a 5:1 gear and a 16-bit encoder, with values of its own for the\n"
           "single-winding motor; `scenarios/minimal_dq_position.json` runs on them alone.\n\n";
    out << "A range gives the values an argument is meant to take; outside it the result is meaningless (a\n"
           "division by zero, an unstable filter). `qelsim run` refuses a scenario or `--set` value that is\n"
           "not finite or lies outside its range, naming every such value at once before anything runs; the\n"
           "plug-ins themselves compute with whatever a host hands them.\n\n";
    out << "Ranges read as: `> 0` excludes 0, `>= 0` includes it, `in (0, 1]` excludes 0 and includes 1,\n"
           "`any value` means the model is defined for every finite value.\n\n";
    out << "Blocks:";
    for (const qeldesc::BlockDescription& block : blocks) out << "\n- [" << block.modelName << "](#" << anchor(block.modelName) << ')';
    out << "\n\n";
    for (const qeldesc::BlockDescription& block : blocks) writeBlock(out, block);
    std::string text = out.str();
    text.pop_back();   // one newline at the end of the file
    return text;
}

}  // namespace qelsim
