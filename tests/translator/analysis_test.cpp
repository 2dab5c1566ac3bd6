#include <gtest/gtest.h>

#include "microcode_words.h"

namespace zushaders {
namespace {

using namespace ucodetest;

constexpr unsigned A = 0, B = 1, C = 2;
constexpr uint32_t kRelative = 64;

// ---- Temporary registers and relative addressing ----

struct RegisterCase {
    const char* name;
    std::vector<Slot> body;
    uint32_t fetchMask;
    uint32_t tempRegisters;
    bool dynamic;
};

class TempRegisters : public testing::TestWithParam<RegisterCase> {};

TEST_P(TempRegisters, CountsTheHighestRegisterUsed) {
    const RegisterCase& c = GetParam();
    ShaderProgram p = vertexProgram(singleClause(c.body, c.fetchMask));
    p.rawVertexFetch = true;
    Analysed a(std::move(p));
    ASSERT_TRUE(a.ok) << a.result.error;
    EXPECT_EQ(a.analysis.tempRegisters, c.tempRegisters);
    EXPECT_EQ(a.analysis.dynamicRegisters, c.dynamic);
}

INSTANTIATE_TEST_SUITE_P(
    Analysis, TempRegisters,
    testing::Values(
        RegisterCase{"ReadR5WriteR2", {Alu().sourceRegister(A, 5).vectorDest(2)}, 0, 6, false},
        RegisterCase{"NothingUsed", {Alu()}, 0, 1, false},
        RegisterCase{"ReadsOperandsBAndC",
                     {Alu().sourceRegister(B, 9), Alu().sourceRegister(C, 11)},
                     0,
                     12,
                     false},
        // A constant operand byte names no register.
        RegisterCase{"ConstantOperandIgnored", {Alu().set(2, 60, 16)}, 0, 1, false},
        // Without a write mask the destination is not written.
        RegisterCase{"MaskedOffDestination", {Alu().vectorDest(40, false, 0)}, 0, 1, false},
        RegisterCase{"ScalarDestination", {Alu().scalarDest(17)}, 0, 18, false},
        // Scalar opcode 43 with word 1 bits 2-5 = 5 and word 2 bit 29 set: register 23.
        RegisterCase{"AssembledScalarRegister",
                     {Alu().scalarOp(43).w1Bits(5u << 2).set(2, 1, 29)},
                     0,
                     24,
                     false},
        // Scalar opcode 45 reads constant 255 through operand C's byte; word 2 bit 29 is bit 1
        // of its register (r3 with the opcode's low bit), so the byte's bits 6 and 7 name no
        // relative register.
        RegisterCase{"ScalarConstantByteIsNoRegister",
                     {Alu().scalarOp(45).set(2, 1, 29).set(2, 0xFF, 0)},
                     0,
                     4,
                     false},
        // A multiply-add beside it still reads operand C as register 9.
        RegisterCase{"ThreeOperandVectorReadsOperandC",
                     {Alu().vectorOp(11).scalarOp(45).set(2, 1, 29).set(2, 9, 0)},
                     0,
                     10,
                     false},
        // An export destination is an export register, not a temporary.
        RegisterCase{"ExportDestination", {Alu().exportTo(62)}, 0, 1, false},
        RegisterCase{"RelativeRead", {Alu().sourceRegister(B, 3 | kRelative)}, 0, 64, true},
        RegisterCase{"RelativeVectorWrite", {Alu().vectorDest(1, true)}, 0, 64, true},
        RegisterCase{"RelativeScalarWrite", {Alu().scalarDest(1, true)}, 0, 64, true},
        RegisterCase{"TextureFetchRegisters", {TextureFetch().source(7).dest(30)}, 1, 31, false},
        RegisterCase{"TextureFetchRelativeSource",
                     {TextureFetch(xenos::kFetchSetLod).source(2, true)},
                     1,
                     64,
                     true},
        RegisterCase{"VertexFetchRegisters", {VertexFetch().source(12).dest(20)}, 1, 21, false},
        RegisterCase{"VertexFetchRelativeDest", {VertexFetch().dest(3, true)}, 1, 64, true}),
    [](const testing::TestParamInfo<RegisterCase>& info) { return info.param.name; });

TEST(Analysis, PixelInputsCountAsTemporaries) {
    ShaderProgram p = pixelProgram(singleClause({Alu()}, 0));
    p.interpolators = {{5, 0, 0}, {5, 1, 1}, {5, 2, 2}, {10, 0, 3}};
    p.vposRegister = 4;
    Analysed a(p);
    ASSERT_TRUE(a.ok) << a.result.error;
    EXPECT_EQ(a.analysis.tempRegisters, 5u);

    ShaderProgram raw = pixelProgram(singleClause({Alu()}, 0));
    raw.rawInterpolators = true;
    Analysed b(raw);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.analysis.tempRegisters, 16u);
}

// ---- Exports ----

TEST(Analysis, PixelExportsSetOutputBits) {
    Analysed a(
        pixelProgram(singleClause({Alu().exportTo(0), Alu().exportTo(2), Alu().exportTo(61)}, 0)));
    ASSERT_TRUE(a.ok) << a.result.error;
    EXPECT_EQ(a.analysis.pixelOutputs, 0b10101u);
    EXPECT_TRUE(a.result.warnings.empty());
}

TEST(Analysis, PixelExportToAnUnknownRegisterFails) {
    for (uint32_t reg : {4u, 31u, 38u, 60u, 62u, 63u}) {
        Analysed a(pixelProgram(singleClause({Alu().exportTo(0), Alu().exportTo(reg)}, 0)));
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.result.error, fmt::format("pixel shader export to register {}", reg));
    }
}

