#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <xxhash.h>

#include "platform/platform.h"
#include "real_dxc.h"
#include "zushaders/abi.h"
#include "zushaders/pack.h"
#include "zushaders/translator.h"

namespace {

using zushaders::preludeFingerprint;
using zushaders::preludeText;
using zushaders::ShaderStage;

// The prelude as lines, without their CR LF.
std::vector<std::string_view> preludeLines() {
    std::vector<std::string_view> lines;
    std::string_view text = preludeText();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

TEST(PreludeText, EveryLineEndsInCrLf) {
    std::string_view text = preludeText();
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
        }
        if (text[i] == '\r') {
            ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at byte " << i;
        }
    }
}

TEST(PreludeText, GuardedAndOpenedByTheBanner) {
    std::vector<std::string_view> lines = preludeLines();
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines.front(),
              "// Tarrow native renderer: the prelude every translated shader starts with.");
    EXPECT_EQ(lines[1], "//");
    EXPECT_EQ(lines.back(), "#endif");
    // Everything before the guard is comment or blank, so the guard covers every declaration.
    size_t guard = 0;
    while (guard < lines.size() && lines[guard] != "#ifndef ZU_COMMON_HLSLI") {
        EXPECT_TRUE(lines[guard].empty() || lines[guard].starts_with("//")) << lines[guard];
        ++guard;
    }
    ASSERT_LT(guard + 1, lines.size());
    EXPECT_EQ(lines[guard + 1], "#define ZU_COMMON_HLSLI");
}

// Every declaration the generated code relies on, as whole lines, in the order they must appear.
TEST(PreludeText, DeclaresEverythingInOrder) {
    const char* const expected[] = {
        "#ifndef ZU_COMMON_HLSLI",
        "#define ZU_FLT_MAX asfloat(0x7F7FFFFFu)",
        "cbuffer ZUVertexConstants : register(b0, space0)",
        "\tfloat4 zu_VC[256];",
        "cbuffer ZUPixelConstants : register(b1, space0)",
        "\tfloat4 zu_PC[256];",
        "cbuffer ZUDrawConstants : register(b2, space0)",
        "Texture2D<float4> zu_Tex2D[] : register(t0, space1);",
        "Texture3D<float4> zu_Tex3D[] : register(t0, space2);",
        "TextureCube<float4> zu_TexCube[] : register(t0, space3);",
        "Texture2DArray<float4> zu_Tex2DArray[] : register(t0, space4);",
        "SamplerState zu_Sampler[] : register(s0, space5);",
        "ByteAddressBuffer zu_Buffer[] : register(t0, space6);",
        "float4 zu_VSConst(int index)",
        "float4 zu_PSConst(int index)",
        "bool zu_Ne(float a, float b)",
        "bool4 zu_Ne(float4 a, float4 b)",
        "bool zu_Ge(float a, float b)",
        "bool4 zu_Ge(float4 a, float4 b)",
        "bool zu_BoolConst(uint index)",
        "uint zu_LoopConst(uint index)",
        "uint zu_TexIndex(uint slot)",
        "SamplerState zu_VSSamplerState(uint binding)",
        "SamplerState zu_PSSamplerState(uint binding)",
        "float4 zu_Mul(float4 a, float4 b)",
        "float zu_Muls(float a, float b)",
        "float zu_ClampInf(float v, float replacement)",
        "float zu_Exp(float a)",
        "float zu_Log(float a)",
        "float zu_Rcp(float a)",
        "float zu_Rsq(float a)",
        "float zu_Sqrt(float a)",
        "float zu_RcpC(float a)",
        "float zu_RcpF(float a)",
        "float zu_RsqC(float a)",
        "float zu_RsqF(float a)",
        "float zu_LogC(float a)",
        "float zu_MulsPrev2(float a, float b, float previous)",
        "float4 zu_Saturate(float4 v)",
        "float zu_Saturate(float v)",
        "float zu_LodBias(float level)",
        "float4 zu_Max(float4 a, float4 b)",
        "float4 zu_Min(float4 a, float4 b)",
        "float zu_Dot4(float4 a, float4 b)",
        "float zu_Dot3(float4 a, float4 b)",
        "float zu_Dot2Add(float4 a, float4 b, float4 c)",
        "float zu_Max4(float4 a)",
        "float4 zu_Dst(float4 a, float4 b)",
        "float4 zu_Cube(float4 src0)",
        "float3 zu_CubeDirection(float3 c)",
        "uint zu_Swap(uint v, uint endian)",
        "uint zu_VertexFormatDwords(uint format)",
        "float zu_UnpackPacked(uint v, uint offset, uint width, uint word)",
        "float zu_Unpack32(uint v, uint word)",
        "uint zu_VertexFormatDesc(uint format)",
        "float4 zu_DecodeVertex(uint4 d, uint word)",
        "\t[loop] for (uint c = 0u; c < count; c++)",
        "float zu_SwizzleComponent(float4 v, uint s)",
        "float4 zu_ApplyElementSwizzle(float4 v, uint word)",
        "float4 zu_LoadVertex(uint buffer, uint byteAddress, uint word)",
        "float4 zu_FetchElement(uint binding, uint index)",
        "\t[branch] if ((e.w & 0x3Fu) == 0u)",
        "float4 zu_FetchRaw(uint binding, uint index, uint strideBytes, int offsetBytes, uint "
        "word)",
        "#ifdef ZU_PIXEL_SHADER",
        "void zu_AlphaTest(float alpha)",
        "#endif",
        "float zu_ClipDistance(float4 position, uint plane)",
        "#endif",
    };
    std::vector<std::string_view> lines = preludeLines();
    size_t at = 0;
    for (const char* want : expected) {
        while (at < lines.size() && lines[at] != want)
            ++at;
        ASSERT_LT(at, lines.size()) << "missing or out of order: " << want;
        ++at;
    }
    // The ZUDrawConstants members in declaration order, right after its opening brace.
    const char* const members[] = {"uint4 zu_Bool[2];",         "uint4 zu_Loop[8];",
                                   "uint4 zu_TextureIndex[8];", "uint4 zu_VSSampler[8];",
                                   "uint4 zu_PSSampler[8];",    "uint4 zu_VertexFetch[16];",
                                   "float4 zu_ClipPlane[6];",   "float4 zu_NdcScale;",
                                   "float4 zu_NdcOffset;",      "uint4 zu_Flags;"};
    size_t draw = 0;
    while (draw < lines.size() && lines[draw] != "cbuffer ZUDrawConstants : register(b2, space0)")
        ++draw;
    ASSERT_LT(draw + 2 + std::size(members), lines.size());
    EXPECT_EQ(lines[draw + 1], "{");
    for (size_t i = 0; i < std::size(members); ++i) {
        EXPECT_TRUE(lines[draw + 2 + i].starts_with(std::string("\t") + members[i]))
            << "member " << i << ": " << lines[draw + 2 + i];
    }
    EXPECT_EQ(lines[draw + 2 + std::size(members)], "};");
}

