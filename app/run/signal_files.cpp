#include "app/run/signal_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "app/common/error.h"
#include "app/common/number_format.h"

namespace qelsim::run {

CsvSignalWriter::CsvSignalWriter(const std::filesystem::path& file, std::string shown, const RunPlan& plan)
    : file_(file, std::move(shown)), text_(size_t{1} << 16) {
    std::string header = "time";
    for (const std::string& name : plan.columnNames) header += "," + name;
    header += "\n";
    file_.write(header);
}

void CsvSignalWriter::addRows(const SignalRows& rows) {
    const size_t rowText = (static_cast<size_t>(rows.columns) + 1) * (kMaxNumberText + 1) + 1;
    if (text_.size() < rowText) text_.resize(rowText);
    for (size_t row = 0; row < rows.size(); ++row) {
        if (text_.size() - used_ < rowText) {
            file_.write(text_.data(), used_);
            used_ = 0;
        }
        char* out = text_.data() + used_;
        out = formatNumberTo(out, rows.time[row]);
        for (const double value : rows.row(row)) {
            *out++ = ',';
            out = formatNumberTo(out, value);
        }
        *out++ = '\n';
        used_ = static_cast<size_t>(out - text_.data());
    }
}

void CsvSignalWriter::close() {
    file_.write(text_.data(), used_);
    used_ = 0;
    file_.close();
}

namespace {

// The parts of a MAT file of version 5 that the signals need: data elements (a tag of type and
// byte count, then the bytes padded to 8), and matrices, each an element holding its flags,
// dimensions, name and data.
enum : uint32_t { miInt8 = 1, miUint16 = 4, miInt32 = 5, miUint32 = 6, miDouble = 9, miMatrix = 14 };
enum : uint32_t { mxChar = 4, mxStruct = 2, mxDouble = 6 };

constexpr uint64_t padded(uint64_t bytes) { return (bytes + 7) / 8 * 8; }

// Bytes of a matrix element after its tag, without its data.
uint64_t matrixHead(const std::string& name) { return 16 + 16 + 8 + padded(name.size()); }

// One struct level: its fields' names and the sizes of their whole elements.
struct StructLayout {
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    size_t nameLength() const {
        size_t longest = 0;
        for (const std::string& name : names) longest = std::max(longest, name.size());
        return longest + 1;
    }
    // Bytes after the tag of a struct named `name`.
    uint64_t body(const std::string& name) const {
        uint64_t total = matrixHead(name) + 8 + 8 + padded(nameLength() * names.size());
        for (const uint64_t size : sizes) total += size;
        return total;
    }
};

class MatBytes {
public:
    explicit MatBytes(OutputFile& out) : out_(out) {}
    void u32(uint32_t value) { out_.write(&value, 4); }
    void i32(int32_t value) { out_.write(&value, 4); }
    void pad(uint64_t bytes) {
        static constexpr char kZeros[8] = {};
        if (bytes % 8 != 0) out_.write(kZeros, 8 - bytes % 8);
    }
    void text(uint32_t type, const std::string& bytes) {
        u32(type);
        u32(static_cast<uint32_t>(bytes.size()));
        out_.write(bytes);
        pad(bytes.size());
    }
    // Tag, flags, dimensions and name of a matrix whose element holds `body` bytes after its tag.
    void matrixStart(uint64_t body, uint32_t classType, uint64_t rows, uint64_t cols, const std::string& name) {
        u32(miMatrix);
        u32(static_cast<uint32_t>(body));
        u32(miUint32);
        u32(8);
        u32(classType);
        u32(0);
        u32(miInt32);
        u32(8);
        i32(static_cast<int32_t>(rows));
        i32(static_cast<int32_t>(cols));
        text(miInt8, name);
    }
    void structStart(const StructLayout& layout, const std::string& name) {
        matrixStart(layout.body(name), mxStruct, 1, 1, name);
        const size_t length = layout.nameLength();
        // The field name length as a small element: its type and size, then the value.
        u32(miInt32 | (4u << 16));
        i32(static_cast<int32_t>(length));
        std::string names(length * layout.names.size(), '\0');
        for (size_t i = 0; i < layout.names.size(); ++i) names.replace(i * length, layout.names[i].size(), layout.names[i]);
        text(miInt8, names);
    }

private:
    OutputFile& out_;
};

// signals.<block>.<port>: blocks and ports in the order they were first logged, with the logged
// signal of each port.
struct BlockPorts {
    std::string block;
    std::vector<const LoggedSignal*> ports;
};

std::vector<BlockPorts> blocksOf(const RunPlan& plan) {
    std::vector<BlockPorts> blocks;
    for (const LoggedSignal& signal : plan.logged) {
        const std::string block = signal.name.substr(0, signal.name.find('.'));
        auto found = std::find_if(blocks.begin(), blocks.end(), [&](const BlockPorts& b) { return b.block == block; });
        if (found == blocks.end()) found = blocks.insert(blocks.end(), BlockPorts{block, {}});
        found->ports.push_back(&signal);
    }
    return blocks;
}

std::string portName(const LoggedSignal& signal) { return signal.name.substr(signal.name.find('.') + 1); }

uint64_t matrixElement(const std::string& name, uint64_t rows, uint64_t cols) {
    return 8 + matrixHead(name) + 8 + rows * cols * sizeof(double);
}

// A unit as the characters of a char row vector (UTF-16 code units, as MAT files hold text).
std::vector<uint16_t> utf16(const std::string& text) {
    std::vector<uint16_t> units;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        uint32_t code = byte;
        size_t length = 1;
        if (byte >= 0xF0) {
            code = byte & 0x07u;
            length = 4;
        } else if (byte >= 0xE0) {
            code = byte & 0x0Fu;
            length = 3;
        } else if (byte >= 0xC0) {
            code = byte & 0x1Fu;
            length = 2;
        }
        for (size_t k = 1; k < length && i + k < text.size(); ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        i += length;
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 + (code >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(code));
        }
    }
    return units;
}

uint64_t textElement(size_t characters) { return 8 + matrixHead("") + 8 + padded(characters * 2); }

// The layout of `units`: the shape of `signals`, a char row vector per port ('' where none is known).
StructLayout unitsLayout(const std::vector<BlockPorts>& blocks, std::vector<StructLayout>& perBlock) {
    StructLayout top;
    perBlock.clear();
    for (const BlockPorts& block : blocks) {
        StructLayout ports;
        for (const LoggedSignal* signal : block.ports) {
            ports.names.push_back(portName(*signal));
            ports.sizes.push_back(textElement(utf16(signal->unit).size()));
        }
        top.names.push_back(block.block);
        top.sizes.push_back(8 + ports.body(""));
        perBlock.push_back(std::move(ports));
    }
    return top;
}

// The layout of `signals` for `rows` rows: one struct per block, and the struct of the blocks.
StructLayout signalsLayout(const std::vector<BlockPorts>& blocks, uint64_t rows, std::vector<StructLayout>& perBlock) {
    StructLayout top;
    perBlock.clear();
    for (const BlockPorts& block : blocks) {
        StructLayout ports;
        for (const LoggedSignal* signal : block.ports) {
            ports.names.push_back(portName(*signal));
            ports.sizes.push_back(matrixElement("", rows, static_cast<uint64_t>(signal->width)));
        }
        top.names.push_back(block.block);
        top.sizes.push_back(8 + ports.body(""));
        perBlock.push_back(std::move(ports));
    }
    return top;
}

[[noreturn]] void failWrite(const std::string& shown) {
    throw Error(shown, std::string("cannot write the file: ") + std::strerror(errno));
}

}  // namespace