TEST(Analysis, MemoryExportWarnsOncePerShader) {
    for (bool pixel : {false, true}) {
        std::vector<uint32_t> code =
            words({cfSlot(exec(2, 2), execEnd(4, 1)), Slot{}, Alu().exportTo(32),
                   Alu().exportTo(37), Alu().exportTo(33)});
        Analysed a(pixel ? pixelProgram(code) : vertexProgram(code));
        ASSERT_TRUE(a.ok) << a.result.error;
        EXPECT_EQ(a.result.warnings,
                  std::vector<std::string>{"memory export is not supported (ignored)"});
        EXPECT_EQ(a.analysis.pixelOutputs, 0u);
    }
}

// ---- Opcode validation ----

TEST(Analysis, UndefinedAluOpcodesFail) {
    const Alu bad[] = {Alu().scalarOp(41), Alu().scalarOp(51), Alu().scalarOp(63),
                       Alu().vectorOp(30), Alu().vectorOp(31)};
    for (const Alu& alu : bad) {
        Analysed a(vertexProgram(singleClause({Alu(), alu}, 0)));
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.result.error, "unknown ALU opcode at 2");
    }
    Analysed edge(vertexProgram(singleClause({Alu().scalarOp(50).vectorOp(29)}, 0)));
    EXPECT_TRUE(edge.ok) << edge.result.error;
}

TEST(Analysis, UndefinedFetchOpcodesFail) {
    for (uint32_t op : {2u, 15u, 20u, 23u, 27u, 31u}) {
        Analysed a(pixelProgram(singleClause({Alu(), TextureFetch(op)}, 0b10)));
        EXPECT_FALSE(a.ok) << op;
        EXPECT_EQ(a.result.error, fmt::format("unknown fetch opcode {} at 2", op));
    }
}