// The shader's format descriptors must be the ones the host header derives from the format table.
TEST(PreludeText, VertexFormatDescriptorsMatchTheHostTable) {
    std::string_view text = preludeText();
    size_t begin = text.find("uint zu_VertexFormatDesc(uint format)");
    ASSERT_NE(begin, std::string_view::npos);
    size_t end = text.find("\r\n}\r\n", begin);
    ASSERT_NE(end, std::string_view::npos);
    std::string_view body = text.substr(begin, end - begin);
    for (uint32_t format = 0; format < 64; ++format) {
        uint32_t desc = zushaders::vertexFormatDescriptor(format);
        std::string caseText = fmt::format("case {}u: return ", format);
        size_t at = body.find(caseText);
        if (desc == 0) {
            EXPECT_EQ(at, std::string_view::npos) << "format " << format << " should be undefined";
            continue;
        }
        ASSERT_NE(at, std::string_view::npos) << "format " << format << " missing";
        EXPECT_EQ(body.substr(at + caseText.size(), 12), fmt::format("0x{:08X}u;", desc))
            << "format " << format;
    }
    EXPECT_NE(body.find("default: return 0u;"), std::string_view::npos);
}

// The fingerprint a build of the translator with the given source fingerprint gives.
uint64_t preludeFingerprintFor(uint64_t sources) {
    std::string_view text = preludeText();
    std::string bytes;
    const auto put = [&bytes](uint64_t v, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(sources, 8);
    put(FMT_VERSION, 4);
    put(zushaders::kAbiVersion, 4);
    put(text.size(), 4);
    bytes.append(text);
    return XXH3_64bits(bytes.data(), bytes.size());
}

TEST(PreludeFingerprint, HashesSourcesFmtAbiLengthAndText) {
    EXPECT_EQ(preludeFingerprint(),
              preludeFingerprintFor(zushaders::translatorSourceFingerprint()));
    EXPECT_EQ(zushaders::kAbiVersion, 2u);
}

// Runs the build's fingerprint script over a tree of the listed sources; the value it wrote, or
// 0 when it wrote none.
uint64_t fingerprintOfTree(const std::filesystem::path& root, const std::filesystem::path& output) {
    const zushaders::platform::ProgramResult run = zushaders::platform::runProgram(
        {ZU_CMAKE_COMMAND, "-DROOT=" + root.string(), "-DLIST=" ZU_TRANSLATOR_SOURCE_LIST,
         "-DOUTPUT=" + output.string(), "-P", ZU_TRANSLATOR_FINGERPRINT_SCRIPT});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    std::smatch match;
    const std::string source = text.str();
    if (!std::regex_search(source, match, std::regex("= 0x([0-9a-f]{16})ull;")))
        return 0;
    return std::stoull(match[1].str(), nullptr, 16);
}

// A build whose sources differ from this one's in one emitted statement, and nothing else, has
// another fingerprint and toolchain key, and sees this build's pack as another translator's.
TEST(TranslatorFingerprint, OneChangedEmittedStatementGivesAnotherKey) {
    namespace fs = std::filesystem;
    const fs::path scratch =
        fs::temp_directory_path() / ("zu_fingerprint_" + std::to_string(getpid()));
    fs::remove_all(scratch);
    const uint64_t built = fingerprintOfTree(ZU_SOURCE_DIR, scratch / "built.cpp");
    EXPECT_EQ(built, zushaders::translatorSourceFingerprint())
        << "the build does not use the fingerprint of its sources";

    std::ifstream list(ZU_TRANSLATOR_SOURCE_LIST);
    size_t copied = 0;
    for (std::string path; std::getline(list, path);) {
        fs::create_directories((scratch / "tree" / path).parent_path());
        fs::copy_file(fs::path(ZU_SOURCE_DIR) / path, scratch / "tree" / path);
        ++copied;
    }
    EXPECT_GT(copied, 20u);
    // The same sources elsewhere are the same build.
    EXPECT_EQ(fingerprintOfTree(scratch / "tree", scratch / "copy.cpp"), built);
    const fs::path changed = scratch / "tree" / "src" / "translator" / "control_flow.cpp";
    std::ifstream in(changed);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    std::string source = text.str();
    const std::string statement = "\"int zuSavedAL{0} = aL;\"";
    const size_t at = source.find(statement);
    ASSERT_NE(at, std::string::npos) << "the statement to change has moved; pick another";
    source.replace(at, statement.size(), "\"int zuSavedAL{0} = aL + 0;\"");
    std::ofstream(changed, std::ios::binary | std::ios::trunc) << source;
    const uint64_t other = fingerprintOfTree(scratch / "tree", scratch / "other.cpp");
    ASSERT_NE(other, 0u);
    EXPECT_NE(other, built);

    // This build's pack, as the changed build sees it.
    const uint64_t otherPrelude = preludeFingerprintFor(other);
    const std::string compiler = "dxcompiler 1.9 commit 0 00000000; library 00; validator 00";
    const std::string pack = (scratch / "old.pack").string();
    ASSERT_TRUE(zushaders::ShaderPack(zushaders::CompileTarget::Spirv,
                                      zushaders::toolchainKey(preludeFingerprint(), compiler))
                    .write(pack));
    zushaders::PackReader reader;
    ASSERT_TRUE(reader.open(pack));
    EXPECT_TRUE(reader.compare(zushaders::kAbiVersion, preludeFingerprint(), reader.toolchainKey())
                    .matches());
    const zushaders::PackMatch seen = reader.compare(
        zushaders::kAbiVersion, otherPrelude, zushaders::toolchainKey(otherPrelude, compiler));
    EXPECT_FALSE(seen.matches());
    EXPECT_TRUE(seen.preludeDiffers);
    EXPECT_TRUE(seen.toolchainKeyDiffers);
    reader.close();
    fs::remove_all(scratch);
}

// Hosts and other tools recompute this key to recognise their packs, so its values are fixed
// here as literals rather than recomputed the way the library does it.
TEST(ToolchainKey, KnownAnswers) {
    struct Case {
        uint64_t prelude;
        const char* description;
        uint64_t key;
    };
    const Case cases[] = {
        {0x0123456789ABCDEFull, "dxcompiler 1.8 commit 42 abc1234", 0x0D086E15E9E599B1ull},
        {0x0123456789ABCDEFull, "", 0xBFA5F2A2DF990ABCull},
        {0xFEDCBA9876543210ull, "dxcompiler 1.8 commit 42 abc1234", 0xB82724EE55749EE0ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zushaders::toolchainKey(c.prelude, c.description), c.key) << c.description;
    EXPECT_EQ(zushaders::toolchainKey("dxcompiler 1.8"),
              zushaders::toolchainKey(preludeFingerprint(), "dxcompiler 1.8"));
}

TEST(PreludeFingerprint, SameTextAndValueOnEveryThread) {
    constexpr int kThreads = 8;
    std::vector<uint64_t> values(kThreads);
    std::vector<const char*> texts(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            values[i] = preludeFingerprint();
            texts[i] = preludeText().data();
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(values[i], preludeFingerprint());
        EXPECT_EQ(texts[i], preludeText().data()) << "one shared text, not a copy per thread";
    }
}

// A shader that calls every prelude function and feeds every result into its output, so that
// nothing is stripped before the compiler and spirv-val look at it.
constexpr const char kCallEverything[] = R"(
float4 zuTestAll(float4 seed, uint id)
{
	int i = int(id);
	float4 acc = zu_VSConst(i) + zu_PSConst(i - 3);
	acc += select(zu_Ne(seed.x, seed.y), 1.0, 0.0);
	acc += select(zu_Ne(seed, acc), 1.0, 0.0);
	acc += select(zu_Ge(seed.x, acc.y), 1.0, 0.0);
	acc += select(zu_Ge(seed, acc), 1.0, 0.0);
	acc += select(zu_BoolConst(id & 255u), 1.0, 0.0);
	acc.x += float(zu_LoopConst(id & 31u));
	uint tex = zu_TexIndex(id & 31u);
	acc += zu_Tex2D[tex].SampleLevel(zu_VSSamplerState(id & 31u), seed.xy, 0.0);
	acc += zu_Tex2DArray[tex].SampleLevel(zu_PSSamplerState(id & 31u), seed.xyz, 0.0);
	acc += zu_Tex3D[tex].SampleLevel(zu_Sampler[1], seed.xyz, 0.0);
	acc = zu_Mul(acc, seed);
	acc.x += zu_Muls(acc.y, seed.z);
	acc.y += zu_ClampInf(acc.z, 2.0);
	acc.z += zu_Exp(acc.x) + zu_Log(acc.y) + zu_Rcp(acc.z) + zu_Rsq(acc.w) + zu_Sqrt(seed.x);
	acc.w += zu_RcpC(acc.x) + zu_RcpF(acc.y) + zu_RsqC(acc.z) + zu_RsqF(acc.w) + zu_LogC(seed.y);
	acc.x += zu_MulsPrev2(acc.y, seed.z, acc.w);
	acc = zu_Saturate(acc) + zu_Saturate(seed.x) + zu_LodBias(seed.y);
	acc = zu_Max(acc, seed) + zu_Min(acc, seed.wzyx);
	acc.x += zu_Dot4(acc, seed) + zu_Dot3(acc, seed) + zu_Dot2Add(acc, seed, acc) + zu_Max4(acc);
	acc += zu_Dst(acc, seed);
	acc += zu_Cube(acc);
	acc += zu_TexCube[tex].SampleLevel(zu_Sampler[0], zu_CubeDirection(acc.xyz), 0.0);
	acc.x += float(zu_Swap(id, asuint(seed.x) & 3u));
	acc.x += float(zu_VertexFormatDwords(id & 63u)) + float(zu_VertexFormatDesc(id & 63u));
	acc.y += zu_UnpackPacked(id, 3u, 10u, asuint(seed.y)) + zu_Unpack32(id, asuint(seed.z));
	acc += zu_DecodeVertex(uint4(id, id + 1u, id + 2u, id + 3u), asuint(seed.w));
	acc.y += zu_SwizzleComponent(acc, id & 7u);
	acc = zu_ApplyElementSwizzle(acc, id);
	acc += zu_LoadVertex(id & 7u, id * 4u, asuint(seed.x));
	acc += zu_FetchElement(id & 15u, id);
	acc += zu_FetchRaw(id & 15u, id, 16u, -4, asuint(seed.y));
	acc.x += zu_ClipDistance(acc, id % 6u);
	return acc;
}
)";

constexpr const char kPixelMain[] = R"(
void main(float4 iPos : SV_Position, float4 iT0 : TEXCOORD0, out float4 oC0 : SV_Target0)
{
	oC0 = zuTestAll(iT0, uint(iPos.x));
	zu_AlphaTest(oC0.w);
}
)";

