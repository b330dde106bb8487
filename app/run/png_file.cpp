#include "app/run/png_file.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <png.h>

#include "app/common/error.h"

namespace qelsim::run {
namespace {

// A plot is mostly flat background with thin lines and text: rows left unfiltered at a fast zlib
// level encode about four times faster than with the adaptive filters at the default level, for
// a file about a third larger.
constexpr int kCompressionLevel = 3;
constexpr int kFilter = PNG_FILTER_NONE;

// What the libpng callbacks share with the encoder: where the bytes go, and what went wrong.
struct PngWrite {
    OutputFile* out = nullptr;
    std::exception_ptr writeError;   // the OutputFile's, which names the file and the reason
    char message[256] = {};          // libpng's own
};

// libpng is C: an exception must not pass through it. A failed write is kept and libpng is told
// to give up (png_error returns through its jump buffer to encode()).
void writeBytes(png_structp png, png_bytep data, size_t bytes) {
    auto* write = static_cast<PngWrite*>(png_get_io_ptr(png));
    try {
        write->out->write(data, bytes);
    } catch (...) {
        write->writeError = std::current_exception();
    }
    if (write->writeError) png_error(png, "the write failed");
}

// OutputFile flushes when it is closed.
void flushNothing(png_structp) {}

void onError(png_structp png, png_const_charp message) {
    auto* write = static_cast<PngWrite*>(png_get_error_ptr(png));
    std::snprintf(write->message, sizeof write->message, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Only trivially destructible objects live here, so that libpng's longjmp skips no destructor.
bool encode(PngWrite& write, const Rgb24Image& image, unsigned char* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &write, onError, onWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &write, writeBytes, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, kCompressionLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, kFilter);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        const unsigned char* pixels = image.data + static_cast<size_t>(y) * static_cast<size_t>(image.stride);
        for (int x = 0; x < image.width; ++x) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, pixels + 4 * static_cast<size_t>(x), 4);
            row[3 * x] = static_cast<unsigned char>(pixel >> 16);
            row[3 * x + 1] = static_cast<unsigned char>(pixel >> 8);
            row[3 * x + 2] = static_cast<unsigned char>(pixel);
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void writePng(OutputFile& out, const Rgb24Image& image) {
    if (image.width <= 0 || image.height <= 0) throw Error(out.shown(), "cannot write an empty image");
    std::vector<unsigned char> row(3 * static_cast<size_t>(image.width));
    PngWrite write;
    write.out = &out;
    if (!encode(write, image, row.data())) {
        if (write.writeError) std::rethrow_exception(write.writeError);
        throw Error(out.shown(), std::string("cannot encode the image: ") + (write.message[0] != '\0' ? write.message : "out of memory"));
    }
    out.close();
}

}  // namespace qelsim::run
