// Lexical rules of the text form and the "line N: message" errors of malformed text.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fxasm_test_util.h"

namespace {

using namespace fxasmtest;

TEST(FxasmText, CommentsStringsCaseAndNumberForms) {
    auto c = assembleAndParse(
        "# leading comment\n"
        "SHADER Pixel ; stage\n"
        "\n"
        "constant \"a=b;c#\\\"\\x41\\\\\" FLOAT4 C3\n"
        "target \"ps\\t3\"  # the target\n"
        "loopconst 0x1F -1\n"
        "interpolator texcoord 0x2 R1\n"
        "Code\n"
        "@top: EXECE @body SEQ=a ; a label on the line of its instruction\n"
        "@body:\n"
        "ALU VOP=DP4 sop=RETAIN_PREV Export=OC0 vmask=XYZW a=R1.WZYX b=c3\n");
    ASSERT_EQ(c.constants.size(), 1u);
    EXPECT_EQ(c.constants[0].name, "a=b;c#\"A\\");
    EXPECT_EQ(c.constants[0].reg, 3u);
    EXPECT_EQ(c.target, "ps\t3");
    EXPECT_EQ(c.loopLiterals, (std::vector<std::pair<uint32_t, uint32_t>>{{31, 0xFFFFFFFFu}}));
    EXPECT_EQ(c.interpolators[0], (zushaders::Interpolator{5, 2, 1, 0}));
    auto alu = slotWords(c, 1);
    EXPECT_EQ(xenos::aluVectorOpcode(alu), 15u);
    EXPECT_EQ(xenos::aluScalarOpcode(alu), 50u);
    EXPECT_EQ(xenos::cfAddress(controlFlowAt(c, 0)), 1u);
}

TEST(FxasmText, MalformedTextNamesTheLineAndTheFault) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "line 1: the text has no 'shader vertex' or 'shader pixel' statement"},
        {"; only a comment\nliteral c0 1 2 3 4",
         "line 2: the first statement must be 'shader vertex' or 'shader pixel', not 'literal'"},
        {"shader pixel\nliterl c0 1 2 3 4",
         "line 2: unknown statement 'literl' (did you mean 'literal'?)"},
        {"shader pixel\nliteral c256 1 2 3 4",
         "line 2: literal register 256 is out of range (0 to 255)"},
        {"shader pixel\nliteral c0 1 2 3", "line 2: literal needs four values"},
        {"shader pixel\nliteral c0 1 2 3 0x100000000",
         "line 2: literal value 0x100000000 does not fit in 32 bits"},
        {"shader pixel\ntarget \"ps_3_0", "line 2: string is not closed (missing '\"')"},
        {"shader pixel\nalu vop=add sop=adds", "line 2: 'alu' belongs after 'code'"},
        {"shader pixel\ncode\nalu vop=add sop=adds vdts=r0",
         "line 3: unknown field 'vdts=' for alu (did you mean 'vdst='?)"},
        {"shader pixel\ncode\nalu vop=add sop=adds vsta",
         "line 3: unexpected 'vsta' for alu (did you mean 'vsat'?)"},
        {"shader pixel\ncode\nalu vop=dp5 sop=adds",
         "line 3: unknown vector opcode 'dp5' (did you mean 'dp4'?)"},
        {"shader pixel\ncode\nalu vop=add", "line 3: alu needs sop="},
        {"shader pixel\ncode\nalu vop=add sop=adds a=r0 a=r1",
         "line 3: alu field 'a=' given twice"},
        {"shader pixel\ncode\nalu vop=add sop=adds a=r0.xq",
         "line 3: a swizzle 'xq': 'q' is not a component (x, y, z, w)"},
        {"shader pixel\ncode\nalu vop=add sop=adds vdst=r0.yx",
         "line 3: vdst 'yx': components must be in xyzw order"},
        {"shader pixel\ncode\nalu vop=add sop=adds vdst=r64",
         "line 3: vdst register 64 is out of range (0 to 63)"},
        {"shader pixel\ncode\nalu vop=add sop=adds export=oQ",
         "line 3: unknown export register 'oQ' (did you mean 'o0'?)"},
        {"shader pixel\ncode\nraw 1 2 3\nexec addr=1 seq=a",
         "line 4: control-flow instruction 'exec' after the first ALU or fetch instruction "
         "(control flow comes first)"},
        {"shader pixel\ncode\nexec @nowhere seq=a\n@here:\nraw 1 2 3",
         "line 3: unknown label '@nowhere'"},
        {"shader pixel\ncode\n@l:\nexec @l seq=a\nraw 1 2 3",
         "line 4: label '@l' names a control-flow instruction, not an instruction slot"},
        {"shader pixel\ncode\n@a:\n@a:\nraw 1 2 3", "line 4: label '@a' is defined twice"},
        {"shader pixel\ncode\n@a\nraw 1 2 3", "line 3: label '@a' needs a colon: @a:"},
        {"shader pixel\ncode\nexec addr=1 seq=aaaaaaf",
         "line 3: seq 'aaaaaaf': a seventh instruction has no sequence bits and is always an ALU "
         "instruction"},
        {"shader pixel\ncode\ncexec addr=1 seq=a b=3", "line 3: cexec needs cond="},
        {"shader pixel\ncode\ncall jump=3 uncond pred cond=1",
         "line 3: call takes one of uncond, pred cond=<0|1> or b=<n> cond=<0|1>"},
        {"shader pixel\ncode\nvfetch dst=r0 const=0 format=32_flaot",
         "line 3: unknown vertex format '32_flaot' (did you mean '32_float'?)"},
        {"shader pixel\ncode\nvfetch dst=r0 const=0 format=32_float exp=32",
         "line 3: exp 32 is out of range (-32 to 31)"},
        {"shader pixel\ncode\ntfetch sample dst=r0 const=0", "line 3: tfetch needs dim="},
        {"shader pixel\ncode\ntfetch sample dst=r0 const=0 dim=2d bias=0.1",
         "line 3: bias 0.1 is not a multiple of 1/16"},
        {"shader pixel\ncode\ntfetch sample dst=r0 const=0 dim=2d offset=8",
         "line 3: offset 8 is out of range (-8 to 7.5)"},
        {"shader pixel\nvfetch_binding 0 POSITION 0",
         "line 2: vfetch_binding belongs to a vertex shader"},
        {"shader vertex\nvfetch_binding 0 POSITON 0",
         "line 2: unknown usage 'POSITON' (did you mean 'POSITION'?)"},
        {"shader vertex\ninterpolator TEXCOORD 0 r16",
         "line 2: interpolator register r16 is out of range (0 to 15)"},
        {"shader pixel\nraw_bytes_at 1000 1",
         "line 2: raw_bytes_at 1000 runs past the end of the container (56 bytes)"},
        {"shader pixel\ntruncate 1000",
         "line 2: truncate 1000 is longer than the container (56 bytes)"},
        {"shader pixel\ntrailing 1\ntrailing 2", "line 3: 'trailing' given twice"},
    };
    for (const Case& c : cases) {
        fxasm::AssembleResult result = fxasm::assemble(c.text);
        EXPECT_FALSE(result.ok) << c.text;
        EXPECT_TRUE(result.bytes.empty()) << c.text;
        EXPECT_EQ(result.error, c.error) << c.text;
    }
}