constexpr const char kVertexMain[] = R"(
void main(uint iVertexId : SV_VertexID, out float4 oPos : SV_Position)
{
	oPos = zuTestAll(zu_VC[iVertexId & 255u], iVertexId);
}
)";

std::string shaderWithPrelude(ShaderStage stage, int preludeCopies) {
    bool pixel = stage == ShaderStage::Pixel;
    std::string hlsl = pixel ? "#define ZU_PIXEL_SHADER 1\n" : "#define ZU_VERTEX_SHADER 1\n";
    for (int i = 0; i < preludeCopies; ++i) {
        hlsl.append(preludeText());
        hlsl.append("\n");
    }
    hlsl.append(kCallEverything);
    hlsl.append(pixel ? kPixelMain : kVertexMain);
    return hlsl;
}

class PreludeCompiles : public ::testing::TestWithParam<ShaderStage> {};

TEST_P(PreludeCompiles, EveryFunctionForBothTargets) {
    ZU_REQUIRE_REAL_DXC();
    ShaderStage stage = GetParam();
    ZU_EXPECT_COMPILES_FOR_BOTH_TARGETS(shaderWithPrelude(stage, 1), stage, "prelude");
}

TEST_P(PreludeCompiles, IncludedTwiceIsTheSame) {
    ZU_REQUIRE_REAL_DXC();
    ShaderStage stage = GetParam();
    ZU_EXPECT_COMPILES_FOR_BOTH_TARGETS(shaderWithPrelude(stage, 2), stage, "prelude-twice");
}

