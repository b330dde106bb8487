// Feeds made-up state files to the state-file reader, sealed with a valid checksum so that they
// reach the MAT reading itself: real states of made-up blocks with some bytes changed, and
// payloads that are any bytes at all. The reader must refuse them with an Error or read
// them, and never crash or read past what it was given.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/common/error.h"
#include "app/common/files.h"
#include "app/run/state_file.h"
#include "fuzz/fuzz_input.h"
#include "host/mx_arrays.h"

namespace {

const std::filesystem::path& stateFile() {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("state_file_fuzzer." + std::to_string(getpid()) + ".mat");
    return file;
}

const qelsim::run::StateOrigin kOrigin{"0123", "ode4"};

// A state file of made-up blocks, then up to eight of its bytes after the header replaced.
bool writeChangedState(qelfuzz::FuzzInput& input) {
    qelengine::EngineState state;
    state.step = static_cast<int64_t>(input.below(1000));
    state.stepSize = input.number();
    for (size_t n = input.below(4); n > 0; --n) state.signals.push_back(input.number());
    for (size_t b = input.below(4); b > 0; --b) {
        qelengine::BlockState block;
        block.name = "b" + std::to_string(b);
        block.modelName = "model";
        block.simState = qelhost::takeArray(qelfuzz::makeArray(input, 3));
        state.blocks.push_back(std::move(block));
    }
    try {
        qelsim::AtomicFile file(stateFile());
        qelsim::run::writeStateFile(file, "fuzz", kOrigin, state);
        file.commit();
    } catch (const qelsim::Error&) {
        return false;   // a tree the writer does not save (complex, a struct array)
    }
    std::fstream file(stateFile(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekg(0, std::ios::end);
    const size_t size = static_cast<size_t>(file.tellg());
    for (size_t n = input.below(9); n > 0 && size > 128; --n) {
        const size_t offset = 128 + (static_cast<size_t>(input.byte()) << 8 | input.byte()) % (size - 128);
        const char value = static_cast<char>(input.byte());
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(&value, 1);
    }
    return true;
}

// A header as the writer makes it, then the fuzzer's bytes as they are.
void writeRawPayload(const uint8_t* data, size_t size) {
    std::string header = "MATLAB 5.0 MAT-file, qelsim state, sha256 ";
    header.resize(124, ' ');
    header += std::string("\x00\x01IM", 4);
    std::ofstream file(stateFile(), std::ios::binary | std::ios::trunc);
    file.write(header.data(), static_cast<std::streamsize>(header.size()));
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qelhost::ArrayScope scope;
    if (size > 0 && data[0] == 'R') {
        writeRawPayload(data + 1, size - 1);
    } else {
        qelfuzz::FuzzInput input(data, size);
        if (!writeChangedState(input)) return 0;
    }
    qelsim::run::sealStateFile(stateFile());
    try {
        qelsim::run::readStateFile(stateFile(), kOrigin);
    } catch (const qelsim::Error&) {
    }
    return 0;
}
