// Header checks, the walk order of parseShaderContainer, the microcode and loadBareMicrocode.
#include <gtest/gtest.h>

#include "container_builder.h"
#include "fxasm.h"
#include "zushaders/container.h"

namespace {

using namespace zutest;
using zushaders::ContainerParseResult;
using zushaders::loadBareMicrocode;
using zushaders::parseShaderContainer;
using zushaders::ShaderStage;

// A bare header followed by `extra` zero bytes.
Bytes header(uint32_t virtualSize, uint32_t physicalSize, size_t extra = 0) {
    // A zero fourth byte selects the pixel stage.
    Bytes b{0x10, 0x2A, 0x0E, 0x00};
    // Gives a 24-byte header with no register block or constant table. Binding table offset 20 is
    // the position of this last field itself, so the offset lies inside even the smallest virtual
    // size.
    appendWords(b, {virtualSize, physicalSize, 0, 0, 20});
    // The sizes in the header are not adjusted to `extra`, which lets a case claim more or less
    // data than it holds.
    b.resize(b.size() + extra, 0);
    return b;
}

// The name becomes the suffix of the test's name, and the message must equal the parser's error
// exactly.
struct HeaderCase {
    const char* name;
    Bytes bytes;
    const char* message;
};

// GoogleTest finds this overload by argument lookup and prints the case name in failures instead
// of the struct's raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

class HeaderChecks : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderChecks, ReportsTheFirstFailingCheck) {
    EXPECT_EQ(parseMessage(GetParam().bytes), GetParam().message);
}

// Works on a copy and changes only the third magic byte; the sizes stay valid, so the magic alone
// can be at fault.
Bytes withMagic(Bytes b, uint8_t third) {
    b[2] = third;
    return b;
}

// Cuts the data but leaves the header's size fields as they were.
Bytes truncated(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

// Rows are built to pass the checks that come before the one they name. "VirtualSizeUnaligned"
// supplies 24 + 14 = 38 bytes for 26 + 12, so its length is right and only the alignment is wrong;
// "OneByteShort" has 35 of 36 bytes. The names must be unique and free of spaces, since they end
// up in test names.
INSTANTIATE_TEST_SUITE_P(
    Container, HeaderChecks,
    ::testing::Values(
        HeaderCase{"Empty", {}, "container shorter than its header"},
        HeaderCase{"MagicButTwentyThreeBytes", truncated(header(24, 12), 23),
                   "container shorter than its header"},
        HeaderCase{"LaterContainerMagic", withMagic(header(24, 12, 12), 0x11),
                   "not a 2005 XDK shader container (bad magic)"},
        HeaderCase{"HeaderOnlyReachesSizeChecks", header(24, 12),
                   "container runs past the end of its data"},
        HeaderCase{"VirtualSizeBelowHeader", header(20, 12, 12), "bad virtual or physical size"},
        HeaderCase{"VirtualSizeUnaligned", header(26, 12, 14), "bad virtual or physical size"},
        // 18 is not a multiple of 4, which is checked before the slot size.
        HeaderCase{"PhysicalSizeUnaligned", header(24, 18, 20), "bad virtual or physical size"},
        HeaderCase{"PhysicalSizeNotWholeSlots", header(24, 16, 16),
                   "microcode size is not a multiple of 12 bytes"},
        HeaderCase{"PhysicalSizeZero", header(24, 0, 12),
                   "microcode size is not a multiple of 12 bytes"},
        HeaderCase{"OneByteShort", header(24, 12, 11), "container runs past the end of its data"},
        // A 32-bit sum would wrap to 8 and pass.
        HeaderCase{"SizesSumPast4GiB", header(0xFFFFFFFC, 12, 12),
                   "container runs past the end of its data"},
        HeaderCase{"PhysicalSizeNear4GiB", header(24, 0xFFFFFFF0, 12),
                   "container runs past the end of its data"}),
    [](const auto& info) { return std::string(info.param.name); });

// The pointer is tested before the size, so a null pointer with size 0 is not reported as a short
// container, and one with size 4096 is not read.
TEST(ParseShaderContainer, NullDataFailsWhateverTheSize) {
    EXPECT_EQ(parseShaderContainer(nullptr, 0).error, "null container");
    EXPECT_EQ(parseShaderContainer(nullptr, 4096).error, "null container");
    EXPECT_FALSE(parseShaderContainer(nullptr, 4096).ok);
}

TEST(ParseShaderContainer, ExactlySizedMinimalContainerParses) {
    // The 36-byte container of virtualSize 24 gets past the size checks; its binding table
    // offset 20 makes the header's last dword a one-dword binding table.
    EXPECT_EQ(parseMessage(header(24, 12, 12)), "pixel binding table too short");

    Container c;
    // Eight dwords are enough for a pixel shader without interpolators. With no other table they
    // start right behind the header, so the virtual size is 24 + 32 = 56.
    c.bindingTable = Words(8, 0);
    const Bytes bytes = c.build();
    const ContainerParseResult result = parse(bytes);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.container.virtualSize, 24u + 32u);
    EXPECT_EQ(result.container.physicalSize, 12u);
    // This flag tells a parsed container from one wrapped by loadBareMicrocode, which sets it.
    EXPECT_FALSE(result.container.bareMicrocode);
}