// The check every compile of a test makes: it sees a float != that the prelude would have.
TEST_P(PreludeCompiles, AFloatNotEqualIsRefused) {
    ZU_REQUIRE_REAL_DXC();
    ShaderStage stage = GetParam();
    std::string hlsl = shaderWithPrelude(stage, 1);
    const std::string unordered = "return !(a == b);";
    const size_t at = hlsl.find(unordered);
    ASSERT_NE(at, std::string::npos);
    hlsl.replace(at, unordered.size(), "return a != b;");
    EXPECT_FALSE(zutest::compilesForBothTargets(hlsl, stage, "prelude-ordered-ne"));
}

INSTANTIATE_TEST_SUITE_P(Stages, PreludeCompiles,
                         ::testing::Values(ShaderStage::Vertex, ShaderStage::Pixel),
                         [](const auto& info) {
                             return info.param == ShaderStage::Vertex ? "Vertex" : "Pixel";
                         });

// The vertex shader has no alpha test: a call to it must not compile there.
TEST(PreludeStages, AlphaTestOnlyInPixelShaders) {
    ZU_REQUIRE_REAL_DXC();
    std::string hlsl = "#define ZU_VERTEX_SHADER 1\n" + std::string(preludeText()) +
                       "\nfloat4 main() : SV_Position\n{\n\tzu_AlphaTest(0.5);\n\treturn 0.0;\n}\n";
    zutest::TargetResult r = zutest::compileWithRealDxc(hlsl, ShaderStage::Vertex,
                                                        zutest::DxcTarget::Dxil, "no-alpha-test");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.messages.find("zu_AlphaTest"), std::string::npos) << r.messages;
    zutest::removeKeptFiles(r);
}

