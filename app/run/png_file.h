// An image as a PNG file, encoded by libpng for speed rather than size: the plot of a run is
// written once and read by a viewer, so a slightly larger file that takes a fraction of the time
// to encode is the better trade. Every byte goes through an OutputFile, so every write is checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/common/files.h"

namespace qelsim::run {

// An opaque image in memory as cairo's RGB24 images hold it: one 32-bit word per pixel,
// 0x00RRGGBB in native byte order, rows `stride` bytes apart, top row first.
struct Rgb24Image {
    const unsigned char* data;
    int width;
    int height;
    int stride;
};

// Writes `image` into `out` as an 8-bit RGB PNG and closes `out` (flushed, synced, closed).
// Error naming the file when a write fails or libpng refuses the image.
void writePng(OutputFile& out, const Rgb24Image& image);

}  // namespace qelsim::run
