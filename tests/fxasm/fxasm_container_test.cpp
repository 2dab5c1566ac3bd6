// The container statements round-trip through the container reader, and the malformed-container
// statements produce the reader message they are meant to provoke.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fxasm_test_util.h"

namespace {

using namespace fxasmtest;
using zushaders::ShaderStage;

// Literals are compared as bit patterns, because a NaN such as 0x7FC00000 never equals itself as a
// float.
uint32_t floatBits(float value) {
    return std::bit_cast<uint32_t>(value);
}

// One shader uses nearly every table statement, mixing named values with raw numbers, so that the
// tables must also sit side by side without disturbing each other.
TEST(FxasmContainer, PixelTablesRoundTrip) {
    auto c = assembleAndParse(R"(shader pixel
literal c0 1.0 -0.5 1e-3 0x7FC00000
literal c255 0 2 inf -inf
boolword 7 0x80000001
loopconst 31 0x00010203
regwrite 0x2000 1 2 3 4
constant Diffuse sampler s2
constant "" float4 c4 count=3 class=matrix_rows type=float rows=3 columns=4 elements=2
constant Flags bool b1 count=2
constant Odd 9 17 class=7 type=99 rows=5 columns=6 elements=8
target "ps_3_0"
interpolator TEXCOORD 0 r0
interpolator COLOR 1 r15 spare=9
interpolator 13 15 r3
reads_vpos
code
    alloc colors
    exece addr=1 seq=a
    alu vop=max sop=retain_prev export=oC0 vmask=xyzw a=r0 b=r0
)");
    EXPECT_EQ(c.stage, ShaderStage::Pixel);
    // Only two literal statements are given. The third literal comes from regwrite, whose address
    // falls inside the float constants.
    ASSERT_EQ(c.floatLiterals.size(), 3u);
    // Address 0x2000 is (0x2000 - 0x300) / 16 = 464 counted over both stages. Pixel constants
    // start at 256, which leaves 208.
    EXPECT_EQ(c.floatLiterals[2].reg, 208u);  // global constant 464
    EXPECT_EQ(c.floatLiterals[0], (zushaders::FloatLiteral{0, floatBits(1.0f), floatBits(-0.5f),
                                                           floatBits(1e-3f), 0x7FC00000u}));
    EXPECT_EQ(c.floatLiterals[1],
              (zushaders::FloatLiteral{255, 0, floatBits(2.0f), 0x7F800000u, 0xFF800000u}));
    // The two literals, the bool word, the loop constant and the regwrite make one block each, in
    // the order of the text.
    ASSERT_EQ(c.registerWrites.size(), 5u);
    // Pixel c0 lies at 0x300 + 16 * 256 = 0x1300, and c255 at 0x1300 + 16 * 255 = 0x22F0.
    EXPECT_EQ(c.registerWrites[0].address, 0x1300u);
    EXPECT_EQ(c.registerWrites[1].address, 0x22F0u);
    EXPECT_EQ(c.registerWrites[4], (zushaders::RegisterWriteBlock{0x2000, {1, 2, 3, 4}}));
    // The index names a whole 32-bit word of bools, not a single bool.
    EXPECT_EQ(c.boolLiterals, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 0x80000001u}}));
    EXPECT_EQ(c.loopLiterals, (std::vector<std::pair<uint32_t, uint32_t>>{{31, 0x10203u}}));

    ASSERT_EQ(c.constants.size(), 4u);
    // After the name come register set, index, count, class, type, rows, columns and elements. A
    // bare "sampler s2" takes its class, type and the three dimensions from defaults, and the
    // "Odd" row shows that raw numbers pass through unchanged.
    EXPECT_EQ(c.constants[0], (zushaders::ConstantInfo{"Diffuse", 3, 2, 1, 4, 12, 1, 1, 1}));
    EXPECT_EQ(c.constants[1], (zushaders::ConstantInfo{"", 2, 4, 3, 2, 3, 3, 4, 2}));
    EXPECT_EQ(c.constants[2], (zushaders::ConstantInfo{"Flags", 0, 1, 2, 0, 1, 1, 1, 1}));
    EXPECT_EQ(c.constants[3], (zushaders::ConstantInfo{"Odd", 9, 17, 1, 7, 99, 5, 6, 8}));
    EXPECT_EQ(c.target, "ps_3_0");

    ASSERT_EQ(c.interpolators.size(), 3u);
    // The order is usage, usage index, register and spare. TEXCOORD is usage 5 and COLOR is 10.
    EXPECT_EQ(c.interpolators[0], (zushaders::Interpolator{5, 0, 0, 0}));
    EXPECT_EQ(c.interpolators[1], (zushaders::Interpolator{10, 1, 15, 9}));
    EXPECT_EQ(c.interpolators[2], (zushaders::Interpolator{13, 15, 3, 0}));
    EXPECT_EQ(c.interpolatorCount, 3u);
    EXPECT_TRUE(c.readsVPos);
    // The smallest pixel table has 8 dwords, and the three interpolators add one each.
    EXPECT_EQ(c.bindingTable.size(), 11u);
    EXPECT_EQ(c.bindingTable[6], 0x7u);
    // One slot of control flow and one ALU instruction, at 12 bytes each.
    EXPECT_EQ(c.physicalSize, 24u);
    // The names and the target text have differing byte lengths, yet the virtual part must still
    // end on a dword boundary.
    EXPECT_EQ(c.virtualSize % 4, 0u);
}

