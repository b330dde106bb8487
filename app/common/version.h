// The program's version as a summary records it: the project version and, for a build from a git
// checkout, what `git describe` said when the build was configured.
#pragma once

#include <string_view>

namespace qelsim {

// "0.1.0 (v0.1-12-gabcdef0-dirty)", or "0.1.0" outside a git checkout.
std::string_view programVersion();

}  // namespace qelsim
