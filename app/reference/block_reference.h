// The parameter reference docs/blocks.md, written from the block descriptions: per block what the
// model computes and what a user should know, its ports and its arguments with unit, range,
// default and meaning. The committed file is this text; a test compares the two.
#pragma once

#include <span>
#include <string>

#include "runtime/block_description.h"

namespace qelsim {

std::string blockReferenceMarkdown(std::span<const qeldesc::BlockDescription> blocks);

}  // namespace qelsim