// Binding addresses may be labels that are defined further down, so they can be filled in only
// once the slots are known. One binding statement stands inside the code section, where it must
// not take up a slot.
TEST(FxasmContainer, VertexBindingsFollowTheirLabels) {
    auto c = assembleAndParse(R"(shader vertex
literal c3 1 2 3 4
vfetch_binding @normal NORMAL 0
vfetch_binding 4 TEXCOORD 15 spare=15
vfetch_binding @position POSITION 0
interpolator TEXCOORD 0 r0
interpolator COLOR 0 o1
code
    exec @position seq=ff
    alloc position
    exece @out seq=a
@position:
    vfetch dst=r1 const=0 format=32_32_32_float stride=6
@normal:
    vfetch dst=r2 const=0 format=32_32_32_float stride=6 offset=3
@out:
    alu vop=max sop=retain_prev export=oPos vmask=xyzw a=r1 b=r1
    vfetch_binding 0 BLENDWEIGHT 1
)");
    EXPECT_EQ(c.stage, ShaderStage::Vertex);
    ASSERT_EQ(c.floatLiterals.size(), 1u);
    EXPECT_EQ(c.floatLiterals[0].reg, 3u);
    // Vertex constants start at 0x300, without the 256 registers that come before the pixel ones.
    EXPECT_EQ(c.registerWrites[0].address, 0x0300u + 16 * 3);
    // Three control-flow instructions take two slots, so the fetches are slots 2 and 3.
    ASSERT_EQ(c.vfetchBindings.size(), 4u);
    // The fields are slot, usage, usage index and spare. Bindings keep the order of the text, not
    // of their addresses, so @normal at slot 3 comes before @position at slot 2.
    EXPECT_EQ(c.vfetchBindings[0], (zushaders::VfetchBinding{3, 3, 0, 0}));
    EXPECT_EQ(c.vfetchBindings[1], (zushaders::VfetchBinding{4, 5, 15, 15}));
    EXPECT_EQ(c.vfetchBindings[2], (zushaders::VfetchBinding{2, 0, 0, 0}));
    EXPECT_EQ(c.vfetchBindings[3], (zushaders::VfetchBinding{0, 1, 1, 0}));
    ASSERT_EQ(c.interpolators.size(), 2u);
    // A vertex shader may write o1 for the register, and it is stored as the plain number 1.
    EXPECT_EQ(c.interpolators[1], (zushaders::Interpolator{10, 0, 1, 0}));
    EXPECT_FALSE(c.readsVPos);
    // The shift binds tighter than the mask, so this reads bits 20 to 23.
    EXPECT_EQ(c.bindingTable[0] >> 20 & 0xF, 1u);
    EXPECT_EQ(c.bindingTable.size(), 16u);
}