TEST(ParseShaderContainer, StageComesFromBitZeroOfByteThree) {
    // 0x02 shows that a higher bit alone does not make a vertex shader, and 0xFF that the higher
    // bits do not hide bit 0.
    const std::pair<uint8_t, ShaderStage> cases[] = {
        {0x00, ShaderStage::Pixel},
        {0x02, ShaderStage::Pixel},
        {0x01, ShaderStage::Vertex},
        {0xFF, ShaderStage::Vertex},
    };
    for (const auto& [flags, stage] : cases) {
        Bytes bytes = Container{}.build();
        // Patching this byte is enough to switch stages, because the builder's default binding
        // table suits both.
        bytes[3] = flags;
        const ContainerParseResult result = parse(bytes);
        ASSERT_TRUE(result.ok) << result.error;
        // The conversion to int prints a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(result.container.stage, stage) << "flags " << int{flags};
    }
}

TEST(ParseShaderContainer, MicrocodeIsConvertedAndHashedAsStored) {
    Container c;
    // Six words make two 12-byte slots, hence the 24 bytes used for the hashes and the bare load
    // below.
    c.microcode = {0x00000001, 0x12345678, 0x9ABCDEF0, 0xC80F8000, 0x00000000, 0xE2000000};
    const Bytes bytes = c.build();
    const ContainerParseResult result = parse(bytes);
    ASSERT_TRUE(result.ok) << result.error;
    // The builder stores the words big-endian, so equality here shows that the parser turned them
    // back into host integers.
    EXPECT_EQ(result.container.microcode, c.microcode);

    const uint32_t virtualSize = result.container.virtualSize;
    // Microcode starts at virtualSize and ends the container, so this check guards the pointer
    // arithmetic below against reading past the vector.
    ASSERT_EQ(bytes.size(), virtualSize + 24u);
    // The hash covers the stored bytes, not the converted words, so it does not depend on the
    // host's byte order.
    EXPECT_EQ(result.container.ucodeHash,
              zushaders::computeMicrocodeHash(bytes.data() + virtualSize, 24));

    // The same words stored in the other byte order are another shader.
    Container swapped = c;
    // Reversing each word keeps the size and the slot count, so the parse still succeeds and only
    // the stored bytes differ.
    for (uint32_t& w : swapped.microcode) {
        w = __builtin_bswap32(w);
    }
    EXPECT_NE(parse(swapped.build()).container.ucodeHash, result.container.ucodeHash);

    // Bare microcode holding the container's bytes is the same shader.
    const ContainerParseResult bare =
        loadBareMicrocode(ShaderStage::Pixel, bytes.data() + virtualSize, 24);
    ASSERT_TRUE(bare.ok);
    EXPECT_EQ(bare.container.ucodeHash, result.container.ucodeHash);
    EXPECT_EQ(bare.container.microcode, result.container.microcode);
}

TEST(ParseShaderContainer, TrailingBytesChangeNothing) {
    const Bytes bytes = Container{}.build();
    Bytes padded = bytes;
    // Five bytes take the default container from 80 to 85, so the trailing data is not even a
    // whole number of words.
    padded.insert(padded.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x00});
    const ContainerParseResult plain = parse(bytes);
    const ContainerParseResult trailing = parse(padded);
    // Without this, two failed parses could compare equal and let the test pass.
    ASSERT_TRUE(plain.ok && trailing.ok);
    EXPECT_EQ(plain.container, trailing.container);
}

// Faults that each lie in one table and trip nothing before it.
enum Fault : unsigned { kRegisterFault = 1, kConstantFault = 2, kBindingFault = 4 };

// Each bit of `faults` breaks one table and leaves the header and the other tables valid, so any
// combination can be built.
Bytes containerWithFaults(unsigned faults) {
    Container c;
    // The stage matters for the binding fault: vertex tables need 11 dwords, while a pixel table
    // of 10 would be long enough.
    c.stage = ShaderStage::Vertex;
    // An entry with count 0 followed by one more word is what the parser reports as a masked
    // write. Without the fault the list is empty.
    c.registerBlock = registerBlock(
        (faults & kRegisterFault) != 0 ? Words{writeHeader(0x0300, 0), 0x0000000F} : Words{});
    c.constantTable = constantTable({{"Scale"}});
    if ((faults & kConstantFault) != 0) {
        // The type info offset sits 12 bytes into an entry, after the name offset and four 16-bit
        // fields. The first entry begins at 28, so the patch lands at 40 in the table, or byte 44
        // with the size prefix.
        patchCtab32(c.constantTable, ctabEntry(0) + 12, 0xFFFFFF00);  // type info offset
    }
    c.bindingTable = Words((faults & kBindingFault) != 0 ? 10 : 11, 0);
    return c.build();
}