// The container statements that describe one thing of the container are refused a second
// time; those that add to a list are not.
TEST(AssembleErrors, OnlyTheSingleStatementsAreRefusedTwice) {
    struct Case {
        const char* first;
        const char* second;
        bool once;
    };
    const Case cases[] = {
        {"regblock", "regblock", true},
        {"target \"a\"", "target \"b\"", true},
        {"consttable", "consttable", true},
        {"reads_vpos", "reads_vpos", true},
        {"header", "header", true},
        {"binding_words", "binding_words", true},
        {"trailing 1", "trailing 2", true},
        {"truncate 8", "truncate 9", true},
        {"literal c0 1 2 3 4", "literal c1 1 2 3 4", false},
        {"boolword 0 1", "boolword 1 1", false},
        {"loopconst 0 1", "loopconst 1 1", false},
        {"regwrite 16 1", "regwrite 17 1", false},
        {"regwrite_masked 16 1", "regwrite_masked 17 1", false},
        {"constant a float4 c0", "constant b float4 c1", false},
        {"consttable_bytes 00", "consttable_bytes 00", false},
        {"interpolator TEXCOORD 0 r0", "interpolator TEXCOORD 1 r1", false},
        {"binding_word 0 1", "binding_word 1 1", false},
        {"raw_bytes_at 0 1", "raw_bytes_at 1 1", false},
    };
    for (const Case& c : cases) {
        const std::string text = fmt::format("shader pixel\n{}\n{}\n", c.first, c.second);
        const fxasm::AssembleResult result = fxasm::assemble(text);
        const std::string keyword = std::string(c.first).substr(0, std::string(c.first).find(' '));
        const std::string twice = fmt::format("line 3: '{}' given twice", keyword);
        if (c.once) {
            EXPECT_EQ(result.error, twice) << text;
        } else {
            EXPECT_EQ(result.error.find("given twice"), std::string::npos) << text << result.error;
        }
    }
}

}  // namespace
