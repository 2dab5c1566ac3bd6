// What the disassembly says: each case is an assembler text whose container must come back
// byte for byte, and whose disassembly must name its fields as the listed lines do.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fxdis_test_util.h"

namespace {

using fxdistest::roundTrips;

struct Case {
    const char* name;
    const char* source;
    std::vector<const char*> expected;  // fragments that must appear in the disassembly
};

const Case kCases[] = {
    {"textured_pixel_shader",
     R"(shader pixel
constant Sampler sampler 0
constant Tint float4 c0
target "ps_3_0"
interpolator TEXCOORD 0 r0
literal c3 1 -0.5 0 2
code
    exec @fetch seq=f
    alloc colors
    exece @body seq=a
@fetch:
    tfetch sample dst=r1 src=r0.xy const=0 dim=2d
@body:
    alu vop=mul sop=retain_prev export=oC0 vmask=xyzw a=r1 b=c0
)",
     {"\nconstant \"Sampler\" sampler s0 count=1\n", "\nconstant \"Tint\" float4 c0 count=1\n",
      "\ntarget \"ps_3_0\"\n", "\ninterpolator TEXCOORD 0 r0\n", "\nliteral c3 1 -0.5 0 2\n",
      "    exec @s2 seq=f ", "    alloc colors ", "    exece @s3 seq=a ", "\n@s2:\n",
      "    tfetch sample dst=r1 src=r0.xy const=0 dim=2d ",
      "    alu vop=mul sop=retain_prev export=oC0 vmask=xyzw a=r1 b=c0 "}},
    {"vertex_fetch_and_outputs",
     R"(shader vertex
vfetch_binding @pos POSITION 0 spare=2
interpolator COLOR 1 o3
code
    exec @pos seq=fa
    exece @out seq=a
@pos:
    vfetch dst=r1.xyz1 src=r2.y const=3 part=1 format=32_32_32_float stride=3 offset=-2 signed exp=-3
    alu vop=dp4 sop=retain_prev export=oPos vmask=x a=r1 b=c0
@out:
    alu vop=max sop=rcp export=o3 vmask=xyz smask=w a=r1 b=r1 c=c1.x
)",
     {"\nvfetch_binding @s1 POSITION 0 spare=2\n", "\ninterpolator COLOR 1 o3\n",
      "vfetch dst=r1.xyz1 src=r2.y const=3 part=1 format=32_32_32_float stride=3 offset=-2 "
      "signed exp=-3 ",
      "alu vop=dp4 sop=retain_prev export=oPos vmask=x a=r1 b=c0 ",
      "alu vop=max sop=rcp export=o3 vmask=xyz smask=w a=r1 b=r1 c=c1.x "}},
    {"alu_fields",
     R"(shader pixel
code
    exece addr=1 seq=aaa
    alu vop=add sop=mul_const_1 vdst=r[2+aL].xy sdst=r3.w a=-|r4|.wzyx b=c7.x c=c9.y sreg=r5.z vsat ssat pred=1 addr=a0 rel1
    alu vop=30 sop=41 vdst=r1._ sdst=r[0+aL] absconst rel2 a=r1.xy
    alu vop=cndge sop=retain_prev export=oC1 sexport=oC0 zerofill vmask=xz a=|r[3+aL]|
)",
     {"vdst=r[2+aL].xy sdst=r3.w a=-|r4|.wzyx b=c7.x", "sreg=r5.z vsat ssat pred=1 addr=a0 rel1 ",
      "alu vop=30 sop=41 vdst=r1._ sdst=r[0+aL] a=r1.xy absconst rel2 ",
      "alu vop=cndge sop=retain_prev export=oC1 sexport=oC0 vmask=xz zerofill a=|r[3+aL]| "}},
    {"texture_fetch_fields",
     R"(shader pixel
code
    exece addr=1 seq=ff
    tfetch sample dst=r2.zy_1 src=r[1+aL].zw const=7 dim=3d unnorm register_lod register_grad bias=-1.5 offset=0.5,-1,7.5 mag=1 min=2 mip=3 aniso=4 volmag=1 volmin=2 pred=0
    tfetch setlod src=r3.x const=0
)",
     {"tfetch sample dst=r2.zy_1 src=r[1+aL].zw const=7 dim=3d unnorm mag=1 min=2 mip=3 aniso=4 "
      "volmag=1 volmin=2 register_lod register_grad bias=-1.5 offset=0.5,-1,7.5 pred=0 ",
      "tfetch setlod dst=r0._ src=r3.x const=0 dim=1d "}},
    {"control_flow_forms",
     R"(shader vertex
loopconst 2 0x01000010
boolword 1 0x80000001
code
@top:
    loop jump=@after const=2 keepal
    cexec @body seq=a b=33 cond=1
    cexece2 @body seq=a b=4 cond=0
@back:
    endloop jump=@top const=2 pbreak cond=1
@after:
    call jump=@back pred cond=1
    jump jump=@top b=7 cond=0 extra=0x8000
    ret
    marker extra=0x1
    cfraw 0x000000ABCDEF
    exece @body seqraw=0x0F0 count=2
@body:
    alu vop=max sop=retain_prev vdst=r0 a=r1 b=r1
)",
     {"\nloopconst 2 0x01000010\n", "\nboolword 1 0x80000001\n",
      "    loop jump=@cf4 const=2 keepal ", "    cexec @s5 seq=a b=33 cond=1 ",
      "    endloop jump=@cf0 const=2 pbreak cond=1 ", "    call jump=@cf3 pred cond=1 ",
      "    jump jump=@cf0 b=7 cond=0 extra=0x8000 ", "    marker extra=0x1 ",
      "    exece @s5 seqraw=0x0F0 count=2 "}},
    // Containers that the reader rejects still come back byte for byte.
    {"raw_first_region_when_tables_overlap",
     "shader pixel\nconstant A float4 c0\nheader consttable=20\ncode\n    exece addr=1 seq=a\n"
     "    alu vop=max sop=retain_prev vdst=r0 a=r1 b=r1\n",
     {"\nbinding_words ", "\nheader consttable=20 "}},
    {"header_and_trailing_patches",
     "shader pixel\nheader magic=0x102A11 flags=0x82\ntrailing 5\nraw_bytes_at 69 0xEE\ncode\n"
     "    exece addr=1 seq=a\n    alu vop=max sop=retain_prev vdst=r0 a=r1 b=r1\n",
     {"\nheader magic=1059345 flags=130\n", "\ntrailing 5\n"}},
    {"register_block_oddities",
     "shader pixel\nregblock list_size=12\nregwrite 0x1300 1 2 3 4 5 6 7 8\nregwrite 0x2400 9\n"
     "regwrite_masked 0x2300 0x00FF\nregwrite 0x0300\nliteral c0 nan -inf 0x7F800001 -0\n"
     "code\n    exece addr=1 seq=a\n    alu vop=max sop=retain_prev vdst=r0 a=r1 b=r1\n",
     {"\nregblock list_size=12\n", "\nregwrite 0x1300 0x00000001 ",
      "\nregwrite 0x2400 0x00000009\n", "\nregwrite_masked 0x2300 0x00FF\n", "\nregwrite 0x0300\n",
      "\nliteral c0 nan -inf 0x7F800001 -0\n"}},
    {"constant_table_by_bytes",
     "shader vertex\nconsttable_bytes 0000001c 00000000 fffe0300 00000000 00000000 00000000 "
     "00000000 abababab\nconsttable size=99\ncode\n    exece addr=1 seq=a\n"
     "    alu vop=max sop=retain_prev vdst=r0 a=r1 b=r1\n",
     {"\nconsttable size=99\n", "\nconsttable_bytes 0000001c 00000000 fffe0300 00000000"}},
    {"binding_tables_outside_the_statements",
     "shader vertex\nbinding_words 0 0 0 0 0 0 2 1 0 0 0 0 0x00000001 0\ncode\n"
     "    exece addr=1 seq=f\n    vfetch dst=r1 const=0 format=32_float\n",
     {"\nbinding_words 0x00000000 "}},
    {"binding_words_beyond_the_lists",
     "shader pixel\ninterpolator TEXCOORD 2 r1 high=0x12\nbinding_word 1 0x00000108\n"
     "binding_word 12 0xABCD\ncode\n    exece addr=1 seq=a\n"
     "    alu vop=max sop=retain_prev vdst=r0 a=r1 b=r1\n",
     {"\ninterpolator TEXCOORD 2 r1 high=0x12\n", "\nbinding_word 1 0x00000108\n",
      "\nbinding_word 12 0x0000ABCD\n"}},
    {"shorter_than_a_header", "shader pixel\ntruncate 7\n", {"\ntruncate 7\n"}},
    {"no_bytes_at_all", "shader vertex\ntruncate 0\n", {}},
    {"microcode_without_instructions",
     "shader pixel\ncode\n    nop\n    exec addr=9 count=0\n",
     {"    exec addr=9 "}},
    {"slot_reached_by_no_clause_and_past_the_end",
     "shader pixel\ncode\n    exece addr=1 seq=aaa\n    raw 1 2 3\n",
     {"    exece @s1 seq=aaa ", "; cf 0, slots 1-3 (past the end of the microcode)"}},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class Disassembly : public testing::TestWithParam<Case> {};

