// The structured walk and the pc dispatch loop (the choice between them: control_flow_plan_test).
// Exec clauses here are empty (count 0), so the texts show only the control flow around them.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "control_flow_words.h"
#include "translator/stages.h"

namespace zushaders {
namespace {

using namespace cftest;

// The flow and its plan as the analysis leaves them, written one level deep.
struct Shader {
    ShaderProgram program;
    TranslationContext context{program};
    HlslWriter::Indent inEntry{context.out};

    explicit Shader(std::vector<ControlFlowInstruction> flow) {
        context.analysis.plan = planControlFlow(flow);
        context.analysis.controlFlow = std::move(flow);
        context.epilogue.line("EPILOGUE;");
    }
};

TEST(StructuredControlFlow, ConditionsLoopsAndJumps) {
    Shader shader({
        exec(3, 3, true),                // 0: exec if bool 3 is true
        loopStart(5, 2),                 // 1
        exec(5, 0, false),               // 2: exec if !p0
        jump(4, Branch::Bool, true, 5),  // 3: jump to 4 if bool 5 (known true)
        loopEnd(2, 2, true, true),       // 4: break when p0
        kExec,                           // 5
    });
    shader.program.boolLiterals[5] = true;
    emitStructuredControlFlow(shader.context);
    EXPECT_EQ(shader.context.text(),
              "\tif (zu_BoolConst(3))\n"
              "\t{\n"
              "\t}\n"
              "\t{\n"
              "\t\tint zuSavedAL0 = aL;\n"
              "\t\tint zuSavedRawAL0 = zuRawAL;\n"
              "\t\tuint zuLoop0 = zu_LoopConst(2);\n"
              "\t\tint zuBaseAL0 = int((zuLoop0 >> 8) & 0xFFu);\n"
              "\t\t[loop] for (uint zuIt0 = 0; zuIt0 < (zuLoop0 & 0xFFu); zuIt0++)\n"
              "\t\t{\n"
              "\t\t\tzuRawAL = zuBaseAL0 + int(zuIt0) * (int(zuLoop0 << 8) >> 24);\n"
              "\t\t\taL = clamp(zuRawAL, -256, 256);\n"
              "\t\t\tif (!p0)\n"
              "\t\t\t{\n"
              "\t\t\t}\n"
              "\t\t\tif (false)\n"
              "\t\t\t{\n"
              "\t\t\t}\n"
              "\t\t\tif (p0) break;\n"
              "\t\t}\n"
              "\t\taL = zuSavedAL0;\n"
              "\t\tzuRawAL = zuSavedRawAL0;\n"
              "\t}\n"
              "\tEPILOGUE;\n");
    EXPECT_EQ(shader.context.out.depth(), 1u);
}

// Nested loops get distinct names by depth; a sibling loop reuses depth 0.
TEST(StructuredControlFlow, LoopNamesByDepth) {
    Shader shader({loopStart(4, 0), loopStart(3, 1, true), loopEnd(2, 1, true, false),
                   loopEnd(1, 0), loopStart(6, 0), loopEnd(5, 0), kExecEnd});
    shader.program.loopLiterals[0] = 0x10203;
    emitStructuredControlFlow(shader.context);
    const std::string& text = shader.context.text();
    auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("\t\tuint zuLoop0 = 0x10203u;\n"), 2u) << text;
    EXPECT_EQ(count("\t\t\t\tuint zuLoop1 = zu_LoopConst(1);\n"), 1u) << text;
    EXPECT_EQ(count("\t\t\t\tint zuBaseAL1 = zuRawAL;\n"), 1u) << text;
    EXPECT_EQ(count("\t\t\t\t\tif (!p0) break;\n"), 1u) << text;
    EXPECT_EQ(count("\t\t\t\taL = zuSavedAL1;\n"), 1u) << text;
    EXPECT_EQ(count("\t\taL = zuSavedAL0;\n"), 2u) << text;
    EXPECT_EQ(count("zuLoop2"), 0u) << text;
    EXPECT_EQ(shader.context.out.depth(), 1u);
}

TEST(StructuredControlFlow, EpiloguePlacement) {
    struct Case {
        const char* what;
        std::vector<ControlFlowInstruction> flow;
        const char* expected;
    } cases[] = {
        {"top-level exec end stops the walk",
         {kExecEnd, exec(3, 1, true), kExecEnd},
         "\tEPILOGUE;\n\treturn;\n"},
        {"conditional end carries the epilogue twice",
         {kExec, exec(4, 2, false)},
         "\tif (!zu_BoolConst(2))\n\t{\n\t\tEPILOGUE;\n\t\treturn;\n\t}\n\tEPILOGUE;\n"},
        {"predicated end",
         {exec(6, 0, true)},
         "\tif (p0)\n\t{\n\t\tEPILOGUE;\n\t\treturn;\n\t}\n\tEPILOGUE;\n"},
        {"exec end inside a jump block does not stop the walk",
         {jump(2, Branch::Bool, true, 1), kExecEnd},
         "\tif (!zu_BoolConst(1))\n\t{\n\t\tEPILOGUE;\n\t\treturn;\n\t}\n\tEPILOGUE;\n"},
        {"jump to the end closes after the last instruction",
         {jump(2, Branch::Predicate, false), exec(5, 0, true)},
         "\tif (p0)\n\t{\n\t\tif (p0)\n\t\t{\n\t\t}\n\t}\n\tEPILOGUE;\n"},
        {"predicated jump on true",
         {jump(1, Branch::Predicate, true), kExec},
         "\tif (!p0)\n\t{\n\t}\n\tEPILOGUE;\n"},
    };
    for (const Case& c : cases) {
        Shader shader(c.flow);
        emitStructuredControlFlow(shader.context);
        EXPECT_EQ(shader.context.text(), c.expected) << c.what;
        EXPECT_EQ(shader.context.out.depth(), 1u) << c.what;
    }
}

constexpr const char* kDispatchHead =
    "\tuint pc = 0;\n"
    "\tuint zuLoopIt[4] = { 0, 0, 0, 0 };\n"
    "\tuint zuLoopConst[4] = { 0, 0, 0, 0 };\n"
    "\tint zuLoopBase[4] = { 0, 0, 0, 0 };\n"
    "\tuint zuLoopDepth = 0;\n"
    "\tuint zuCallStack[4] = { 0, 0, 0, 0 };\n"
    "\tuint zuCallDepth = 0;\n"
    "\t[loop] while (pc != 0xFFFFFFFFu)\n"
    "\t{\n"
    "\t\tswitch (pc)\n"
    "\t\t{\n";
constexpr const char* kDispatchTail =
    "\t\tdefault:\n"
    "\t\t\tpc = 0xFFFFFFFFu;\n"
    "\t\t\tbreak;\n"
    "\t\t}\n"
    "\t}\n"
    "\tEPILOGUE;\n";

TEST(DispatchLoop, CallsReturnsAndEnds) {
    Shader shader({branch(9, 2, Branch::Bool, true, 4), kExecEnd, kReturn,
                   branch(9, 0, Branch::Predicate, false), jump(1, Branch::Unconditional)});
    emitDispatchLoop(shader.context);
    EXPECT_EQ(shader.context.text(),
              std::string(kDispatchHead) +
                  "\t\tcase 0:\n"
                  "\t\t{\n"
                  "\t\t\tif (zu_BoolConst(4))\n"
                  "\t\t\t{ zuCallStack[zuCallDepth & 3] = 0x1u; zuCallDepth++; pc = 2u; }\n"
                  "\t\t\telse pc = 0x1u;\n"
                  "\t\t\tbreak;\n"
                  "\t\t}\n"
                  "\t\tcase 1:\n"
                  "\t\t{\n"
                  "\t\t\tEPILOGUE;\n"
                  "\t\t\treturn;\n"
                  "\t\t}\n"
                  "\t\tcase 2:\n"
                  "\t\t{\n"
                  "\t\t\tif (zuCallDepth != 0) { zuCallDepth--; pc = zuCallStack[zuCallDepth & 3]; "
                  "} else pc = 0x3u;\n"
                  "\t\t\tbreak;\n"
                  "\t\t}\n"
                  "\t\tcase 3:\n"
                  "\t\t{\n"
                  "\t\t\tif (!p0)\n"
                  "\t\t\t{ zuCallStack[zuCallDepth & 3] = 0x4u; zuCallDepth++; pc = 0u; }\n"
                  "\t\t\telse pc = 0x4u;\n"
                  "\t\t\tbreak;\n"
                  "\t\t}\n"
                  "\t\tcase 4:\n"
                  "\t\t{\n"
                  "\t\t\tpc = (true) ? 1u : 0xFFFFFFFFu;\n"
                  "\t\t\tbreak;\n"
                  "\t\t}\n" +
                  kDispatchTail);
    EXPECT_EQ(shader.context.out.depth(), 1u);
}

TEST(DispatchLoop, LoopsAndConditionalExecs) {
    const std::string update =
        "zuRawAL = select(zuLoopDepth == 0, 0, zuLoopBase[(zuLoopDepth - 1) & 3] + "
        "int(zuLoopIt[(zuLoopDepth - 1) & 3]) * (int(zuLoopConst[(zuLoopDepth - 1) & 3] << 8) >> "
        "24)); aL = clamp(zuRawAL, -256, 256);";
    Shader shader({loopStart(3, 1, true), exec(13, 9, false), loopEnd(1, 1, true, true),
                   loopStart(5, 0), loopEnd(4, 0), jump(0, Branch::Bool, false, 6),
                   ControlFlowInstruction{opcodeBits(12)}});
    shader.program.loopLiterals[1] = 0x20010;
    shader.program.boolLiterals[6] = false;
    emitDispatchLoop(shader.context);
    EXPECT_EQ(
        shader.context.text(),
        std::string(kDispatchHead) +
            "\t\tcase 0:\n"
            "\t\t{\n"
            "\t\t\tzuLoopConst[zuLoopDepth & 3] = 0x20010u;\n"
            "\t\t\tzuLoopBase[zuLoopDepth & 3] = zuRawAL;\n"
            "\t\t\tzuLoopIt[zuLoopDepth & 3] = 0;\n"
            "\t\t\tzuLoopDepth++;\n"
            "\t\t\tif (zuLoopIt[(zuLoopDepth - 1) & 3] >= (zuLoopConst[(zuLoopDepth - 1) & 3] "
            "& 0xFFu))\n"
            "\t\t\t{ zuLoopDepth--; " +
            update +
            " pc = 3u; }\n"
            "\t\t\telse\n"
            "\t\t\t{ " +
            update +
            " pc = 0x1u; }\n"
            "\t\t\tbreak;\n"
            "\t\t}\n"
            "\t\tcase 1:\n"
            "\t\t{\n"
            "\t\t\tif (!zu_BoolConst(9))\n"
            "\t\t\t{\n"
            "\t\t\t}\n"
            "\t\t\tpc = 0x2u;\n"
            "\t\t\tbreak;\n"
            "\t\t}\n"
            "\t\tcase 2:\n"
            "\t\t{\n"
            "\t\t\tzuLoopIt[(zuLoopDepth - 1) & 3]++;\n"
            "\t\t\tif (zuLoopIt[(zuLoopDepth - 1) & 3] < (zuLoopConst[(zuLoopDepth - 1) & 3] "
            "& 0xFFu) && !p0)\n"
            "\t\t\t{ " +
            update +
            " pc = 1u; }\n"
            "\t\t\telse\n"
            "\t\t\t{ zuLoopDepth--; " +
            update +
            " pc = 0x3u; }\n"
            "\t\t\tbreak;\n"
            "\t\t}\n"
            "\t\tcase 3:\n"
            "\t\t{\n"
            "\t\t\tzuLoopConst[zuLoopDepth & 3] = zu_LoopConst(0);\n"
            "\t\t\tzuLoopBase[zuLoopDepth & 3] = int((zuLoopConst[zuLoopDepth & 3] >> 8) & "
            "0xFFu);\n"
            "\t\t\tzuLoopIt[zuLoopDepth & 3] = 0;\n"
            "\t\t\tzuLoopDepth++;\n"
            "\t\t\tif (zuLoopIt[(zuLoopDepth - 1) & 3] >= (zuLoopConst[(zuLoopDepth - 1) & 3] "
            "& 0xFFu))\n"
            "\t\t\t{ zuLoopDepth--; " +
            update +
            " pc = 5u; }\n"
            "\t\t\telse\n"
            "\t\t\t{ " +
            update +
            " pc = 0x4u; }\n"
            "\t\t\tbreak;\n"
            "\t\t}\n"
            "\t\tcase 4:\n"
            "\t\t{\n"
            "\t\t\tzuLoopIt[(zuLoopDepth - 1) & 3]++;\n"
            "\t\t\tif (zuLoopIt[(zuLoopDepth - 1) & 3] < (zuLoopConst[(zuLoopDepth - 1) & 3] "
            "& 0xFFu))\n"
            "\t\t\t{ " +
            update +
            " pc = 4u; }\n"
            "\t\t\telse\n"
            "\t\t\t{ zuLoopDepth--; " +
            update +
            " pc = 0x5u; }\n"
            "\t\t\tbreak;\n"
            "\t\t}\n"
            "\t\tcase 5:\n"
            "\t\t{\n"
            "\t\t\tpc = (true) ? 0u : 0x6u;\n"
            "\t\t\tbreak;\n"
            "\t\t}\n"
            "\t\tcase 6:\n"
            "\t\t{\n"
            "\t\t\tpc = 0xFFFFFFFFu;\n"
            "\t\t\tbreak;\n"
            "\t\t}\n" +
            kDispatchTail);
}

}  // namespace
}  // namespace zushaders
