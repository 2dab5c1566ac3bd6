// Vertex fetch emission driven directly on a TranslationContext with hand-built words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fxasm.h"
#include "real_dxc.h"
#include "translator/stages.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace zushaders {
namespace {

// Hand-assembled vertex fetch words, field by field.
struct VfetchBuilder {
    xenos::InstructionWords w{0, 0x688, 0};  // destination swizzle xyzw, everything else 0

    VfetchBuilder& source(uint32_t reg, uint32_t component, bool relative = false) {
        w.w0 |= (reg << 5) | (uint32_t{relative} << 11) | (component << 30);
        return *this;
    }
    VfetchBuilder& dest(uint32_t reg, bool relative = false) {
        w.w0 |= (reg << 12) | (uint32_t{relative} << 18);
        return *this;
    }
    VfetchBuilder& destSwizzle(uint32_t swizzle) {
        w.w1 = (w.w1 & ~0xFFFu) | swizzle;
        return *this;
    }
    VfetchBuilder& flags(bool isSigned, bool integer, bool signedNoZero) {
        w.w1 |=
            (uint32_t{isSigned} << 12) | (uint32_t{integer} << 13) | (uint32_t{signedNoZero} << 14);
        return *this;
    }
    VfetchBuilder& roundIndex() {
        w.w1 |= 1u << 15;
        return *this;
    }
    VfetchBuilder& format(uint32_t f) {
        w.w1 |= f << 16;
        return *this;
    }
    VfetchBuilder& exponent(int32_t e) {
        w.w1 |= (static_cast<uint32_t>(e) & 63u) << 24;
        return *this;
    }
    VfetchBuilder& mini() {
        w.w1 |= 1u << 30;
        return *this;
    }
    VfetchBuilder& predicated(bool condition) {
        w.w1 |= 1u << 31;
        w.w2 |= uint32_t{condition} << 31;
        return *this;
    }
    VfetchBuilder& strideDwords(uint32_t s) {
        w.w2 |= s;
        return *this;
    }
    VfetchBuilder& offsetDwords(int32_t o) {
        w.w2 |= (static_cast<uint32_t>(o) & 0x7FFFFFu) << 8;
        return *this;
    }
};

enum class Mode { Binding, Instruction, Prefetch };

struct VfetchCase {
    const char* name;
    Mode mode;
    xenos::InstructionWords words;
    uint32_t vertexInput;
    uint32_t strideDwords;  // strideByFetch, as the analysis records it
    const char* expected;
};

std::string runFetch(Mode mode, xenos::InstructionWords words, uint32_t vertexInput,
                     uint32_t strideDwords) {
    ShaderProgram program;
    program.isPixel = false;
    program.rawVertexFetch = mode == Mode::Instruction;
    TranslationContext context(program);
    const HlslWriter::Indent inEntry = context.out.indented();
    context.analysis.elementPrefetch = mode == Mode::Prefetch;
    context.analysis.vertexInputByFetch[5] = vertexInput;
    context.analysis.strideByFetch[5] = strideDwords;
    emitVertexFetch(context, words, 5);
    return context.text();
}

class VertexFetchText : public ::testing::TestWithParam<VfetchCase> {};

TEST_P(VertexFetchText, EmitsExpectedLines) {
    const VfetchCase& c = GetParam();
    EXPECT_EQ(runFetch(c.mode, c.words, c.vertexInput, c.strideDwords), c.expected);
}

const VfetchCase kVfetchCases[] = {
    {"BindingFullFetch", Mode::Binding, VfetchBuilder().source(0, 0).dest(1).format(38).w, 2, 4,
     "\tvfIndex = uint(int(floor(r0.x)));\n"
     "\t{\n"
     "\t\tfloat4 kf = zu_FetchElement(2, vfIndex);\n"
     "\t\tr1.x = kf.x;\n"
     "\t\tr1.y = kf.y;\n"
     "\t\tr1.z = kf.z;\n"
     "\t\tr1.w = kf.w;\n"
     "\t}\n"},
    {"RoundedIndexFromW", Mode::Binding,
     VfetchBuilder().source(3, 3).dest(2).roundIndex().destSwizzle(0xFF8).w, 0, 4,
     "\tvfIndex = uint(int(floor(r3.w + 0.5)));\n"
     "\t{\n"
     "\t\tfloat4 kf = zu_FetchElement(0, vfIndex);\n"
     "\t\tr2.x = kf.x;\n"
     "\t}\n"},
    // A mini fetch keeps vfIndex from the full fetch before it but reads its own element.
    {"BindingMiniFetch", Mode::Binding, VfetchBuilder().source(0, 0).dest(4).mini().w, 3, 4,
     "\t{\n"
     "\t\tfloat4 kf = zu_FetchElement(3, vfIndex);\n"
     "\t\tr4.x = kf.x;\n"
     "\t\tr4.y = kf.y;\n"
     "\t\tr4.z = kf.z;\n"
     "\t\tr4.w = kf.w;\n"
     "\t}\n"},
    {"InstructionFullFetch", Mode::Instruction,
     VfetchBuilder()
         .source(0, 0)
         .dest(1)
         .format(6)
         .flags(true, true, false)
         .offsetDwords(-1)
         .strideDwords(3)
         .destSwizzle(0x951)  // x from y, y from z, z one, w zero
         .w,
     1, 3,
     "\tvfIndex = uint(int(floor(r0.x)));\n"
     "\tvfBinding = 1u;\n"
     "\tvfStride = 12u;\n"
     "\t{\n"
     "\t\tfloat4 kf = zu_FetchRaw(vfBinding, vfIndex, vfStride, -4, 0xD1000C6u);\n"
     "\t\tr1.x = kf.y;\n"
     "\t\tr1.y = kf.z;\n"
     "\t\tr1.z = 1.0;\n"
     "\t\tr1.w = 0.0;\n"
     "\t}\n"},
    // Mini fetches in instruction mode reuse vfBinding and vfStride; their own offset and
    // format still apply.
    {"InstructionMiniFetch", Mode::Instruction,
     VfetchBuilder()
         .dest(2)
         .mini()
         .format(57)
         .flags(false, false, true)
         .exponent(-1)
         .offsetDwords(3)
         .w,
     1, 3,
     "\t{\n"
     "\t\tfloat4 kf = zu_FetchRaw(vfBinding, vfIndex, vfStride, 12, 0xD11F939u);\n"
     "\t\tr2.x = kf.x;\n"
     "\t\tr2.y = kf.y;\n"
     "\t\tr2.z = kf.z;\n"
     "\t\tr2.w = kf.w;\n"
     "\t}\n"},
    {"NothingWrittenStillFetches", Mode::Binding,
     VfetchBuilder().source(0, 0).dest(1).destSwizzle(0xFFF).w, 0, 4,
     "\tvfIndex = uint(int(floor(r0.x)));\n"
     "\t{\n"
     "\t\tfloat4 kf = zu_FetchElement(0, vfIndex);\n"
     "\t}\n"},
    {"PrefetchCopiesElement", Mode::Prefetch, VfetchBuilder().source(0, 0).dest(3).w, 2, 4,
     "\tr3.x = zuIn[2].x;\n"
     "\tr3.y = zuIn[2].y;\n"
     "\tr3.z = zuIn[2].z;\n"
     "\tr3.w = zuIn[2].w;\n"},
    {"PredicatedFetchOpensBlock", Mode::Binding,
     VfetchBuilder().source(1, 1).dest(1).destSwizzle(0xFF8).predicated(false).w, 0, 4,
     "\tif (!p0)\n"
     "\t{\n"
     "\t\tvfIndex = uint(int(floor(r1.y)));\n"
     "\t\t{\n"
     "\t\t\tfloat4 kf = zu_FetchElement(0, vfIndex);\n"
     "\t\t\tr1.x = kf.x;\n"
     "\t\t}\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, VertexFetchText, ::testing::ValuesIn(kVfetchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VertexFetch, RelativeRegistersUseTheRegisterArray) {
    ShaderProgram program;
    TranslationContext context(program);
    context.analysis.dynamicRegisters = true;
    context.analysis.vertexInputByFetch[0] = 0;
    emitVertexFetch(context, VfetchBuilder().source(2, 0, true).dest(7, true).destSwizzle(0xFF8).w,
                    0);
    EXPECT_EQ(context.text(),
              "vfIndex = uint(int(floor(r[(2 + aL) & 63].x)));\n"
              "{\n"
              "\tfloat4 kf = zu_FetchElement(0, vfIndex);\n"
              "\tr[(7 + aL) & 63].x = kf.x;\n"
              "}\n");
}

// Both are refused by the analysis; written anyway they write nothing.
TEST(VertexFetch, PixelShaderEmitsNothing) {
    ShaderProgram program;
    program.isPixel = true;
    TranslationContext context(program);
    context.analysis.vertexInputByFetch[9] = 0;
    emitVertexFetch(context, VfetchBuilder().source(0, 0).dest(1).predicated(true).w, 9);
    EXPECT_EQ(context.text(), "");
    EXPECT_EQ(context.predicate.open, -1);
}

TEST(VertexFetch, FetchWithoutVertexInputEmitsNothing) {
    ShaderProgram program;
    TranslationContext context(program);
    emitVertexFetch(context, VfetchBuilder().source(0, 0).dest(1).w, 4);
    EXPECT_EQ(context.text(), "");
}

// Bare microcode (no binding table): the microcode of an assembled container, handed to
// loadBareMicrocode as the host would, big-endian.
ContainerParseResult bareShader(ShaderStage stage, std::string_view source) {
    const fxasm::AssembleResult assembled = fxasm::assemble(source);
    EXPECT_TRUE(assembled.ok) << assembled.error;
    const ContainerParseResult parsed =
        parseShaderContainer(assembled.bytes.data(), assembled.bytes.size());
    EXPECT_TRUE(parsed.ok) << parsed.error;
    std::vector<uint8_t> bytes;
    for (uint32_t word : parsed.container.microcode) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(word >> shift));
        }
    }
    return loadBareMicrocode(stage, bytes.data(), bytes.size());
}