TEST(Analysis, OnlySampleLodAndWeightFetchesBindSamplers) {
    Analysed a(pixelProgram(singleClause(
        {TextureFetch(xenos::kFetchGradients).constant(1), TextureFetch(24).constant(2),
         TextureFetch(25).constant(3), TextureFetch(26).constant(4),
         TextureFetch(xenos::kFetchComputedLod).constant(5),
         TextureFetch(xenos::kFetchWeights).constant(6)},
        0b111111)));
    ASSERT_TRUE(a.ok) << a.result.error;
    ASSERT_EQ(a.analysis.samplers.size(), 2u);
    EXPECT_EQ(a.analysis.samplers[0].slot, 5);
    EXPECT_EQ(a.analysis.samplers[1].slot, 6);
    EXPECT_EQ(a.analysis.samplerByFetch, (std::map<uint32_t, uint32_t>{{5, 0}, {6, 1}}));
}

// ---- Samplers and texture constants ----

TEST(Analysis, SamplersAreKeyedByAllEightFields) {
    // Fetch constant 3 with two mip filters, again with the first, then fetch constant 1.
    Analysed a(pixelProgram(singleClause(
        {TextureFetch().constant(3).dim(1), TextureFetch().constant(3).dim(1).mipFilter(2),
         TextureFetch().constant(3).dim(1), TextureFetch().constant(1).dim(2)},
        0b1111)));
    ASSERT_TRUE(a.ok) << a.result.error;
    ASSERT_EQ(a.analysis.samplers.size(), 3u);
    EXPECT_EQ(a.analysis.samplers[0], (SamplerBinding{3, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(a.analysis.samplers[1], (SamplerBinding{3, 1, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(a.analysis.samplers[2], (SamplerBinding{1, 2, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(a.analysis.samplerByFetch,
              (std::map<uint32_t, uint32_t>{{1, 0}, {2, 1}, {3, 0}, {4, 2}}));
    EXPECT_EQ(a.analysis.textureConstants, (std::vector<TextureConstant>{{3, 1}, {1, 2}}));
    EXPECT_TRUE(a.result.warnings.empty());
}

TEST(Analysis, SecondDimensionWarnsPerFetchAndKeepsTheFirst) {
    Analysed a(pixelProgram(
        singleClause({TextureFetch().constant(7).dim(1), TextureFetch().constant(7).dim(3),
                      TextureFetch().constant(7).dim(3), TextureFetch().constant(7).dim(1)},
                     0b1111)));
    ASSERT_TRUE(a.ok) << a.result.error;
    EXPECT_EQ(a.analysis.textureConstants, (std::vector<TextureConstant>{{7, 1}}));
    EXPECT_EQ(a.analysis.samplers.size(), 2u);
    EXPECT_EQ(a.result.warnings,
              (std::vector<std::string>{"texture fetch constant 7 used with two dimensions",
                                        "texture fetch constant 7 used with two dimensions"}));
}

TEST(Analysis, BorderColourFetchWarnsEveryTime) {
    const Slot bcf = TextureFetch(xenos::kFetchBorderColorFraction).constant(2);
    Analysed a(pixelProgram(singleClause({bcf, bcf, bcf}, 0b111)));
    ASSERT_TRUE(a.ok) << a.result.error;
    EXPECT_EQ(a.result.warnings, std::vector<std::string>(3, "getBCF is not modelled (returns 0)"));
    EXPECT_TRUE(a.analysis.samplers.empty());
    EXPECT_TRUE(a.analysis.textureConstants.empty());
}

// Six exec clauses of six texture fetches each; fetch n uses fetch constant n % 32 and
// dimension n / 32, so `distinct` fetches give that many sampler bindings.
std::vector<uint32_t> manySamplers(uint32_t distinct) {
    std::vector<uint32_t> code = words({cfSlot(exec(3, 6, 0x3F), exec(9, 6, 0x3F)),
                                        cfSlot(exec(15, 6, 0x3F), exec(21, 6, 0x3F)),
                                        cfSlot(exec(27, 6, 0x3F), execEnd(33, 6, 0x3F))});
    for (uint32_t n = 0; n < 36; ++n) {
        const uint32_t key = std::min(n, distinct - 1);
        const Slot s = TextureFetch().constant(key % 32).dim(key / 32);
        code.insert(code.end(), s.begin(), s.end());
    }
    return code;
}

TEST(Analysis, AtMostThirtyTwoSamplerBindings) {
    Analysed ok(pixelProgram(manySamplers(32)));
    EXPECT_TRUE(ok.ok) << ok.result.error;
    EXPECT_EQ(ok.analysis.samplers.size(), 32u);

    Analysed tooMany(pixelProgram(manySamplers(33)));
    EXPECT_FALSE(tooMany.ok);
    EXPECT_EQ(tooMany.result.error, "more than 32 sampler bindings");
}

// ---- Vertex fetches ----

TEST(Analysis, RawVertexFetchesBindFetchConstantsInFirstUseOrder) {
    ShaderProgram p = vertexProgram(singleClause(
        {VertexFetch().constant(5, 2).stride(4), VertexFetch().mini().dest(1),
         VertexFetch().constant(0, 1).stride(8), VertexFetch().constant(5, 2).stride(6)},
        0b1111));
    p.rawVertexFetch = true;
    Analysed a(std::move(p));
    ASSERT_TRUE(a.ok) << a.result.error;
    VertexInput k17{1, 0, 0, 17}, k1{1, 0, 0, 1};
    EXPECT_EQ(a.analysis.vertexInputs, (std::vector<VertexInput>{k17, k1}));
    EXPECT_EQ(a.analysis.vertexInputByKey, (std::map<uint32_t, uint32_t>{{17, 0}, {1, 1}}));
    // The mini fetch at slot 2 reuses the constant and stride of the full fetch before it.
    EXPECT_EQ(a.analysis.vertexInputByFetch,
              (std::map<uint32_t, uint32_t>{{1, 0}, {2, 0}, {3, 1}, {4, 0}}));
    EXPECT_EQ(a.analysis.strideByFetch,
              (std::map<uint32_t, uint32_t>{{1, 4}, {2, 4}, {3, 8}, {4, 6}}));
}

TEST(Analysis, DeclaredVertexBindingsBecomeInputsInTableOrder) {
    ShaderProgram p = vertexProgram(singleClause({VertexFetch(), VertexFetch()}, 0b11));
    // Slot 2 is bound twice (the later entry wins); the last binding is never fetched.
    p.vfetchBindings = {{2, 3, 0}, {1, 0, 0}, {2, 5, 1}, {9, 10, 2}};
    Analysed a(std::move(p));
    ASSERT_TRUE(a.ok) << a.result.error;
    EXPECT_EQ(a.analysis.vertexInputs,
              (std::vector<VertexInput>{{0, 3, 0, 0}, {0, 0, 0, 0}, {0, 5, 1, 0}, {0, 10, 2, 0}}));
    EXPECT_EQ(a.analysis.vertexInputByFetch, (std::map<uint32_t, uint32_t>{{1, 1}, {2, 2}}));
    EXPECT_TRUE(a.analysis.vertexInputByKey.empty());
}

TEST(Analysis, VertexFetchErrors) {
    struct Case {
        std::vector<Slot> body;
        uint32_t fetchMask;
        std::vector<ProgramVfetchBinding> bindings;
        bool raw;
        const char* error;
    };
    const Case cases[] = {
        {{Alu(), VertexFetch().mini()},
         0b10,
         {{2, 0, 0}},
         false,
         "vfetch_mini at 2 without a previous vfetch_full"},
        {{VertexFetch(), VertexFetch()},
         0b11,
         {{1, 0, 0}},
         false,
         "vfetch at 2 has no vertex element binding"},
        {{Alu()}, 0, {{1, 0, 0}}, true, "vertex elements given for raw vertex fetch"},
    };
    for (const Case& c : cases) {
        ShaderProgram p = vertexProgram(singleClause(c.body, c.fetchMask));
        p.vfetchBindings = c.bindings;
        p.rawVertexFetch = c.raw;
        Analysed a(std::move(p));
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.result.error, c.error);
    }
}

TEST(Analysis, AtMostSixteenVertexBindings) {
    // Seventeen declared bindings fail even though nothing fetches them.
    ShaderProgram declared = vertexProgram(singleClause({Alu()}, 0));
    for (uint32_t i = 0; i < 17; ++i)
        declared.vfetchBindings.push_back({100 + i, 5, i});
    Analysed a(std::move(declared));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.result.error, "more than 16 vertex bindings");

    // Seventeen distinct raw fetch constants: three clauses of six fetches.
    auto rawProgram = [](uint32_t distinct) {
        std::vector<uint32_t> code = words(
            {cfSlot(exec(2, 6, 0x3F), exec(8, 6, 0x3F)), cfSlot(execEnd(14, 6, 0x3F), nop())});
        for (uint32_t n = 0; n < 18; ++n) {
            const uint32_t key = std::min(n, distinct - 1);
            const Slot s = VertexFetch().constant(key / 3, key % 3);
            code.insert(code.end(), s.begin(), s.end());
        }
        ShaderProgram p = vertexProgram(code);
        p.rawVertexFetch = true;
        return p;
    };
    Analysed sixteen(rawProgram(16));
    EXPECT_TRUE(sixteen.ok) << sixteen.result.error;
    Analysed seventeen(rawProgram(17));
    EXPECT_FALSE(seventeen.ok);
    EXPECT_EQ(seventeen.result.error, "more than 16 vertex bindings");
}

struct PrefetchCase {
    const char* name;
    std::vector<uint32_t> microcode;
    bool pixel;
    bool raw;
    bool prefetch;
};

class ElementPrefetch : public testing::TestWithParam<PrefetchCase> {};

TEST_P(ElementPrefetch, NeedsEveryFetchIndexedByTheUntouchedVertexId) {
    const PrefetchCase& c = GetParam();
    ShaderProgram p = c.pixel ? pixelProgram(c.microcode) : vertexProgram(c.microcode);
    p.rawVertexFetch = c.raw;
    if (!c.raw) {
        for (uint32_t slot = 1; slot < p.microcode.size() / 3; ++slot)
            p.vfetchBindings.push_back({slot, 0, 0});
    }
    Analysed a(std::move(p));
    ASSERT_TRUE(a.ok) << a.result.error;
    EXPECT_EQ(a.analysis.elementPrefetch, c.prefetch);
}

const Slot kFetchR0X = VertexFetch().dest(1).stride(4);

INSTANTIATE_TEST_SUITE_P(
    Analysis, ElementPrefetch,
    testing::Values(
        PrefetchCase{"PlainFetch", singleClause({kFetchR0X, kFetchR0X}, 0b11), false, false, true},
        // Writing r0 after the last fetch does not matter.
        PrefetchCase{"R0WrittenAfterwards", singleClause({kFetchR0X, Alu().vectorDest(0)}, 0b1),
                     false, false, true},
        PrefetchCase{"NoFetch", singleClause({Alu()}, 0), false, false, false},
        PrefetchCase{"R0WrittenBefore", singleClause({Alu().vectorDest(0), kFetchR0X}, 0b10), false,
                     false, false},
        PrefetchCase{"RelativeWriteBefore",
                     singleClause({Alu().scalarDest(9, true), kFetchR0X}, 0b10), false, false,
                     false},
        PrefetchCase{"TextureFetchIntoR0",
                     singleClause({TextureFetch(xenos::kFetchGradients), kFetchR0X}, 0b11), false,
                     false, false},
        PrefetchCase{"IndexInR0Y", singleClause({VertexFetch().source(0, false, 1)}, 0b1), false,
                     false, false},
        PrefetchCase{"IndexInR1", singleClause({VertexFetch().source(1)}, 0b1), false, false,
                     false},
        PrefetchCase{"FetchIntoR0ThenFetch", singleClause({VertexFetch().dest(0), kFetchR0X}, 0b11),
                     false, false, false},
        PrefetchCase{"AfterLoopStart",
                     words({cfSlot(cf(xenos::kCfLoopStart, 2), execEnd(2, 1, 1)),
                            cfSlot(cf(xenos::kCfLoopEnd, 1), nop()), kFetchR0X}),
                     false, false, false},
        PrefetchCase{"RawFetch", singleClause({kFetchR0X}, 0b1), false, true, false},
        PrefetchCase{"PixelShader", singleClause({kFetchR0X}, 0b1), true, false, false}),
    [](const testing::TestParamInfo<PrefetchCase>& info) { return info.param.name; });

// ---- Clause bounds and the first error ----

TEST(Analysis, ClauseMayEndAtTheLastSlotButNotBeyond) {
    // Control-flow slot, then slots 1-3; the second instruction is the clause under test.
    auto program = [](uint32_t count) {
        return vertexProgram(
            words({cfSlot(exec(1, 1), execEnd(2, count)), Slot{}, Slot{}, Slot{}}));
    };
    Analysed fits(program(2));
    EXPECT_TRUE(fits.ok) << fits.result.error;
    Analysed past(program(3));
    EXPECT_FALSE(past.ok);
    EXPECT_EQ(past.result.error, "exec 1 runs past the microcode");
}

TEST(Analysis, FirstErrorStopsTheAnalysis) {
    // Slot 1 exports to a bad register with an undefined opcode; slot 2 has a bad fetch.
    Analysed a(
        pixelProgram(words({cfSlot(exec(1, 1), execEnd(2, 2, 0b11)), Alu().exportTo(5).scalarOp(41),
                            TextureFetch(3), TextureFetch().constant(4)})));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.result.error, "pixel shader export to register 5");
    EXPECT_TRUE(a.analysis.samplers.empty());

    // The opcode fault is found before a later clause runs past the end.
    Analysed b(pixelProgram(words({cfSlot(exec(1, 1), execEnd(9, 7)), Alu().scalarOp(41)})));
    EXPECT_EQ(b.result.error, "unknown ALU opcode at 1");
}

// The refusals of instructions the text will hold come after the first pass, in the order the
// text is written, and only for instructions that are written: a clause after an unconditional
// end at top level is not written by the structured form, but is by the dispatch loop.
TEST(Analysis, WrittenInstructionsAreRefusedInWrittenOrder) {
    struct Case {
        const char* name;
        ShaderProgram program;
        ControlFlowForm form;
        const char* error;  // "" when the analysis passes
    };
    ShaderProgram rawPixel =
        pixelProgram(words({cfSlot(execEnd(1, 1, 0b1), nop()), VertexFetch().w}));
    rawPixel.rawVertexFetch = true;
    const ShaderProgram deadExport =
        vertexProgram(words({cfSlot(execEnd(1, 1), exec(2, 1)), Alu(), Alu().exportTo(20)}));
    const Case cases[] = {
        {"VertexExportTo20",
         vertexProgram(
             words({cfSlot(execEnd(1, 2), nop()), Alu().exportTo(62), Alu().exportTo(20)})),
         ControlFlowForm::Best, "export to unknown register 20"},
        {"VertexFetchInAPixelShader", rawPixel, ControlFlowForm::Best,
         "vertex fetch at 1 in a pixel shader"},
        {"AfterTheEndStructured", deadExport, ControlFlowForm::Best, ""},
        {"AfterTheEndInTheDispatchLoop", deadExport, ControlFlowForm::DispatchLoop,
         "export to unknown register 20"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(analyzeProgram(c.program, c.form).error, c.error) << c.name;
    }
}

TEST(AnalysisRefusal, FirstErrorWins) {
    AnalysisResult result;
    EXPECT_FALSE(result.refuse("first"));
    result.refuse("second");
    EXPECT_EQ(result.error, "first");
}

}  // namespace
}  // namespace zushaders