TEST(ParseShaderContainer, EarliestTableInReadingOrderIsReported) {
    // Runs through all eight combinations of the three bits, including none. With 6, the constant
    // and binding tables are both broken and the constant table's error is expected.
    for (unsigned faults = 0; faults < 8; ++faults) {
        const char* expected = "ok";
        // The order of this chain is the reading order under test: register block, constant table,
        // binding table.
        if ((faults & kRegisterFault) != 0) {
            expected = "masked register writes are not supported";
        } else if ((faults & kConstantFault) != 0) {
            expected = "constant type info out of range";
        } else if ((faults & kBindingFault) != 0) {
            expected = "vertex binding table too short";
        }
        EXPECT_EQ(parseMessage(containerWithFaults(faults)), expected) << "faults " << faults;
    }
}

TEST(ParseShaderContainer, HeaderChecksComeBeforeAnyTable) {
    // Both table offsets are checked before the register block is read.
    Bytes badConstantOffset = containerWithFaults(kRegisterFault | kBindingFault);
    // An offset equal to the virtual size is the first one outside the region. The register fault
    // is still present, so getting the offset's error proves that no table was read before it.
    put32(badConstantOffset, kConstantTableField, get32(badConstantOffset, kVirtualSizeField));
    EXPECT_EQ(parseMessage(badConstantOffset), "constant table offset out of range");

    Bytes badBindingOffset = containerWithFaults(kRegisterFault | kConstantFault);
    // Zero means "absent" for the register block and the constant table, but the binding table is
    // required, so here it is out of range.
    put32(badBindingOffset, kBindingTableField, 0);
    EXPECT_EQ(parseMessage(badBindingOffset), "binding table offset out of range");

    // ...the constant table offset first.
    put32(badBindingOffset, kConstantTableField, 0xFFFFFFF0);
    // The binding offset is still 0 at this point, so both offsets are bad and the message shows
    // which is tested first.
    EXPECT_EQ(parseMessage(badBindingOffset), "constant table offset out of range");

    // Size checks precede the offsets.
    Bytes truncated = badBindingOffset;
    // Removing one byte makes the declared sizes exceed the data while both offsets remain bad.
    truncated.pop_back();
    EXPECT_EQ(parseMessage(truncated), "container runs past the end of its data");
}