// Instruction mode end to end: fetch constants named by the instructions, the stride of the
// full fetch carried to its mini fetch, and a program the real compiler accepts.
TEST(VertexFetchInstructionMode, BareVertexShaderTranslatesAndCompiles) {
    const ContainerParseResult bare = bareShader(ShaderStage::Vertex, R"(
shader vertex
code
    exec @fetch seq=fffa
    alloc position
    exece @exports seq=aa
@fetch:
    vfetch dst=r1.xyz1 src=r0.x const=0 format=32_32_32_float stride=5 offset=0
    vfetch dst=r2.xy__ src=r0.x const=0 format=16_16 offset=3 signed mini
    vfetch dst=r3 src=r4.w const=2 part=1 format=8_8_8_8 stride=1 offset=-2 round exp=-1
    alu vop=add sop=retain_prev vdst=r4 a=r1 b=r3
@exports:
    alu vop=max sop=retain_prev export=oPos vmask=xyzw a=r4 b=r4
    alu vop=max sop=retain_prev export=o0 vmask=xyzw a=r2 b=r2
)");
    ASSERT_TRUE(bare.ok) << bare.error;
    const TranslationResult result = translateShader(bare.container, false);
    ASSERT_TRUE(result.ok) << result.error;
    const std::string& hlsl = result.hlsl;
    const std::string fetches =
        "\tvfIndex = uint(int(floor(r0.x)));\n"
        "\tvfBinding = 0u;\n"
        "\tvfStride = 20u;\n"
        "\t{\n"
        "\t\tfloat4 kf = zu_FetchRaw(vfBinding, vfIndex, vfStride, 0, 0xD100039u);\n";
    EXPECT_NE(hlsl.find(fetches), std::string::npos) << hlsl;
    EXPECT_NE(
        hlsl.find("\t\tfloat4 kf = zu_FetchRaw(vfBinding, vfIndex, vfStride, 12, 0xD100059u);\n"),
        std::string::npos);
    EXPECT_NE(
        hlsl.find("\tvfIndex = uint(int(floor(r4.w + 0.5)));\n"
                  "\tvfBinding = 1u;\n"
                  "\tvfStride = 4u;\n"
                  "\t{\n"
                  "\t\tfloat4 kf = zu_FetchRaw(vfBinding, vfIndex, vfStride, -8, 0xD11F806u);\n"),
        std::string::npos);
    EXPECT_EQ(result.bindings.vertexInputs.size(), 2u);

    ZU_REQUIRE_REAL_DXC();
    ZU_EXPECT_COMPILES_FOR_BOTH_TARGETS(hlsl, ShaderStage::Vertex, "vfetch_instruction_mode");
}

// Only bare microcode lets a vertex fetch reach a pixel shader's translation.
TEST(VertexFetchInstructionMode, BarePixelShaderWithVertexFetchFails) {
    const ContainerParseResult bare = bareShader(ShaderStage::Pixel, R"(
shader vertex
code
    exece @fetch seq=f
@fetch:
    vfetch dst=r1 src=r0.x const=0 format=32_32_32_32_float stride=4
)");
    ASSERT_TRUE(bare.ok) << bare.error;
    const TranslationResult result = translateShader(bare.container, false);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "vertex fetch at 1 in a pixel shader");
}

}  // namespace
}  // namespace zushaders
