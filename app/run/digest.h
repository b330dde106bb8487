// SHA-256 of bytes as 64 lower-case hex digits: the checksum of saved states and the identity of
// a scenario as run.
#pragma once

#include <string>
#include <string_view>

namespace qelsim::run {

std::string sha256Hex(std::string_view bytes);

}  // namespace qelsim::run