// ---------------------------------------------------------------------------------------------
// The arithmetic of the helpers, checked by evaluation: every case stores its result into a
// buffer, and the real compiler folds the constant inputs, so the DXIL listing shows the bits
// each helper produces. The decode loop is unrolled for this (it is a real loop in the prelude)
// so that it folds too.

constexpr uint32_t bitsOf(float v) {
    return std::bit_cast<uint32_t>(v);
}
constexpr uint32_t kNaN = 0x7FC00000u;
constexpr uint32_t kFltMax = 0x7F7FFFFFu;
constexpr uint32_t kNegFltMax = 0xFF7FFFFFu;
constexpr uint32_t kNegZero = 0x80000000u;

struct EvalCase {
    const char* expression;  // HLSL; bool, uint, float, float3 or float4
    std::array<uint32_t, 4> bits;
};

// clang-format off
const EvalCase kEvalCases[] = {
    // Not-equal is unordered, greater-or-equal ordered, for both forms.
    {"zu_Ne(NAN, NAN)", {1}},
    {"zu_Ne(float4(NAN, 1.0, 1.0, 0.0), float4(NAN, 1.0, 2.0, -0.0))", {1, 0, 1, 0}},
    {"zu_Ge(float4(NAN, 0.0, INF, -0.0), float4(0.0, NAN, INF, 0.0))", {0, 0, 1, 1}},
    {"float4(zu_Ge(NAN, 0.0), zu_Ge(0.0, NAN), zu_Ge(-INF, -INF), zu_Ge(1.0, 2.0))", {0, 0, bitsOf(1), 0}},
    // Zero or a denormal times anything is +0.
    {"zu_Mul(float4(0.0, 0.0, 1e-40, -0.0), float4(INF, NAN, 5.0, -3.0))", {0, 0, 0, 0}},
    {"float4(zu_Muls(1e-40, 5.0), zu_Muls(-2.0, 3.0), zu_Muls(INF, 0.0), zu_Muls(NAN, -1e-39))", {0, bitsOf(-6), 0, 0}},
    // Exact at 1 (exp at 0), NaN for negative inputs, clamping and flushing forms.
    {"float4(zu_Exp(0.0), zu_Log(1.0), zu_Rcp(1.0), zu_Rsq(1.0))", {bitsOf(1), 0, bitsOf(1), bitsOf(1)}},
    {"float4(zu_Log(-1.0), zu_Rsq(-1.0), zu_Sqrt(-1.0), zu_Rcp(-0.0))", {kNaN, kNaN, kNaN, 0xFF800000u}},
    // The validator refuses a logarithm of a folded +infinity, so the helpers must not leave one.
    {"float4(zu_Log(INF), zu_LogC(INF), zu_Log(4.0), zu_Log(-INF))", {0x7F800000u, 0x7F800000u, bitsOf(2), kNaN}},
    {"float4(zu_RcpC(0.0), zu_RcpC(-0.0), zu_RcpF(0.0), zu_RcpF(-0.0))", {kFltMax, kNegFltMax, 0, kNegZero}},
    {"float4(zu_RsqF(0.0), zu_RsqC(0.0), zu_ClampInf(-INF, 7.0), zu_ClampInf(NAN, 7.0))", {0, kFltMax, bitsOf(-7), kNaN}},
    {"float4(zu_MulsPrev2(2.0, 0.0, 3.0), zu_MulsPrev2(2.0, -1.0, 3.0), zu_MulsPrev2(2.0, INF, 3.0), zu_MulsPrev2(2.0, NAN, 3.0))",
     {kNegFltMax, kNegFltMax, kNegFltMax, kNegFltMax}},
    {"float4(zu_MulsPrev2(2.0, 1.0, INF), zu_MulsPrev2(2.0, 1.0, NAN), zu_MulsPrev2(2.0, 1.0, -ZU_FLT_MAX), zu_MulsPrev2(2.0, 1.0, 3.0))",
     {kNegFltMax, kNegFltMax, kNegFltMax, bitsOf(6)}},
    // The clamp modifier: NaN of either sign is 0.
    {"zu_Saturate(float4(NAN, -NAN, 2.0, 0.25))", {0, 0, bitsOf(1), bitsOf(0.25)}},
    {"float4(zu_Saturate(NAN), zu_Saturate(-NAN), zu_Saturate(7.0), zu_Saturate(-3.0))", {0, 0, bitsOf(1), 0}},
    {"float4(zu_LodBias(NAN), zu_LodBias(-20.0), zu_LodBias(16.0), zu_LodBias(0.5))", {bitsOf(-16), bitsOf(-16), bitsOf(15.99f), bitsOf(0.5)}},
    // Maximum and minimum keep a only where the comparison holds; NaN gives b.
    {"zu_Max(float4(NAN, 1.0, -0.0, 1.0), float4(1.0, NAN, 0.0, 2.0))", {bitsOf(1), kNaN, kNegZero, bitsOf(2)}},
    {"zu_Min(float4(NAN, 1.0, 2.0, 1.0), float4(1.0, NAN, 1.0, 2.0))", {bitsOf(1), kNaN, bitsOf(1), bitsOf(1)}},
    {"float4(zu_Max4(float4(2.0, 2.0, 1.0, 0.0)), zu_Max4(float4(NAN, 2.0, 1.0, 0.0)), zu_Max4(float4(1.0, 3.0, 3.0, NAN)), zu_Max4(float4(-1.0, -0.0, 0.0, 0.0)))",
     {bitsOf(2), bitsOf(2), kNaN, kNegZero}},
    {"float4(zu_Dot4(float4(0.0, 2.0, 3.0, 4.0), float4(INF, 1.0, 1.0, 1.0)), zu_Dot3(float4(1.0, 2.0, 3.0, 100.0), 1.0), zu_Dot2Add(float4(1.0, 2.0, 9.0, 9.0), float4(3.0, 4.0, 9.0, 9.0), float4(5.0, 9.0, 9.0, 9.0)), 0.0)",
     {bitsOf(9), bitsOf(6), bitsOf(16), 0}},
    {"zu_Dst(float4(9.0, 2.0, 3.0, 9.0), float4(9.0, 4.0, 9.0, 5.0))", {bitsOf(1), bitsOf(8), bitsOf(3), bitsOf(5)}},
    // The cube instruction on (z, any, x, y): ties go to z, then to y.
    {"zu_Cube(float4(1.0, 9.0, 1.0, 1.0))", {bitsOf(-1), bitsOf(1), bitsOf(2), bitsOf(4)}},
    {"zu_Cube(float4(0.5, 9.0, 1.0, -1.0))", {bitsOf(-0.5), bitsOf(1), bitsOf(-2), bitsOf(3)}},
    {"zu_Cube(float4(0.5, 9.0, -2.0, 1.0))", {bitsOf(-1), bitsOf(0.5), bitsOf(-4), bitsOf(1)}},
    {"zu_Cube(float4(-3.0, 9.0, 1.0, 2.0))", {bitsOf(-2), bitsOf(-1), bitsOf(-6), bitsOf(5)}},
    // Directions of all six faces (u = -0.5, v = 0.5 unless noted); faces out of range clamp.
    {"zu_CubeDirection(float3(1.25, 1.75, NAN))", {bitsOf(1), bitsOf(-0.5), bitsOf(0.5)}},
    {"zu_CubeDirection(float3(1.25, 1.75, 1.0))", {bitsOf(-1), bitsOf(-0.5), bitsOf(-0.5)}},
    {"zu_CubeDirection(float3(1.25, 1.75, 2.5))", {bitsOf(-0.5), bitsOf(1), bitsOf(0.5)}},
    {"zu_CubeDirection(float3(1.25, 1.75, 3.2))", {bitsOf(-0.5), bitsOf(-1), bitsOf(-0.5)}},
    {"zu_CubeDirection(float3(1.25, 1.75, 4.0))", {bitsOf(-0.5), bitsOf(-0.5), bitsOf(1)}},
    {"zu_CubeDirection(float3(1.25, 1.75, 7.9))", {bitsOf(0.5), bitsOf(-0.5), bitsOf(-1)}},
    {"zu_CubeDirection(float3(1.25, 1.75, -3.0))", {bitsOf(1), bitsOf(-0.5), bitsOf(0.5)}},
    {"uint4(zu_Swap(0x11223344u, 0u), zu_Swap(0x11223344u, 1u), zu_Swap(0x11223344u, 2u), zu_Swap(0x11223344u, 3u))",
     {0x11223344u, 0x22114433u, 0x44332211u, 0x33441122u}},
    // Packed and 32-bit integer components.
    {"float4(zu_UnpackPacked(0x80u, 0u, 8u, 0x40u), zu_UnpackPacked(0x80u, 0u, 8u, 0x140u), zu_UnpackPacked(0x7Fu, 0u, 8u, 0x140u), zu_UnpackPacked(0u, 0u, 8u, 0x140u))",
     {bitsOf(-1), bitsOf(-1), bitsOf(1), bitsOf(1.0f / 255.0f)}},
    {"float4(zu_UnpackPacked(0xFF00u, 8u, 8u, 0u), zu_UnpackPacked(0xFF00u, 8u, 8u, 0xC0u), zu_UnpackPacked(0xFF00u, 8u, 8u, 0x80u), zu_UnpackPacked(0xC0000000u, 30u, 2u, 0x40u))",
     {bitsOf(1), bitsOf(-1), bitsOf(255), bitsOf(-1)}},
    {"float4(zu_Unpack32(0xFFFFFFFFu, 0x40u), zu_Unpack32(0xFFFFFFFFu, 0u), zu_Unpack32(0x80000000u, 0x40u), zu_Unpack32(7u, 0xC0u))",
     {bitsOf(-1.0f / 2147483647.0f), bitsOf(1), bitsOf(-1), bitsOf(7)}},
    // Decoding by the descriptor table, across dwords, with the exponent adjust.
    {"zu_DecodeVertex(uint4(0x00020001u, 0x00040003u, 0u, 0u), 26u | 0x80u)", {bitsOf(1), bitsOf(2), bitsOf(3), bitsOf(4)}},
    {"zu_DecodeVertex(uint4(7u, 0xFFFFFFF9u, 5u, 5u), 34u | 0xC0u)", {bitsOf(7), bitsOf(-7), 0, 0}},
    {"zu_DecodeVertex(uint4(asuint(1.5), asuint(2.5), asuint(3.5), 9u), 57u)", {bitsOf(1.5), bitsOf(2.5), bitsOf(3.5), 0}},
    {"zu_DecodeVertex(uint4(0x04030201u, 0u, 0u, 0u), 6u | 0x80u | (0x3Fu << 11))", {bitsOf(0.5), bitsOf(1), bitsOf(1.5), bitsOf(2)}},
    {"zu_DecodeVertex(uint4(0xC0000001u | (5u << 10) | (3u << 20), 0u, 0u, 0u), 7u | 0x80u)", {bitsOf(1), bitsOf(5), bitsOf(3), bitsOf(3)}},
    {"zu_DecodeVertex(uint4(1u | (2u << 11) | (3u << 22), 0u, 0u, 0u), 16u | 0x80u)", {bitsOf(1), bitsOf(2), bitsOf(3), 0}},
    {"zu_DecodeVertex(uint4(3u | (2u << 10) | (1u << 21), 0u, 0u, 0u), 17u | 0x80u)", {bitsOf(3), bitsOf(2), bitsOf(1), 0}},
    {"zu_DecodeVertex(uint4(0x0000FFFFu, 0u, 0u, 0u), 25u | 0x40u)", {bitsOf(-1.0f / 32767.0f), 0, 0, 0}},
    {"zu_DecodeVertex(uint4(0xFFFFFFFFu, 0u, 0u, 0u), 5u)", {0, 0, 0, bitsOf(1)}},
    // Element swizzle: fetched components, one, and zero for codes 4, 6 and 7.
    {"zu_ApplyElementSwizzle(float4(1.0, 2.0, 3.0, 4.0), (3u | (2u << 3) | (5u << 6) | (7u << 9)) << 17)", {bitsOf(4), bitsOf(3), bitsOf(1), 0}},
    {"zu_ApplyElementSwizzle(zu_DecodeVertex(uint4(0x00020001u, 0u, 0u, 0u), 25u | 0x80u), (0u | (1u << 3) | (5u << 6) | (6u << 9)) << 17)",
     {bitsOf(1), bitsOf(2), bitsOf(1), 0}},
    {"float4(zu_VSConst(-1).x, zu_VSConst(256).y, zu_PSConst(-7).z, zu_PSConst(1000).w)", {0, 0, 0, 0}},
};
// clang-format on