TEST(FxasmContainer, SmallestContainersKeepTheirMinimumTables) {
    auto pixel = fxasm::assemble("shader pixel\ncode\nnop\n");
    ASSERT_TRUE(pixel.ok) << pixel.error;
    // Header, an 8-dword binding table at 24, one slot.
    EXPECT_EQ(pixel.bytes.size(), 24u + 32 + 12);
    auto c = assembleAndParse("shader pixel\ncode\nnop\n");
    // The virtual size covers the header and the tables, 24 + 32 bytes, and leaves out the 12
    // bytes of microcode.
    EXPECT_EQ(c.virtualSize, 56u);
    EXPECT_EQ(c.bindingTable, std::vector<uint32_t>(8, 0));
    EXPECT_TRUE(c.constants.empty() && c.target.empty() && c.constantTable.empty());

    auto vertex = assembleAndParse("shader vertex\ncode\nnop\n");
    EXPECT_EQ(vertex.bindingTable, std::vector<uint32_t>(11, 0));

    // Forced empty tables: a register block with an empty list and a constant table with none.
    auto forced = assembleAndParse("shader vertex\nregblock\nconsttable\ncode\nnop\n");
    // An empty register block must read the same as none, whereas an empty constant table still
    // has its 28-byte header.
    EXPECT_TRUE(forced.registerWrites.empty());
    EXPECT_EQ(forced.constantTable.size(), 28u);

    // Without any instruction the microcode is empty, which the reader rejects.
    auto empty = fxasm::assemble("shader pixel\n");
    // The assembler accepts a program without code, and it is the reader that refuses it. A size
    // of zero gets the same message as an uneven one.
    ASSERT_TRUE(empty.ok) << empty.error;
    auto parsed = zushaders::parseShaderContainer(empty.bytes.data(), empty.bytes.size());
    EXPECT_EQ(parsed.error, "microcode size is not a multiple of 12 bytes");
}

// Five bytes are added, not four, so the file length is no longer a multiple of a dword. The sizes
// in the header must decide where the microcode ends, not the end of the file.
TEST(FxasmContainer, TrailingBytesLeaveTheMicrocodeAndHashAlone) {
    const std::string body = "shader pixel\ncode\nexece addr=1 seq=a\nraw 1 2 3\n";
    auto plain = fxasm::assemble(body);
    auto padded = fxasm::assemble(body + "trailing 5\n");
    ASSERT_TRUE(plain.ok && padded.ok);
    EXPECT_EQ(padded.bytes.size(), plain.bytes.size() + 5);
    auto a = zushaders::parseShaderContainer(plain.bytes.data(), plain.bytes.size());
    auto b = zushaders::parseShaderContainer(padded.bytes.data(), padded.bytes.size());
    ASSERT_TRUE(a.ok && b.ok);
    // Equal hashes show that the padding was not hashed along with the microcode.
    EXPECT_EQ(a.container.ucodeHash, b.container.ucodeHash);
    EXPECT_EQ(b.container.microcode, a.container.microcode);
}

TEST(FxasmContainer, MalformedStatementsProvokeTheReaderMessages) {
    struct Case {
        const char* text;  // statements added to a small valid pixel shader
        const char* message;
    };
    // Several rows sit just past a limit. Byte 23 cuts the 24-byte header short by one. A physical
    // size of 16 is whole dwords but not whole slots, while 18 is neither and fails an earlier
    // check. At 0x22F0 the first four values fill c255 and the next four run over. At 0x231C and
    // 0x239C the first word is the last bool or loop word and the second is outside. 0x0300 is a
    // vertex constant, so a pixel shader may not set it.
    const Case cases[] = {
        {"truncate 23", "container shorter than its header"},
        {"header magic=0x102A11", "not a 2005 XDK shader container (bad magic)"},
        {"raw_bytes_at 2 0x0F", "not a 2005 XDK shader container (bad magic)"},
        {"header virtual_size=20", "bad virtual or physical size"},
        {"header physical_size=16", "microcode size is not a multiple of 12 bytes"},
        {"header physical_size=18", "bad virtual or physical size"},
        {"truncate 60", "container runs past the end of its data"},
        {"header consttable=0xFFFFFFF0", "constant table offset out of range"},
        {"header bindings=0", "binding table offset out of range"},
        {"header regblock=0xFFFFFFF0", "register block out of range"},
        {"regblock list_size=0x10000", "register block list out of range"},
        {"regwrite_masked 0x0300 0x00FF", "masked register writes are not supported"},
        {"regwrite 0x0304 1 2 3 4", "register write not aligned to float constants"},
        {"regwrite 0x22F0 1 2 3 4 5 6 7 8", "register write past the float constants"},
        {"regwrite 0x0300 1 2 3 4", "literal constant register outside this stage's range"},
        {"regwrite 0x231C 1 2", "bool constant write out of range"},
        {"regwrite 0x239C 1 2", "loop constant write out of range"},
        {"regwrite 0x23A0 1", "register write outside the shader constants (offset 9120)"},
        {"consttable size=0x10000", "constant table size out of range"},
        {"consttable count=100", "constant info out of range"},
        {"constant X float4 c0 name_offset=0x1000", "constant name out of range"},
        {"constant X float4 c0 type_offset=0x1000", "constant type info out of range"},
        {"binding_words 0 0 0 0 0 0 0", "pixel binding table too short"},
        {"binding_words 0 0x300 0 0 0 0 0 0 0x50", "pixel interpolator list out of range"},
        {"binding_words 0 0 0 0 0 0 1 0 0xE0", "interpolator with an unknown usage"},
        {"binding_words", "binding table offset out of range"},
    };
    for (const Case& c : cases) {
        // The literal gives the shader a register block for the rows that damage one, and the
        // extra statement goes in before the code.
        std::string text = fmt::format(
            "shader pixel\nliteral c1 1 2 3 4\n{}\ncode\nexece addr=1 seq=a\nraw 0 0 0\n", c.text);
        fxasm::AssembleResult assembled = fxasm::assemble(text);
        // The assembler must let the damage through. An error at this point would mean that the
        // row never reached the reader.
        ASSERT_TRUE(assembled.ok) << c.text << ": " << assembled.error;
        auto parsed =
            zushaders::parseShaderContainer(assembled.bytes.data(), assembled.bytes.size());
        EXPECT_FALSE(parsed.ok) << c.text;
        EXPECT_EQ(parsed.error, c.message) << c.text;
    }
}

