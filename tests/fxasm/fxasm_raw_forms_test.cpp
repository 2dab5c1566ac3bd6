// The statements that carry bytes without a named field (the disassembler's raw forms):
// consttable_bytes, binding_word, high=, sexport= and the instructions' extra=.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fxasm.h"

namespace {

uint32_t be32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
           uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

std::vector<uint8_t> assembled(const std::string& text) {
    fxasm::AssembleResult result = fxasm::assemble(text);
    EXPECT_TRUE(result.ok) << result.error << "\n" << text;
    return result.bytes;
}

// The dwords of the binding table (header field at 20 up to virtualSize).
std::vector<uint32_t> bindingTable(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words;
    for (uint32_t p = be32(bytes, 20); p + 4 <= be32(bytes, 4); p += 4)
        words.push_back(be32(bytes, p));
    return words;
}

TEST(FxasmRawForms, ConstantTableBytesAreStoredAsGiven) {
    std::vector<uint8_t> bytes =
        assembled("shader pixel\nconsttable_bytes 0000001c abcd\nconsttable_bytes ef\n");
    ASSERT_EQ(be32(bytes, 16), 24u);
    EXPECT_EQ(be32(bytes, 24), 7u);  // S counts the bytes, unpadded
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 28, bytes.begin() + 35),
              (std::vector<uint8_t>{0, 0, 0, 0x1C, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(be32(bytes, 20), 35u);  // the binding table follows directly

    bytes = assembled("shader pixel\nconsttable size=99\nconsttable_bytes 00000000\n");
    EXPECT_EQ(be32(bytes, 24), 99u);
    EXPECT_EQ(be32(bytes, 20), 32u);
}

TEST(FxasmRawForms, BindingWordsReplaceAndExtendTheLaidOutTable) {
    std::vector<uint32_t> words =
        bindingTable(assembled("shader pixel\ninterpolator TEXCOORD 2 r1 spare=3 high=0x12\n"
                               "binding_word 1 0x108\nbinding_word 11 7\n"));
    ASSERT_EQ(words.size(), 12u);
    EXPECT_EQ(words[1], 0x108u);
    EXPECT_EQ(words[6], 1u);  // the mask the layout wrote stays
    EXPECT_EQ(words[8], 0x123152u);
    EXPECT_EQ(words[9], 0u);
    EXPECT_EQ(words[11], 7u);

    words =
        bindingTable(assembled("shader vertex\nvfetch_binding 5 TEXCOORD 1 spare=2 high=0xAB\n"
                               "binding_words 1 2\nbinding_word 0 9\n"));
    EXPECT_EQ(words, (std::vector<uint32_t>{9, 2}));
    words =
        bindingTable(assembled("shader vertex\nvfetch_binding 5 TEXCOORD 1 spare=2 high=0xAB\n"));
    EXPECT_EQ(words[10], 0xAB215005u);
}

// The instruction's slot: the last 12 bytes of a code-only shader.
std::vector<uint32_t> lastSlot(const std::string& line) {
    std::vector<uint8_t> bytes = assembled("shader pixel\ncode\n" + line + "\n");
    size_t at = bytes.size() - 12;
    return {be32(bytes, at), be32(bytes, at + 4), be32(bytes, at + 8)};
}

TEST(FxasmRawForms, InstructionsTakeExtraBitsAndAScalarExportRegister) {
    EXPECT_EQ(lastSlot("alu vop=max sop=retain_prev export=62 sexport=0 vmask=xyzw a=r2 b=r2")[0],
              0xC80F803Eu);
    EXPECT_EQ(lastSlot("vfetch dst=r1 const=0 format=0 extra=0x80000,0x0,0x80000000"),
              lastSlot("raw 0x00081000 0x00000688 0x80000000"));
    std::vector<uint32_t> plain = lastSlot("tfetch sample dst=r0 src=r0.xy const=0 dim=2d");
    EXPECT_EQ(lastSlot("tfetch sample dst=r0 src=r0.xy const=0 dim=2d extra=1,0x40000000,2"),
              (std::vector<uint32_t>{plain[0] | 1, plain[1] | 0x40000000, plain[2] | 2}));
}

TEST(FxasmRawForms, MisusedRawFormsAreErrors) {
    struct Bad {
        const char* text;
        const char* message;
    };
    const Bad kBad[] = {
        {"shader pixel\nconsttable_bytes 0a1\n",
         "line 2: consttable_bytes '0a1' has an odd number of digits"},
        {"shader pixel\nconsttable_bytes 0g\n",
         "line 2: consttable_bytes '0g': 'g' is not a hexadecimal digit"},
        {"shader pixel\nconsttable_bytes 00\nconstant A float4 c0\n",
         "line 2: consttable_bytes gives the whole table; it takes no constant, target, consttable "
         "count= or target_offset="},
        {"shader pixel\nbinding_word 3 1\nbinding_word 3 2\n",
         "line 3: binding_word 3 given twice"},
        {"shader pixel\ncode\nalu vop=add sop=adds vdst=r0 sexport=oC0\n",
         "line 3: alu vmask=, smask=, sexport= and zerofill belong to export="},
        {"shader pixel\ncode\nalu vop=add sop=adds extra=1,2\n",
         "line 3: extra '1,2' takes three words separated by ','"},
    };
    for (const Bad& bad : kBad) {
        fxasm::AssembleResult result = fxasm::assemble(bad.text);
        EXPECT_FALSE(result.ok) << bad.text;
        EXPECT_EQ(result.error, bad.message) << bad.text;
    }
}

}  // namespace