constexpr const char kEvalHeader[] = R"(
#define NAN asfloat(0x7FC00000u)
#define INF asfloat(0x7F800000u)
RWByteAddressBuffer zuEvalOut : register(u0, space9);
uint4 zuBits(bool v) { return uint4(v ? 1u : 0u, 0u, 0u, 0u); }
uint4 zuBits(bool4 v) { return uint4(v); }
uint4 zuBits(float v) { return uint4(asuint(v), 0u, 0u, 0u); }
uint4 zuBits(float3 v) { return uint4(asuint(v), 0u); }
uint4 zuBits(float4 v) { return asuint(v); }
uint4 zuBits(uint4 v) { return v; }
float4 main() : SV_Target0
{
)";

// The four values of every constant 4-component buffer store in a DXIL listing, by byte offset.
std::map<uint32_t, std::array<uint32_t, 4>> foldedStores(const std::string& listing) {
    static const std::regex store(
        R"(@dx\.op\.bufferStore\.i32\(i32 69, %dx\.types\.Handle %\w+, i32 (\d+), i32 undef, )"
        R"(i32 (-?\d+), i32 (-?\d+), i32 (-?\d+), i32 (-?\d+), i8 15\))");
    std::map<uint32_t, std::array<uint32_t, 4>> stores;
    for (std::sregex_iterator it(listing.begin(), listing.end(), store), end; it != end; ++it) {
        std::array<uint32_t, 4> v{};
        for (int i = 0; i < 4; ++i)
            v[i] = static_cast<uint32_t>(std::stoll((*it)[2 + i].str()));
        stores[static_cast<uint32_t>(std::stoul((*it)[1].str()))] = v;
    }
    return stores;
}