TEST(FxasmContainer, MalformedVertexTablesProvokeTheReaderMessages) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Ten words are one short of the smallest vertex table. The shader has two slots, 0 and 1, so
    // a binding to slot 2 is the first one outside. Usage 14 is refused, while the pixel test
    // above reads 13 without complaint.
    const Case cases[] = {
        {"binding_words 0 0 0 0 0 0 0 0 0 0", "vertex binding table too short"},
        {"binding_words 0 0 0 0 0 0 0 1 1 0 0", "vertex binding table lists out of range"},
        {"vfetch_binding 2 POSITION 0", "vfetch binding address outside the microcode"},
        {"vfetch_binding 0 14 0", "vfetch binding with an unknown usage"},
        {"interpolator 15 0 r0", "interpolator with an unknown usage"},
    };
    for (const Case& c : cases) {
        std::string text =
            fmt::format("shader vertex\n{}\ncode\nexece addr=1 seq=a\nraw 0 0 0\n", c.text);
        fxasm::AssembleResult assembled = fxasm::assemble(text);
        ASSERT_TRUE(assembled.ok) << c.text << ": " << assembled.error;
        auto parsed =
            zushaders::parseShaderContainer(assembled.bytes.data(), assembled.bytes.size());
        EXPECT_EQ(parsed.error, c.message) << c.text;
    }
}

// Checks the sample files by what they hold, so a new sample in the folder is covered without a
// change here. Subfolders are not searched.
TEST(FxasmContainer, SampleShadersAssembleAndParse) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(ZU_SOURCE_DIR) / "examples";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".fxasm")
            files.push_back(entry.path());
    // Without this an empty folder would pass, since the loop below would check nothing.
    ASSERT_FALSE(files.empty()) << "no sample shaders in " << dir;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. A file that could not be read gives empty text and fails here.
        EXPECT_EQ(text.str().rfind("; ", 0), 0u) << "the first line says what the shader is";
        auto c = assembleAndParse(text.str());
        // Names ending in _vs or _ps promise their stage.
        const std::string stem = file.stem().string();
        // The stem must be longer than three characters, so a file named just _vs makes no
        // promise.
        const std::string suffix = stem.size() > 3 ? stem.substr(stem.size() - 3) : "";
        if (suffix == "_vs" || suffix == "_ps") {
            EXPECT_EQ(c.stage, suffix == "_vs" ? ShaderStage::Vertex : ShaderStage::Pixel);
        }
        // The last exec of the program ends the shader.
        uint32_t lastExec = 0;
        // Three dwords hold two control-flow instructions, so 2 * size / 3 is the most there could
        // be.
        for (size_t i = 0; i < 2 * c.microcode.size() / 3; ++i) {
            uint32_t op = xenos::cfOpcode(controlFlowAt(c, i));
            // An exec that runs no instructions does not count, so the one that ends the shader
            // must run at least one.
            if (xenos::cfIsExec(op) && xenos::cfCount(controlFlowAt(c, i)) != 0)
                lastExec = op;
            // The walk has to stop here, because the slots after the control flow hold ALU and
            // fetch words that would decode as meaningless opcodes.
            if (xenos::cfEndsShader(op))
                break;
        }
        EXPECT_TRUE(xenos::cfEndsShader(lastExec));
    }
}

}  // namespace