TEST_P(Disassembly, RoundTripsAndNamesTheFields) {
    fxasm::AssembleResult assembled = fxasm::assemble(GetParam().source);
    ASSERT_TRUE(assembled.ok) << assembled.error;
    std::string text;
    EXPECT_TRUE(roundTrips(assembled.bytes, &text));
    for (const char* fragment : GetParam().expected)
        EXPECT_NE(text.find(fragment), std::string::npos) << "missing: [" << fragment << "]\n"
                                                          << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, Disassembly, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Bytes that no one laid out: random buffers, with and without a believable header.
TEST(DisassemblyOfArbitraryBytes, RoundTrips) {
    std::mt19937 random(1234);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> bytes(random() % 300);
        for (uint8_t& byte : bytes)
            byte = static_cast<uint8_t>(random());
        if (round % 2 == 0 && bytes.size() >= 24) {
            const uint8_t header[] = {0x10, 0x2A, 0x0E, static_cast<uint8_t>(round % 3)};
            std::copy(std::begin(header), std::end(header), bytes.begin());
            uint32_t virtualSize = 24 + 4 * (random() % ((bytes.size() - 24) / 4 + 1));
            uint32_t physicalSize = 12 * static_cast<uint32_t>((bytes.size() - virtualSize) / 12);
            for (int i = 0; i < 4; ++i) {
                bytes[4 + i] = static_cast<uint8_t>(virtualSize >> (24 - 8 * i));
                bytes[8 + i] = static_cast<uint8_t>(physicalSize >> (24 - 8 * i));
            }
        }
        EXPECT_TRUE(roundTrips(bytes)) << "round " << round;
    }
}

}  // namespace