// The words of every GLSL.std.450 instruction a SPIR-V object uses, and its execution modes.
struct SpirvFacts {
    std::vector<uint32_t> extInstructions;
    std::vector<uint32_t> executionModes;
};

SpirvFacts spirvFacts(const std::vector<uint8_t>& object) {
    SpirvFacts facts;
    std::vector<uint32_t> words(object.size() / 4);
    std::memcpy(words.data(), object.data(), words.size() * 4);
    for (size_t i = 5; i < words.size();) {
        const uint32_t count = words[i] >> 16;
        const uint32_t opcode = words[i] & 0xFFFFu;
        if (count == 0 || i + count > words.size())
            break;
        if (opcode == 12 && count >= 5)  // OpExtInst: type, result, set, instruction
            facts.extInstructions.push_back(words[i + 4]);
        if (opcode == 16 && count >= 3)  // OpExecutionMode: entry, mode
            facts.executionModes.push_back(words[i + 2]);
        i += count;
    }
    return facts;
}

// Vulkan leaves FClamp (GLSL.std.450 43) undefined for a NaN operand, so neither a saturated
// result nor a level-of-detail bias may become one; the float controls must keep NaN, infinities
// and signed zeros, or a driver may fold the NaN tests of the helpers away
// (SignedZeroInfNanPreserve is mode 4461).
TEST(PreludeSpirv, SaturateAndLodBiasAreNoFClampAndNaNIsPreserved) {
    ZU_REQUIRE_REAL_DXC();
    const std::string hlsl = "#define ZU_PIXEL_SHADER 1\n" + std::string(preludeText()) + R"(
void main(float4 iT0 : TEXCOORD0, float4 iT1 : TEXCOORD1, out float4 oC0 : SV_Target0)
{
	oC0 = zu_Saturate(iT0 * iT1);
	oC0.x += zu_Saturate(iT0.x + iT1.y);
	oC0 += zu_Tex2D[0].SampleBias(zu_Sampler[0], iT0.xy, zu_LodBias(iT1.z + iT1.w));
}
)";
    const zutest::TargetResult result =
        zutest::compileWithRealDxc(hlsl, ShaderStage::Pixel, zutest::DxcTarget::Spirv, "saturate");
    ASSERT_TRUE(result.ok) << result.messages;
    const SpirvFacts facts = spirvFacts(result.object);
    constexpr uint32_t kFClamp = 43;
    constexpr uint32_t kSignedZeroInfNanPreserve = 4461;
    EXPECT_EQ(std::count(facts.extInstructions.begin(), facts.extInstructions.end(), kFClamp), 0);
    EXPECT_NE(std::count(facts.executionModes.begin(), facts.executionModes.end(),
                         kSignedZeroInfNanPreserve),
              0);
}

