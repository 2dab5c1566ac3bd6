// Containers and folders for the run batch tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fxasm.h"
#include "tool_capture.h"

namespace wbshaders::testing {

// Samples the 2D texture of s0 at texcoord 0 and multiplies it by c0.
inline constexpr std::string_view kPixelSource = R"(shader pixel
constant Sampler sampler s0
constant Tint float4 c0
interpolator TEXCOORD 0 r0
code
    exec @fetch seq=f
    alloc colors
    exece @tint seq=a
@fetch:
    tfetch sample dst=r1 src=r0.xy const=0 dim=2d
@tint:
    alu vop=mul sop=retain_prev export=oC0 vmask=xyzw a=r1 b=c0
)";

// Transforms the fetched position by the matrix in c0-c3.
inline constexpr std::string_view kVertexSource = R"(shader vertex
constant WorldViewProjection float4 c0 count=4
vfetch_binding @fetch POSITION 0
code
    exec @fetch seq=f
    alloc position
    exece @transform seq=aaaa
@fetch:
    vfetch dst=r1.xyz1 src=r0.x const=0 format=32_32_32_float stride=3 offset=0
@transform:
    alu vop=dp4 sop=retain_prev export=oPos vmask=x a=r1 b=c0
    alu vop=dp4 sop=retain_prev export=oPos vmask=y a=r1 b=c1
    alu vop=dp4 sop=retain_prev export=oPos vmask=z a=r1 b=c2
    alu vop=dp4 sop=retain_prev export=oPos vmask=w a=r1 b=c3
)";

// Parses, but a pixel input outside the interpolator slot rule fails the translation.
inline constexpr std::string_view kUntranslatableSource = R"(shader pixel
interpolator TEXCOORD 0 r0
interpolator COLOR 2 r1
code
    exece @color seq=a
@color:
    alu vop=max sop=retain_prev export=oC0 vmask=xyzw a=r0 b=r0
)";
inline constexpr std::string_view kUntranslatableError = "unsupported interpolator semantic COLOR2";

inline std::string assembled(std::string_view source) {
    fxasm::AssembleResult result = fxasm::assemble(source);
    EXPECT_TRUE(result.ok) << result.error;
    return std::string(result.bytes.begin(), result.bytes.end());
}

inline void writeContainer(const std::filesystem::path& path, std::string_view source) {
    writeBytes(path, assembled(source));
}

inline std::string readText(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "<missing " + path.string() + ">";
    return readBack(file);
}

inline std::vector<std::string> splitOn(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos;) {
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// results.tsv rows (without the header) as fields.
inline std::vector<std::vector<std::string>> rowsOf(const std::filesystem::path& table) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> lines = splitOn(readText(table), "\r\n");
    EXPECT_EQ(lines.back(), "");
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        rows.push_back(splitOn(lines[i], "\t"));
        EXPECT_EQ(rows.back().size(), 12u) << lines[i];
    }
    return rows;
}

// The file names in a folder, sorted; empty when the folder does not exist.
inline std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace wbshaders::testing