// The assembler writes the same format independently; its containers are readable fixtures.
TEST(ParseShaderContainer, ReadsAssembledShaders) {
    // Covers each table from readable source: literals, a loop constant, a named constant, the
    // target, a fetch binding and an interpolator.
    const fxasm::AssembleResult vertex = fxasm::assemble(R"(
shader vertex
literal c4 1.0 0.5 0 -2
loopconst 3 0x00010008
constant WorldViewProjection float4 c0 count=4 class=matrix_columns rows=4 columns=4
target "vs_3_0"
vfetch_binding @fetch TEXCOORD 2
interpolator COLOR 1 r3
code
    exec @fetch seq=f
    alloc position
    exece @body seq=a
@fetch:
    vfetch dst=r1.xyz1 src=r0.x const=0 format=32_32_32_float stride=3 offset=0
@body:
    alu vop=max sop=retain_prev export=oPos vmask=xyzw a=r1 b=r1
)");
    // Stops here if the source does not assemble, so that an assembler error is not mistaken for a
    // parser failure.
    ASSERT_TRUE(vertex.ok) << vertex.error;
    const ContainerParseResult v = parse(vertex.bytes);
    ASSERT_TRUE(v.ok) << v.error;
    EXPECT_EQ(v.container.stage, ShaderStage::Vertex);
    EXPECT_EQ(v.container.physicalSize, 4u * 12u);  // two control-flow slots, two instructions
    EXPECT_EQ(v.container.target, "vs_3_0");
    // Taken from the constant line: float4 gives set 2, c0 gives register 0, count is 4, and the
    // rest are class, type, rows, columns and elements.
    const zushaders::ConstantInfo matrix{"WorldViewProjection", 2, 0, 4, 3, 3, 4, 4, 1};
    EXPECT_EQ(v.container.constants, std::vector{matrix});
    // Literals are compared as IEEE bit patterns, which avoids float comparison: 1.0 is
    // 0x3F800000, 0.5 is 0x3F000000 and -2 is 0xC0000000.
    EXPECT_EQ(v.container.floatLiterals,
              (std::vector<zushaders::FloatLiteral>{{4, 0x3F800000, 0x3F000000, 0, 0xC0000000}}));
    EXPECT_EQ(v.container.loopLiterals,
              (std::vector<std::pair<uint32_t, uint32_t>>{{3, 0x00010008}}));
    // The three control-flow instructions fill slots 0 and 1, so the fetch is in slot 2. TEXCOORD
    // is usage 5, and the second 2 is its usage index.
    EXPECT_EQ(v.container.vfetchBindings, (std::vector<zushaders::VfetchBinding>{{2, 5, 2, 0}}));
    // COLOR is usage 10, with index 1 in register 3, as the interpolator line says.
    EXPECT_EQ(v.container.interpolators, (std::vector<zushaders::Interpolator>{{10, 1, 3, 0}}));

    const fxasm::AssembleResult pixel = fxasm::assemble(R"(
shader pixel
constant Sampler sampler 0
reads_vpos
interpolator TEXCOORD 0 r0
interpolator TEXCOORD 1 r1
code
    exece @body seq=a
@body:
    alu vop=max sop=retain_prev export=oC0 vmask=xyzw a=r0 b=r0
)");
    ASSERT_TRUE(pixel.ok) << pixel.error;
    const ContainerParseResult p = parse(pixel.bytes);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.container.stage, ShaderStage::Pixel);
    EXPECT_TRUE(p.container.readsVPos);
    EXPECT_EQ(p.container.interpolatorCount, 2);
    // Both entries have usage 5 and keep the order of the source; index and register are 0 and 0,
    // then 1 and 1.
    EXPECT_EQ(p.container.interpolators,
              (std::vector<zushaders::Interpolator>{{5, 0, 0, 0}, {5, 1, 1, 0}}));
    ASSERT_EQ(p.container.constants.size(), 1u);
    // A sampler lands in set 3, where the float4 constant of the vertex shader has set 2.
    EXPECT_EQ(p.container.constants[0].set, 3);
    // The source has no target line, and that reads back as an empty string rather than an error.
    EXPECT_TRUE(p.container.target.empty());
}

TEST(LoadBareMicrocode, RejectsSizesThatAreNotWholeSlots) {
    const uint8_t words[24] = {1, 2, 3};
    // Null with size 12 shows that a missing buffer gets the same message as a bad size. Size 16
    // is a multiple of 4 but not of 12, so whole words are not enough, and size 0 is refused
    // although it divides evenly.
    const std::pair<const void*, uint64_t> cases[] = {
        {nullptr, 12}, {nullptr, 0}, {words, 0}, {words, 11}, {words, 16}, {words, 18},
    };
    for (const auto& [data, size] : cases) {
        const ContainerParseResult result = loadBareMicrocode(ShaderStage::Vertex, data, size);
        EXPECT_FALSE(result.ok) << size;
        EXPECT_EQ(result.error, "microcode size is not a multiple of 12 bytes") << size;
    }
}

TEST(LoadBareMicrocode, WrapsMicrocodeWithEmptyTables) {
    const uint8_t bytes[12] = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 1, 0xFF, 0, 0, 0};
    const ContainerParseResult result = loadBareMicrocode(ShaderStage::Pixel, bytes, 12);
    ASSERT_TRUE(result.ok);
    // Fields not set here keep their defaults, so the comparison of whole containers also proves
    // that no table was filled.
    zushaders::ShaderContainer expected;
    expected.stage = ShaderStage::Pixel;
    expected.physicalSize = 12;
    // The bytes are read big-endian: 0x12, 0x34, 0x56, 0x78 become 0x12345678, and 0xFF, 0, 0, 0
    // become 0xFF000000.
    expected.microcode = {0x12345678, 0x00000001, 0xFF000000};
    expected.ucodeHash = zushaders::computeMicrocodeHash(bytes, 12);
    expected.bareMicrocode = true;
    EXPECT_EQ(result.container, expected);
}

TEST(LoadBareMicrocode, RejectsBuffersTheSizeFieldCannotHold) {
    // 2^32 + 8 bytes is a whole number of slots but does not fit physicalSize; the size is
    // refused before the (here much smaller) buffer is touched.
    const uint8_t bytes[12] = {};
    // The shift is done on a uint64_t because it would overflow 32 bits. Cut down to 32 bits the
    // size would be 8, so it has to be tested before it is narrowed.
    const ContainerParseResult result =
        loadBareMicrocode(ShaderStage::Vertex, bytes, (uint64_t{1} << 32) + 8);
    EXPECT_FALSE(result.ok);
    // The message differs from the slot-size one, which confirms that the size limit was what
    // refused the call.
    EXPECT_EQ(result.error, "microcode larger than 4 GiB");
}

}  // namespace