TEST(PreludeArithmetic, HelpersGiveTheXenosResults) {
    ZU_REQUIRE_REAL_DXC();
    namespace fs = std::filesystem;
    std::string prelude(preludeText());
    const std::string loop = "[loop] for (uint c = 0u;";
    size_t at = prelude.find(loop);
    ASSERT_NE(at, std::string::npos);
    prelude.replace(at, 6, "[unroll]");

    std::string hlsl = "#define ZU_PIXEL_SHADER 1\n" + prelude + "\n" + kEvalHeader;
    for (size_t i = 0; i < std::size(kEvalCases); ++i) {
        hlsl +=
            fmt::format("\tzuEvalOut.Store4({}u, zuBits({}));\n", i * 16, kEvalCases[i].expression);
    }
    hlsl += "\treturn float4(0.0, 0.0, 0.0, 0.0);\n}\n";

    const fs::path base = fs::temp_directory_path() /
                          fmt::format("wbshaders-prelude-eval-{}", static_cast<long>(getpid()));
    const fs::path source = fs::path(base).replace_extension(".hlsl");
    const fs::path listing = fs::path(base).replace_extension(".txt");
    const fs::path object = fs::path(base).replace_extension(".dxil");
    {
        std::ofstream out(source, std::ios::binary);
        out << hlsl;
    }
    std::vector<std::string> argv = {(fs::path(zutest::realDxcDir()) / "bin" / "dxc").string()};
    for (std::string& a : zutest::dxcArguments(ShaderStage::Pixel, zutest::DxcTarget::Dxil))
        argv.push_back(std::move(a));
    argv.insert(argv.end(), {source.string(), "-Fo", object.string(), "-Fc", listing.string()});
    zushaders::platform::ProgramResult run = zushaders::platform::runProgram(argv);
    ASSERT_TRUE(run.started && run.exitCode == 0) << run.output << "\nHLSL at " << source;

    std::stringstream text;
    text << std::ifstream(listing).rdbuf();
    std::map<uint32_t, std::array<uint32_t, 4>> stores = foldedStores(text.str());
    for (size_t i = 0; i < std::size(kEvalCases); ++i) {
        const EvalCase& c = kEvalCases[i];
        auto found = stores.find(static_cast<uint32_t>(i * 16));
        if (found == stores.end()) {
            ADD_FAILURE() << c.expression << ": the compiler did not fold it to constants";
            continue;
        }
        EXPECT_TRUE(found->second == c.bits)
            << c.expression << "\n  got      " << fmt::format("{::08X}", found->second)
            << "\n  expected " << fmt::format("{::08X}", c.bits);
    }
    std::error_code ec;
    for (const fs::path& p : {source, listing, object})
        fs::remove(p, ec);
}

}  // namespace
