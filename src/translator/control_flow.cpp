// Control flow: structured if/loop code where loops and jumps nest properly, otherwise a
// pc dispatch loop over every control-flow instruction.
#include <vector>

#include "translator/stages.h"

namespace zushaders {

namespace {

using xenos::ControlFlowInstruction;

// One open construct of the structured walk: a jump block closes when the walk reaches
// `index`; a loop's `index` is its loop end.
struct StructureEntry {
    enum Kind { JumpBlock, Loop } kind;
    size_t index;
};

constexpr uint32_t kNoNext = 0xFFFFFFFFu;

uint32_t nextIndex(const TranslationContext& context, size_t index) {
    return index + 1 < context.controlFlow.size() ? static_cast<uint32_t>(index + 1) : kNoNext;
}

std::string predicateCondition(bool sense) {
    return sense ? "p0" : "!p0";
}

// Condition of a call or jump in the dispatch loop: taken when this is true.
std::string branchCondition(const TranslationContext& context, ControlFlowInstruction cf) {
    if (xenos::cfUnconditional(cf))
        return "true";
    if (xenos::cfPredicated(cf))
        return predicateCondition(xenos::cfCondition(cf));
    return boolConstantTest(context, xenos::cfBoolConstant(cf), xenos::cfCondition(cf));
}

void popJumpBlocksEndingAt(std::vector<StructureEntry>& stack, size_t index,
                           TranslationContext* context) {
    while (!stack.empty() && stack.back().kind == StructureEntry::JumpBlock &&
           stack.back().index == index) {
        stack.pop_back();
        if (context != nullptr)
            context->closeBlock();
    }
}

// The aL update of the dispatch loop: from the innermost loop's base, iteration and step.
constexpr std::string_view kDispatchLoopUpdate =
    "zuRawAL = select(zuLoopDepth == 0, 0, zuLoopBase[(zuLoopDepth - 1) & 3] + "
    "int(zuLoopIt[(zuLoopDepth - 1) & 3]) * (int(zuLoopConst[(zuLoopDepth - 1) & 3] << 8) >> "
    "24)); aL = clamp(zuRawAL, -256, 256);";

void emitStructuredLoopStart(TranslationContext& context, ControlFlowInstruction cf,
                             uint32_t depth) {
    const std::string loopConstant = loopConstantText(context, xenos::cfLoopConstant(cf));
    context.openBlock();
    context.line("int zuSavedAL{0} = aL;", depth);
    context.line("int zuSavedRawAL{0} = zuRawAL;", depth);
    context.line("uint zuLoop{} = {};", depth, loopConstant);
    if (xenos::cfKeepAL(cf))
        context.line("int zuBaseAL{0} = zuRawAL;", depth);
    else
        context.line("int zuBaseAL{0} = int((zuLoop{0} >> 8) & 0xFFu);", depth);
    context.line("[loop] for (uint zuIt{0} = 0; zuIt{0} < (zuLoop{0} & 0xFFu); zuIt{0}++)", depth);
    context.openBlock();
    context.line("zuRawAL = zuBaseAL{0} + int(zuIt{0}) * (int(zuLoop{0} << 8) >> 24);", depth);
    context.line("aL = clamp(zuRawAL, -256, 256);");
}

void emitStructuredLoopEnd(TranslationContext& context, ControlFlowInstruction cf, uint32_t depth) {
    if (xenos::cfPredicatedBreak(cf))
        context.line("if ({}p0) break;", xenos::cfCondition(cf) ? "" : "!");
    context.closeBlock();
    context.line("aL = zuSavedAL{0};", depth);
    context.line("zuRawAL = zuSavedRawAL{0};", depth);
    context.closeBlock();
}

// The block holds the instructions that run when the jump is not taken.
void emitStructuredJump(TranslationContext& context, ControlFlowInstruction cf) {
    if (xenos::cfPredicated(cf))
        context.line("if ({}p0)", xenos::cfCondition(cf) ? "!" : "");
    else
        context.line("if ({})",
                     boolConstantTest(context, xenos::cfBoolConstant(cf), !xenos::cfCondition(cf)));
    context.openBlock();
}

void emitDispatchLoopStart(TranslationContext& context, ControlFlowInstruction cf, uint32_t next) {
    context.line("zuLoopConst[zuLoopDepth & 3] = {};",
                 loopConstantText(context, xenos::cfLoopConstant(cf)));
    if (xenos::cfKeepAL(cf))
        context.line("zuLoopBase[zuLoopDepth & 3] = zuRawAL;");
    else
        context.line(
            "zuLoopBase[zuLoopDepth & 3] = int((zuLoopConst[zuLoopDepth & 3] >> 8) & 0xFFu);");
    context.line("zuLoopIt[zuLoopDepth & 3] = 0;");
    context.line("zuLoopDepth++;");
    context.line(
        "if (zuLoopIt[(zuLoopDepth - 1) & 3] >= (zuLoopConst[(zuLoopDepth - 1) & 3] & 0xFFu))");
    context.line("{{ zuLoopDepth--; {} pc = {}u; }}", kDispatchLoopUpdate,
                 xenos::cfJumpAddress(cf));
    context.line("else");
    context.line("{{ {} pc = 0x{:X}u; }}", kDispatchLoopUpdate, next);
}

void emitDispatchLoopEnd(TranslationContext& context, ControlFlowInstruction cf, uint32_t next) {
    context.line("zuLoopIt[(zuLoopDepth - 1) & 3]++;");
    std::string breakTest;
    if (xenos::cfPredicatedBreak(cf))
        breakTest = fmt::format(" && {}p0", xenos::cfCondition(cf) ? "!" : "");
    context.line(
        "if (zuLoopIt[(zuLoopDepth - 1) & 3] < (zuLoopConst[(zuLoopDepth - 1) & 3] & 0xFFu){})",
        breakTest);
    context.line("{{ {} pc = {}u; }}", kDispatchLoopUpdate, xenos::cfJumpAddress(cf));
    context.line("else");
    context.line("{{ zuLoopDepth--; {} pc = 0x{:X}u; }}", kDispatchLoopUpdate, next);
}

void emitDispatchCase(TranslationContext& context, size_t index) {
    const ControlFlowInstruction cf = context.controlFlow[index];
    const uint32_t opcode = xenos::cfOpcode(cf);
    const uint32_t next = nextIndex(context, index);
    if (xenos::cfIsExec(opcode)) {
        emitExec(context, index);
        context.line("pc = 0x{:X}u;", next);
        return;
    }
    switch (opcode) {
        case xenos::kCfLoopStart:
            emitDispatchLoopStart(context, cf, next);
            break;
        case xenos::kCfLoopEnd:
            emitDispatchLoopEnd(context, cf, next);
            break;
        case xenos::kCfCall:
            context.line("if ({})", branchCondition(context, cf));
            context.line("{{ zuCallStack[zuCallDepth & 3] = 0x{:X}u; zuCallDepth++; pc = {}u; }}",
                         next, xenos::cfJumpAddress(cf));
            context.line("else pc = 0x{:X}u;", next);
            break;
        case xenos::kCfReturn:
            context.line(
                "if (zuCallDepth != 0) {{ zuCallDepth--; pc = zuCallStack[zuCallDepth & 3]; }} "
                "else pc = 0x{:X}u;",
                next);
            break;
        case xenos::kCfJump:
            context.line("pc = ({}) ? {}u : 0x{:X}u;", branchCondition(context, cf),
                         xenos::cfJumpAddress(cf), next);
            break;
        default:
            context.line("pc = 0x{:X}u;", next);
            break;
    }
}

}  // namespace

bool canStructureControlFlow(const TranslationContext& context) {
    const auto& flow = context.controlFlow;
    const size_t n = flow.size();
    std::vector<StructureEntry> stack;
    for (size_t i = 0; i < n; ++i) {
        popJumpBlocksEndingAt(stack, i, nullptr);
        for (const StructureEntry& entry : stack)
            if (entry.kind == StructureEntry::JumpBlock && entry.index == i)
                return false;

        const ControlFlowInstruction cf = flow[i];
        switch (xenos::cfOpcode(cf)) {
            case xenos::kCfLoopStart: {
                const size_t j = xenos::cfJumpAddress(cf);
                if (!(i + 1 < j && j <= n))
                    return false;
                const ControlFlowInstruction end = flow[j - 1];
                if (xenos::cfOpcode(end) != xenos::kCfLoopEnd ||
                    xenos::cfJumpAddress(end) != i + 1 ||
                    xenos::cfLoopConstant(end) != xenos::cfLoopConstant(cf))
                    return false;
                if (!stack.empty() && !(j - 1 < stack.back().index))
                    return false;
                stack.push_back({StructureEntry::Loop, j - 1});
                break;
            }
            case xenos::kCfLoopEnd:
                if (stack.empty() || stack.back().kind != StructureEntry::Loop ||
                    stack.back().index != i)
                    return false;
                stack.pop_back();
                break;
            case xenos::kCfJump: {
                const size_t target = xenos::cfJumpAddress(cf);
                if (xenos::cfUnconditional(cf) || !(i < target && target <= n))
                    return false;
                if (!stack.empty() && target > stack.back().index)
                    return false;
                stack.push_back({StructureEntry::JumpBlock, target});
                break;
            }
            case xenos::kCfCall:
            case xenos::kCfReturn:
                return false;
            default:
                break;
        }
    }
    for (const StructureEntry& entry : stack)
        if (entry.kind != StructureEntry::JumpBlock || entry.index != n)
            return false;
    return true;
}

void emitExec(TranslationContext& context, size_t index) {
    const ControlFlowInstruction cf = context.controlFlow[index];
    const uint32_t opcode = xenos::cfOpcode(cf);
    std::string condition;
    switch (opcode) {
        case xenos::kCfCondExec:
        case xenos::kCfCondExecEnd:
        case xenos::kCfCondExecPredClean:
        case xenos::kCfCondExecPredCleanEnd:
            condition =
                boolConstantTest(context, xenos::cfBoolConstant(cf), xenos::cfCondition(cf));
            break;
        case xenos::kCfCondExecPred:
        case xenos::kCfCondExecPredEnd:
            condition = predicateCondition(xenos::cfCondition(cf));
            break;
        default:
            break;
    }
    if (!condition.empty()) {
        context.line("if ({})", condition);
        context.openBlock();
    }
    emitExecClauseBody(context, xenos::cfAddress(cf), xenos::cfCount(cf), xenos::cfSequence(cf));
    if (xenos::cfEndsShader(opcode)) {
        context.append(context.epilogue);
        context.line("return;");
    }
    if (!condition.empty())
        context.closeBlock();
}

void emitStructuredControlFlow(TranslationContext& context) {
    const auto& flow = context.controlFlow;
    std::vector<StructureEntry> stack;
    uint32_t depth = 0;
    bool stoppedEarly = false;
    for (size_t i = 0; i < flow.size() && !stoppedEarly; ++i) {
        popJumpBlocksEndingAt(stack, i, &context);
        const ControlFlowInstruction cf = flow[i];
        const uint32_t opcode = xenos::cfOpcode(cf);
        if (xenos::cfIsExec(opcode)) {
            emitExec(context, i);
            // An unconditional end at top level: nothing after it can run.
            stoppedEarly = stack.empty() && opcode == xenos::kCfExecEnd;
            continue;
        }
        switch (opcode) {
            case xenos::kCfLoopStart:
                emitStructuredLoopStart(context, cf, depth);
                stack.push_back({StructureEntry::Loop, size_t{xenos::cfJumpAddress(cf)} - 1});
                ++depth;
                break;
            case xenos::kCfLoopEnd:
                // Only reached for properly nested loops (canStructureControlFlow).
                if (depth == 0 || stack.empty() || stack.back().kind != StructureEntry::Loop)
                    break;
                --depth;
                emitStructuredLoopEnd(context, cf, depth);
                stack.pop_back();
                break;
            case xenos::kCfJump:
                emitStructuredJump(context, cf);
                stack.push_back({StructureEntry::JumpBlock, xenos::cfJumpAddress(cf)});
                break;
            default:
                break;
        }
    }
    while (!stack.empty()) {
        stack.pop_back();
        context.closeBlock();
    }
    // The shader falls off its end.
    if (!stoppedEarly)
        context.append(context.epilogue);
}

void emitDispatchLoop(TranslationContext& context) {
    context.append("\tuint pc = 0;\n");
    context.append(
        "\tuint zuLoopIt[4] = { 0, 0, 0, 0 };\n\tuint zuLoopConst[4] = { 0, 0, 0, 0 };\n"
        "\tint zuLoopBase[4] = { 0, 0, 0, 0 };\n\tuint zuLoopDepth = 0;\n");
    context.append("\tuint zuCallStack[4] = { 0, 0, 0, 0 };\n\tuint zuCallDepth = 0;\n");
    context.append("\t[loop] while (pc != 0xFFFFFFFFu)\n\t{\n\t\tswitch (pc)\n\t\t{\n");
    for (size_t i = 0; i < context.controlFlow.size(); ++i) {
        context.raw("\t\tcase {}:\n", i);
        context.append("\t\t{\n");
        context.indent = 3;
        emitDispatchCase(context, i);
        context.append("\t\t\tbreak;\n\t\t}\n");
    }
    context.append("\t\tdefault:\n\t\t\tpc = 0xFFFFFFFFu;\n\t\t\tbreak;\n\t\t}\n\t}\n");
    context.indent = 1;
    context.append(context.epilogue);
}

}  // namespace zushaders
