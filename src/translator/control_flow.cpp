// Control flow: the structured form of a control-flow plan (ifs, if/else, loops and guarded
// clauses), or a pc dispatch loop over every control-flow instruction.
#include <vector>

#include "translator/control_flow_plan.h"
#include "translator/stages.h"

namespace zushaders {

namespace {

using xenos::ControlFlowInstruction;

constexpr uint32_t kNoNext = 0xFFFFFFFFu;

uint32_t nextIndex(const Emitter& context, size_t index) {
    return index + 1 < context.analysis.controlFlow.size() ? static_cast<uint32_t>(index + 1)
                                                           : kNoNext;
}

std::string predicateCondition(bool sense) {
    return sense ? "p0" : "!p0";
}

// Condition of a call or jump in the dispatch loop: taken when this is true.
std::string branchCondition(const Emitter& context, ControlFlowInstruction cf) {
    if (xenos::cfUnconditional(cf))
        return "true";
    if (xenos::cfPredicated(cf))
        return predicateCondition(xenos::cfCondition(cf));
    return boolConstantTest(context, xenos::cfBoolConstant(cf), xenos::cfCondition(cf));
}

// The aL update of the dispatch loop: from the innermost loop's base, iteration and step.
constexpr std::string_view kDispatchLoopUpdate =
    "zuRawAL = select(zuLoopDepth == 0, 0, zuLoopBase[(zuLoopDepth - 1) & 3] + "
    "int(zuLoopIt[(zuLoopDepth - 1) & 3]) * (int(zuLoopConst[(zuLoopDepth - 1) & 3] << 8) >> "
    "24)); aL = clamp(zuRawAL, -256, 256);";

void emitStructuredLoopStart(const Emitter& context, ControlFlowInstruction cf, uint32_t depth) {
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

// A loop that a jump leaves keeps the address register of the iteration it left, as the
// console's loop stack keeps that loop's entry.
void emitStructuredLoopEnd(const Emitter& context, const ControlFlowNode& loop, uint32_t depth) {
    const ControlFlowInstruction cf = context.analysis.controlFlow[loop.end];
    if (xenos::cfPredicatedBreak(cf))
        context.line("if ({}p0) break;", xenos::cfCondition(cf) ? "" : "!");
    context.closeBlock();
    if (loop.leftByJump) {
        context.line("if (zuSkipTo <= {}u)", loop.end);
        context.openBlock();
    }
    context.line("aL = zuSavedAL{0};", depth);
    context.line("zuRawAL = zuSavedRawAL{0};", depth);
    if (loop.leftByJump)
        context.closeBlock();
    context.closeBlock();
    // The jump leaves the loop around this one as well.
    if (loop.breakAfter)
        context.line("if (zuSkipTo > {}u) break;", loop.end);
}

// The condition under which a jump falls through.
std::string notTakenCondition(const Emitter& context, ControlFlowInstruction cf) {
    if (xenos::cfPredicated(cf))
        return predicateCondition(!xenos::cfCondition(cf));
    return boolConstantTest(context, xenos::cfBoolConstant(cf), !xenos::cfCondition(cf));
}

// Sends the invocation on to the jump's target: the clauses before it test zuSkipTo.
void emitGuardJump(const Emitter& context, const ControlFlowNode& jump) {
    const ControlFlowInstruction cf = context.analysis.controlFlow[jump.index];
    if (xenos::cfUnconditional(cf)) {
        context.line("zuSkipTo = {}u;", jump.end);
        if (jump.leavesLoops)
            context.line("break;");
    } else if (jump.leavesLoops) {
        context.line("if ({}) {{ zuSkipTo = {}u; break; }}", branchCondition(context, cf),
                     jump.end);
    } else {
        context.line("if ({}) zuSkipTo = {}u;", branchCondition(context, cf), jump.end);
    }
}

// Nothing after an unconditional end at top level outside a guard can run, so nothing after it
// is written.
bool endsTheWalk(const ShaderAnalysis& analysis, const ControlFlowNode& node, bool topLevel,
                 bool guarded) {
    return topLevel && !guarded && node.kind == ControlFlowNode::Kind::Exec &&
           xenos::cfOpcode(analysis.controlFlow[node.index]) == xenos::kCfExecEnd;
}

// The exec clauses of a plan's sequence, in the order the structured form writes them.
void collectExecs(const ShaderAnalysis& analysis, const std::vector<ControlFlowNode>& nodes,
                  bool topLevel, std::vector<size_t>& execs) {
    bool guarded = false;
    for (const ControlFlowNode& node : nodes) {
        guarded = guarded || node.guardStart;
        if (node.kind == ControlFlowNode::Kind::Exec)
            execs.push_back(node.index);
        collectExecs(analysis, node.body, false, execs);
        collectExecs(analysis, node.elseBody, false, execs);
        const bool stops = endsTheWalk(analysis, node, topLevel, guarded);
        if (node.guardEnd)
            guarded = false;
        if (stops)
            return;
    }
}

// Writes the tree of a control-flow plan.
class StructuredWriter {
public:
    explicit StructuredWriter(const Emitter& context) : context_(context) {}

    // True when an unconditional end at top level stopped the walk.
    bool writeSequence(const std::vector<ControlFlowNode>& nodes, bool topLevel) {
        bool guarded = false;
        for (const ControlFlowNode& node : nodes) {
            if (node.guardStart) {
                context_.line("if (zuSkipTo <= {}u)", node.index);
                context_.openBlock();
                guarded = true;
            }
            writeNode(node);
            const bool stops = endsTheWalk(context_.analysis, node, topLevel, guarded);
            if (node.guardEnd) {
                context_.closeBlock();
                guarded = false;
            }
            if (stops)
                return true;
        }
        return false;
    }

private:
    void writeNode(const ControlFlowNode& node) {
        const ControlFlowInstruction cf = context_.analysis.controlFlow[node.index];
        switch (node.kind) {
            case ControlFlowNode::Kind::Exec:
                emitExec(context_, node.index);
                break;
            case ControlFlowNode::Kind::Skip:
                // The block holds the instructions that run when the jump is not taken.
                context_.line("if ({})", notTakenCondition(context_, cf));
                writeBlock(node.body);
                break;
            case ControlFlowNode::Kind::IfElse:
                context_.line("if ({})", notTakenCondition(context_, cf));
                writeBlock(node.body);
                context_.line("else");
                writeBlock(node.elseBody);
                break;
            case ControlFlowNode::Kind::Loop:
                emitStructuredLoopStart(context_, cf, depth_);
                // Each iteration starts with every clause of the body free to run.
                if (node.clearsGuard)
                    context_.line("zuSkipTo = 0;");
                ++depth_;
                writeSequence(node.body, false);
                --depth_;
                emitStructuredLoopEnd(context_, node, depth_);
                break;
            case ControlFlowNode::Kind::GuardJump:
                emitGuardJump(context_, node);
                break;
        }
    }

    void writeBlock(const std::vector<ControlFlowNode>& nodes) {
        context_.openBlock();
        writeSequence(nodes, false);
        context_.closeBlock();
    }

    const Emitter& context_;
    uint32_t depth_ = 0;
};

void emitDispatchLoopStart(const Emitter& context, ControlFlowInstruction cf, uint32_t next) {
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

void emitDispatchLoopEnd(const Emitter& context, ControlFlowInstruction cf, uint32_t next) {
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

// The body of one case of the dispatch loop; false when it ends in a return, so nothing may
// follow it.
bool emitDispatchCase(const Emitter& context, size_t index) {
    const ControlFlowInstruction cf = context.analysis.controlFlow[index];
    const uint32_t opcode = xenos::cfOpcode(cf);
    const uint32_t next = nextIndex(context, index);
    if (xenos::cfIsExec(opcode)) {
        emitExec(context, index);
        if (opcode == xenos::kCfExecEnd)
            return false;
        context.line("pc = 0x{:X}u;", next);
        return true;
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
    return true;
}

}  // namespace

std::vector<size_t> execsInWrittenOrder(const ShaderAnalysis& analysis) {
    std::vector<size_t> execs;
    if (analysis.generalControlFlow) {
        for (size_t i = 0; i < analysis.controlFlow.size(); ++i) {
            if (xenos::cfIsExec(xenos::cfOpcode(analysis.controlFlow[i])))
                execs.push_back(i);
        }
    } else {
        collectExecs(analysis, analysis.plan.nodes, true, execs);
    }
    return execs;
}

void emitExec(const Emitter& context, size_t index) {
    const ControlFlowInstruction cf = context.analysis.controlFlow[index];
    const uint32_t opcode = xenos::cfOpcode(cf);
    std::string condition;
    switch (xenos::controlFlowOpcodeInfo(opcode).condition) {
        case xenos::ExecCondition::BoolConstant:
            condition =
                boolConstantTest(context, xenos::cfBoolConstant(cf), xenos::cfCondition(cf));
            break;
        case xenos::ExecCondition::Predicate:
            condition = predicateCondition(xenos::cfCondition(cf));
            break;
        case xenos::ExecCondition::None:
            break;
    }
    if (!condition.empty()) {
        context.line("if ({})", condition);
        context.openBlock();
    }
    emitExecClauseBody(context, xenos::cfAddress(cf), xenos::cfCount(cf), xenos::cfSequence(cf));
    if (xenos::cfEndsShader(opcode)) {
        context.out.append(context.epilogue);
        context.line("return;");
    }
    if (!condition.empty())
        context.closeBlock();
}

void emitStructuredControlFlow(const Emitter& context) {
    const ControlFlowPlan& plan = context.analysis.plan;
    if (plan.shape == ControlFlowShape::Guarded)
        context.line("uint zuSkipTo = 0;");
    StructuredWriter writer(context);
    // An unconditional end at top level leaves nothing to fall off the end.
    if (!writer.writeSequence(plan.nodes, true))
        context.out.append(context.epilogue);
}

void emitDispatchLoop(const Emitter& context) {
    HlslWriter& out = context.out;
    out.line("uint pc = 0;");
    out.line("uint zuLoopIt[4] = {{ 0, 0, 0, 0 }};");
    out.line("uint zuLoopConst[4] = {{ 0, 0, 0, 0 }};");
    out.line("int zuLoopBase[4] = {{ 0, 0, 0, 0 }};");
    out.line("uint zuLoopDepth = 0;");
    out.line("uint zuCallStack[4] = {{ 0, 0, 0, 0 }};");
    out.line("uint zuCallDepth = 0;");
    out.line("[loop] while (pc != 0xFFFFFFFFu)");
    {
        const HlslWriter::Block loop = out.block();
        out.line("switch (pc)");
        // Case labels and their blocks sit at the switch's own depth.
        out.line("{{");
        for (size_t i = 0; i < context.analysis.controlFlow.size(); ++i) {
            out.line("case {}:", i);
            const HlslWriter::Block body = out.block();
            if (emitDispatchCase(context, i))
                out.line("break;");
        }
        out.line("default:");
        {
            const HlslWriter::Indent labelled = out.indented();
            out.line("pc = 0xFFFFFFFFu;");
            out.line("break;");
        }
        out.line("}}");
    }
    out.append(context.epilogue);
}

}  // namespace zushaders
