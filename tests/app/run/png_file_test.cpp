#include <gtest/gtest.h>

#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "app/common/error.h"
#include "app/run/png_file.h"
#include "test_files.h"

namespace qelsim::run {
namespace {

// An image as cairo leaves it: rows wider than the pixels, the unused top byte of each pixel and
// the padding after each row filled with garbage, which must not reach the file.
struct TestImage {
    int width, height, stride;
    std::vector<unsigned char> bytes;
    Rgb24Image view() const { return {bytes.data(), width, height, stride}; }
    uint32_t rgb(int x, int y) const {
        uint32_t pixel = 0;
        std::memcpy(&pixel, bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(stride) + 4 * static_cast<size_t>(x), 4);
        return pixel & 0xFFFFFFu;
    }
};

TestImage noiseImage(int width, int height) {
    TestImage image{width, height, 4 * width + 12, {}};
    image.bytes.resize(static_cast<size_t>(image.stride) * static_cast<size_t>(height));
    uint32_t state = 12345;
    for (unsigned char& byte : image.bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<unsigned char>(state >> 24);
    }
    return image;
}

TEST(PngFile, DecodesToThePixelsItWasGiven) {
    const TestImage image = noiseImage(37, 5);
    const std::filesystem::path file = freshFolder() / "image.png";
    OutputFile out(file, "image.png");
    writePng(out, image.view());

    png_image decoded{};
    decoded.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&decoded, file.c_str()), 0) << decoded.message;
    EXPECT_EQ(decoded.width, 37u);
    EXPECT_EQ(decoded.height, 5u);
    EXPECT_EQ(decoded.format & PNG_FORMAT_FLAG_ALPHA, 0u);
    decoded.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(decoded));
    ASSERT_NE(png_image_finish_read(&decoded, nullptr, pixels.data(), 0, nullptr), 0) << decoded.message;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const unsigned char* rgb = pixels.data() + 3 * (static_cast<size_t>(y) * 37 + static_cast<size_t>(x));
            const uint32_t read = (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
            ASSERT_EQ(read, image.rgb(x, y)) << "pixel " << x << ", " << y;
        }
    }
}

// Noise does not compress: a 400 x 300 image is written while libpng encodes (past the file's
// buffer), and at the end when a small one is flushed. Either failure is the file's own message.
TEST(PngFile, AFailedWriteIsAnErrorNamingTheFile) {
    for (const int width : {400, 4}) {
        SCOPED_TRACE(width);
        const TestImage image = noiseImage(width, 300);
        OutputFile out("/dev/full", "out/plot.png");
        try {
            writePng(out, image.view());
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "out/plot.png: cannot write the file: No space left on device");
        }
    }
}

}  // namespace
}  // namespace qelsim::run