MatSignalWriter::MatSignalWriter(const std::filesystem::path& file, std::string shown, const RunPlan& plan, int64_t plannedRows)
    : file_(file), shown_(std::move(shown)), plan_(plan) {
    std::vector<StructLayout> perBlock;
    const uint64_t rows = static_cast<uint64_t>(std::max<int64_t>(plannedRows, 0));
    if (signalsLayout(blocksOf(plan), rows, perBlock).body("signals") > std::numeric_limits<uint32_t>::max() ||
        rows > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        throw Error(shown_, "the run would log " + std::to_string(rows) +
                                " rows, more than a MAT file of version 5 holds; raise logInterval or shorten the run");
    }
    store_ = file_.parent_path() / ("." + file_.filename().string() + ".columns");
    storeFd_ = ::open(store_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (storeFd_ < 0) throw Error(shown_, std::string("cannot create the file: ") + std::strerror(errno));
}

MatSignalWriter::~MatSignalWriter() {
    if (storeFd_ >= 0) ::close(storeFd_);
    std::error_code ignored;
    std::filesystem::remove(store_, ignored);
}

void MatSignalWriter::addRows(const SignalRows& rows) {
    const size_t count = rows.size();
    const size_t columns = static_cast<size_t>(rows.columns);
    transposed_.resize(count * (columns + 1));
    std::copy(rows.time.begin(), rows.time.end(), transposed_.begin());
    for (size_t row = 0; row < count; ++row) {
        const double* values = rows.values.data() + row * columns;
        for (size_t column = 0; column < columns; ++column) transposed_[(column + 1) * count + row] = values[column];
    }
    const char* next = reinterpret_cast<const char*>(transposed_.data());
    size_t left = transposed_.size() * sizeof(double);
    while (left > 0) {
        const ssize_t done = ::write(storeFd_, next, left);
        if (done < 0) {
            if (errno == EINTR) continue;
            failWrite(shown_);
        }
        next += done;
        left -= static_cast<size_t>(done);
    }
    chunkRows_.push_back(count);
    rows_ += count;
}

// Column `column` of the store (0: time), every chunk in turn.
void MatSignalWriter::readColumn(size_t column, OutputFile& out) {
    const size_t columns = plan_.columnNames.size() + 1;
    uint64_t chunkStart = 0;
    for (const size_t count : chunkRows_) {
        transposed_.resize(count);
        char* next = reinterpret_cast<char*>(transposed_.data());
        size_t left = count * sizeof(double);
        off_t offset = static_cast<off_t>(chunkStart + column * count * sizeof(double));
        while (left > 0) {
            const ssize_t done = ::pread(storeFd_, next, left, offset);
            if (done <= 0) {
                if (done < 0 && errno == EINTR) continue;
                if (done == 0) errno = EIO;
                throw Error(shown_, std::string("cannot read back the signals: ") + std::strerror(errno));
            }
            next += done;
            left -= static_cast<size_t>(done);
            offset += done;
        }
        out.write(transposed_.data(), count * sizeof(double));
        chunkStart += count * columns * sizeof(double);
    }
}

void MatSignalWriter::close() {
    OutputFile out(file_, shown_);
    MatBytes mat(out);
    std::string header = "MATLAB 5.0 MAT-file, written by qelsim run";
    header.resize(116, ' ');
    out.write(header);
    static constexpr char kSubsystem[8] = {};
    out.write(kSubsystem, 8);
    const uint16_t version = 0x0100;
    out.write(&version, 2);
    out.write("IM", 2);

    mat.matrixStart(matrixElement("time", rows_, 1) - 8, mxDouble, rows_, 1, "time");
    mat.u32(miDouble);
    mat.u32(static_cast<uint32_t>(rows_ * sizeof(double)));
    readColumn(0, out);

    const std::vector<BlockPorts> blocks = blocksOf(plan_);
    std::vector<StructLayout> perBlock;
    const StructLayout top = signalsLayout(blocks, rows_, perBlock);
    mat.structStart(top, "signals");
    for (size_t b = 0; b < blocks.size(); ++b) {
        mat.structStart(perBlock[b], "");
        for (const LoggedSignal* signal : blocks[b].ports) {
            const uint64_t width = static_cast<uint64_t>(signal->width);
            mat.matrixStart(matrixElement("", rows_, width) - 8, mxDouble, rows_, width, "");
            mat.u32(miDouble);
            mat.u32(static_cast<uint32_t>(rows_ * width * sizeof(double)));
            for (int element = 0; element < signal->width; ++element) {
                readColumn(static_cast<size_t>(signal->firstColumn + element) + 1, out);
            }
        }
    }

    // units.<block>.<port>: each signal's unit as text.
    const StructLayout unitsTop = unitsLayout(blocks, perBlock);
    mat.structStart(unitsTop, "units");
    for (size_t b = 0; b < blocks.size(); ++b) {
        mat.structStart(perBlock[b], "");
        for (const LoggedSignal* signal : blocks[b].ports) {
            const std::vector<uint16_t> text = utf16(signal->unit);
            const uint64_t length = text.size();
            mat.matrixStart(textElement(text.size()) - 8, mxChar, length == 0 ? 0 : 1, length, "");
            mat.u32(miUint16);
            mat.u32(static_cast<uint32_t>(length * 2));
            if (length > 0) out.write(text.data(), length * 2);
            mat.pad(length * 2);
        }
    }
    out.close();
}

SignalRows rowsOf(const qelengine::SignalLog& log) { return SignalRows{log.columns, log.time, log.values}; }

void writeSignalsCsv(AtomicFile& file, const RunPlan& plan, const qelengine::SignalLog& log) {
    CsvSignalWriter writer(file.path(), file.target().string(), plan);
    writer.addRows(rowsOf(log));
    writer.close();
}

void writeSignalsMat(const AtomicFile& file, const RunPlan& plan, const qelengine::SignalLog& log) {
    MatSignalWriter writer(file.path(), file.target().string(), plan, static_cast<int64_t>(log.time.size()));
    writer.addRows(rowsOf(log));
    writer.close();
}

}  // namespace qelsim::run
