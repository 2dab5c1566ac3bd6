// PNG output: the checksums against their published check values, files read back by libpng,
// the float-to-byte conversion with NaN marked, and the difference map.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include <png.h>
#include <unistd.h>

#include "exec/png.h"

using namespace zushaders::exec;

namespace {

std::span<const uint8_t> text(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Reads the file with libpng, a decoder of its own that checks every chunk CRC, the zlib
// stream and its Adler-32; any fault it reports fails the test and gives nothing.
std::optional<Rgba8Image> decodeWithLibpng(const std::vector<uint8_t>& file) {
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, file.data(), file.size()) == 0) {
        ADD_FAILURE() << "libpng: " << png.message;
        return std::nullopt;
    }
    // Eight bits per component with colour and alpha, as written.
    EXPECT_EQ(png.format, static_cast<png_uint_32>(PNG_FORMAT_RGBA));
    png.format = PNG_FORMAT_RGBA;
    Rgba8Image image{png.width, png.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(png))};
    if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << "libpng: " << png.message;
        png_image_free(&png);
        return std::nullopt;
    }
    EXPECT_EQ(png.warning_or_error, 0u) << "libpng: " << png.message;
    return image;
}

TEST(PngChecksums, PublishedCheckValues) {
    EXPECT_EQ(crc32(text("123456789")), 0xCBF43926u);
    EXPECT_EQ(crc32(text("")), 0u);
    EXPECT_EQ(adler32(text("Wikipedia")), 0x11E60398u);
    EXPECT_EQ(adler32(text("")), 1u);
    // Running sums continue across pieces.
    EXPECT_EQ(crc32(text("6789"), crc32(text("12345"))), 0xCBF43926u);
    EXPECT_EQ(adler32(text("pedia"), adler32(text("Wiki"))), 0x11E60398u);
}

TEST(PngEncode, RoundTripsSmallAndMultiBlockImages) {
    // 3x2 is one block; 200x100 (80,100 raw bytes) needs two stored blocks.
    for (auto [w, h] : {std::pair{3u, 2u}, std::pair{200u, 100u}}) {
        Rgba8Image image;
        image.width = w;
        image.height = h;
        for (size_t i = 0; i < size_t{w} * h * 4; ++i)
            image.pixels.push_back(static_cast<uint8_t>(i * 7 + i / 5));
        const std::optional<Rgba8Image> back = decodeWithLibpng(encodePng(image));
        ASSERT_TRUE(back.has_value()) << w << "x" << h;
        EXPECT_EQ(back->width, w);
        EXPECT_EQ(back->height, h);
        EXPECT_EQ(back->pixels, image.pixels) << w << "x" << h;
    }
    // Exactly one full block of raw data still ends with a final block.
    Rgba8Image exact;
    exact.width = 16383;  // (16383 * 4 + 1) * 1 = 65533 bytes: just under a block
    exact.height = 1;
    exact.pixels.assign(16383 * 4, 9);
    ASSERT_TRUE(decodeWithLibpng(encodePng(exact)).has_value());
    EXPECT_TRUE(encodePng(Rgba8Image{}).empty());
    EXPECT_TRUE(encodePng(Rgba8Image{2, 2, std::vector<uint8_t>(15)}).empty());
}

TEST(PngEncode, FloatsToBytes) {
    const float nan = NAN;
    const std::vector<float> rgba = {
        0.0f,  1.0f, 0.5f,     1.0f,       // plain
        -3.0f, 7.0f, INFINITY, -INFINITY,  // clamped
        0.2f,  nan,  0.2f,     1.0f,       // NaN anywhere: the NaN colour
        0.1f,  0.2f, 0.3f,     0.0f,       // transparent
    };
    Rgba8Image image = toRgba8(2, 2, rgba);
    EXPECT_EQ(image.pixels, (std::vector<uint8_t>{0, 255, 128, 255, 0, 255, 255, 0, 255, 0, 255,
                                                  255, 26, 51, 77, 0}));
    image = toRgba8(2, 2, rgba, AlphaMode::Opaque);
    EXPECT_EQ(image.pixels[15], 255);
    EXPECT_EQ(image.pixels[7], 255);
    EXPECT_TRUE(toRgba8(3, 2, rgba).pixels.empty());  // too few values
}

TEST(PngEncode, DifferenceMapColoursEachOutcome) {
    const Outcome outcomes[] = {Outcome::Agree, Outcome::Tolerated, Outcome::Disagree,
                                Outcome::NotCompared};
    const Rgba8Image map = differenceMap(4, 1, outcomes);
    const uint8_t* colours[] = {kAgreeColour, kToleratedColour, kDisagreeColour,
                                kNotComparedColour};
    ASSERT_EQ(map.pixels.size(), 16u);
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(std::memcmp(&map.pixels[p * 4], colours[p], 4), 0) << p;
    EXPECT_TRUE(differenceMap(2, 3, outcomes).pixels.empty());
}

TEST(PngEncode, WritesTheFile) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("zushaders-png-test-" + std::to_string(getpid()) + ".png");
    const Rgba8Image image = differenceMap(2, 2, std::vector<Outcome>(4, Outcome::Disagree));
    std::string error;
    ASSERT_TRUE(writePng(path.string(), image, &error)) << error;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bytes, encodePng(image));
    std::filesystem::remove(path);
    EXPECT_FALSE(writePng(path.string(), Rgba8Image{}, &error));
    EXPECT_NE(error.find("cannot encode"), std::string::npos);
}

}  // namespace
