// The translator's stages, in pipeline order. Each group is one source file.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "translator/context.h"

namespace zushaders {

// decode.cpp: splits the control-flow program off the microcode into result.analysis.
bool decodeControlFlow(const ShaderProgram& program, AnalysisResult& result);

// DispatchLoop writes every shader's flow as the dispatch loop, the form that shaders with
// if/else or guards had before those existed; benchmarks compare the two.
enum class ControlFlowForm { Best, DispatchLoop };

// analysis.cpp: everything the text depends on, and every refusal, before any text is written.
// The first pass over a decoded program: registers, bindings, limits and warnings.
bool analyzeShader(const ShaderProgram& program, AnalysisResult& result);
// The whole analysis: decoding, the first pass, the control-flow plan and form, the
// interpolator slots and the refusals of the instructions that will be written. After a result
// without an error, emitShader cannot fail.
AnalysisResult analyzeProgram(const ShaderProgram& program,
                              ControlFlowForm form = ControlFlowForm::Best);

// assemble.cpp: the whole program around the control flow, for an analysed context.
void emitShader(TranslationContext& context, std::string_view prelude);
// Bare microcode has no interpolator table: inputs and outputs 0-15 are the texture coordinate
// slots of the same numbers.
inline constexpr uint32_t kRawInterpolatorSlots = 16;
// Interpolator slot 0-19 of (usage, usage index), or -1 when unsupported.
int interpolatorSlot(uint32_t usage, uint32_t usageIndex);
// "iT3", "oD0", "oP1" ... for prefix 'i' or 'o'.
std::string interpolatorName(char prefix, uint32_t slot);
// "TEXCOORD3", "COLOR0", "WBPOS1" ...
std::string interpolatorSemantic(uint32_t slot);
// "register(bN, spaceM)" of a constant buffer that a shader declares beyond the prelude's.
std::string constantBufferRegister(uint32_t reg);
// Such a constant buffer with its members, and a blank line after it.
void writeConstantBuffer(HlslWriter& out, std::string_view name, uint32_t reg,
                         std::initializer_list<std::string_view> members);

// control_flow.cpp: structured walk of the analysis' plan or pc dispatch loop.
// The exec clauses in the order the chosen form writes them (generalControlFlow and the plan
// set).
std::vector<size_t> execsInWrittenOrder(const ShaderAnalysis& analysis);
void emitExec(const Emitter& context, size_t index);
void emitStructuredControlFlow(const Emitter& context);
void emitDispatchLoop(const Emitter& context);

// operands.cpp: operand texts, destination writes, predicate blocks, exec clause bodies.
std::string registerName(const Emitter& context, uint32_t reg, bool relative);
// addressRegister is "a0" or "aL".
std::string floatConstantRead(const Emitter& context, uint32_t index, bool relative,
                              std::string_view addressRegister);
std::string aluSourceOperand(const Emitter& context, xenos::InstructionWords words,
                             xenos::AluOperand operand);
std::string scalarOperandBase(const Emitter& context, xenos::InstructionWords words);
std::string boolConstantTest(const Emitter& context, uint32_t index, bool sense);
std::string loopConstantText(const Emitter& context, uint32_t index);
void writeDestination(const Emitter& context, uint32_t reg, bool relative, uint32_t swizzle,
                      std::string_view source);
void beginInstructionPredicate(const Emitter& context, bool predicated, bool condition);
void closePredicateBlock(const Emitter& context);
void emitExecClauseBody(const Emitter& context, uint32_t firstSlot, uint32_t count,
                        uint32_t sequence);

// vector_alu.cpp: one whole ALU instruction block (vector half, scalar half, writes).
void emitAluInstruction(const Emitter& context, xenos::InstructionWords words, uint32_t slot);

// scalar_alu.cpp: the scalar statements inside the ALU block; returns the text that the
// scalar write uses ("ps" or "zu_Saturate(ps)").
std::string emitScalarOperation(const Emitter& context, xenos::InstructionWords words);

// vertex_fetch.cpp
void emitVertexFetch(const Emitter& context, xenos::InstructionWords words, uint32_t slot);

// texture_fetch.cpp
void emitTextureFetch(const Emitter& context, xenos::InstructionWords words, uint32_t slot);

// outputs.cpp: export names and the epilogue.
// Nothing for a register without a name (which the analysis refuses).
std::optional<std::string> exportName(const Emitter& context, uint32_t exportRegister);
// Fills context.epilogue, whose lines each exit appends at its own depth.
void buildEpilogue(const Emitter& context);

// hooks.cpp: the ambient occlusion and water hooks of pixel shaders, at their named points.
bool occlusionOn(const Emitter& context);
bool waterOn(const Emitter& context);
// After the prelude: the hooks' constant buffers, functions and host source.
void writeHookDeclarations(const Emitter& context);
// After the register declarations: the hooks' locals.
void writeHookLocals(const Emitter& context);
// What an interpolator's input is multiplied by ("" or " * factor").
std::string hookInterpolatorFactor(const Emitter& context, uint32_t usage, uint32_t usageIndex);
// At the end of the pixel start-up code.
void writeHookStartup(const Emitter& context);
// An absolute float constant read, with the hook's factor where it applies.
std::string hookFloatConstantRead(const Emitter& context, uint32_t index, std::string text);
// After the instruction in `slot`.
void writeHookAfterInstruction(const Emitter& context, uint32_t slot);
// A tfetch from this fetch constant takes the water reflection: the start, the 2D coordinate
// and the reflection of the sample held in `sample`.
bool hookReflectsSample(const Emitter& context, uint32_t fetchConstant);
void writeReflectionStart(const Emitter& context);
void writeReflectionCoordinate(const Emitter& context, std::string_view coordinate);
void writeReflection(const Emitter& context, std::string_view sample, bool cube);
// A tfetch result as it is written to its destination.
std::string hookSampleResult(const Emitter& context, uint32_t fetchConstant, std::string sample);
// Statements on the colour outputs before the alpha test.
std::vector<std::string> hookBeforeAlphaTest(const Emitter& context);

}  // namespace zushaders
