// The control-flow plan against the dispatch loop: a small model of which exec clauses run, in
// which order and with which aL, walked once through the control-flow program as the dispatch
// loop runs it and once through the plan as the structured text runs it, for every combination
// of the bool constants (up to 64), a few predicate histories and loop constants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fstream>
#include <iterator>

#include "control_flow_words.h"
#include "fxasm.h"
#include "golden.h"
#include "shader_pipeline.h"
#include "translator/control_flow_plan.h"
#include "translator/stages.h"
#include "zushaders/container.h"

namespace zushaders {
namespace {

using namespace cftest;
using Node = ControlFlowNode;

// ---- The model ----

struct Inputs {
    std::map<uint32_t, bool> bools;
    uint32_t predicateHistory = 0;  // p0 after the k-th clause is bit k % 32
    uint32_t loopVariant = 0;
};

uint32_t loopConstantValue(const Inputs& in, uint32_t index) {
    // count | start << 8 | step << 16
    static constexpr uint32_t kValues[] = {0x00010002u, 0x00FF0503u, 0x00000000u, 0x00020101u};
    return kValues[(index + in.loopVariant) % 4];
}

struct Event {
    uint32_t clause;
    int32_t aL;
    bool operator==(const Event&) const = default;
};

// The clauses that run and the state they see; p0 moves on after every clause as if the
// clause had set it.
struct Machine {
    const std::vector<ControlFlowInstruction>& flow;
    const Inputs& in;
    std::vector<Event> trace{};
    bool p0 = false;
    int32_t rawAL = 0;
    int32_t aL = 0;

    bool boolConstant(ControlFlowInstruction cf, bool sense) const {
        auto it = in.bools.find(xenos::cfBoolConstant(cf));
        return (it != in.bools.end() && it->second) == sense;
    }
    bool execCondition(ControlFlowInstruction cf) const {
        switch (xenos::cfOpcode(cf)) {
            case xenos::kCfCondExecPred:
            case xenos::kCfCondExecPredEnd:
                return p0 == xenos::cfCondition(cf);
            case xenos::kCfExec:
            case xenos::kCfExecEnd:
                return true;
            default:
                return boolConstant(cf, xenos::cfCondition(cf));
        }
    }
    bool jumpTaken(ControlFlowInstruction cf) const {
        if (xenos::cfUnconditional(cf))
            return true;
        if (xenos::cfPredicated(cf))
            return p0 == xenos::cfCondition(cf);
        return boolConstant(cf, xenos::cfCondition(cf));
    }
    // Runs the clause when its condition holds; true when it ended the shader.
    bool runExec(uint32_t index) {
        const ControlFlowInstruction cf = flow[index];
        if (!execCondition(cf))
            return false;
        trace.push_back({index, aL});
        p0 = ((in.predicateHistory >> (trace.size() % 32)) & 1u) != 0;
        return xenos::cfEndsShader(xenos::cfOpcode(cf));
    }
    void setAL(int32_t raw) {
        rawAL = raw;
        aL = std::clamp(raw, -256, 256);
    }
};

int32_t loopStep(uint32_t value) {
    return static_cast<int32_t>(value << 8) >> 24;
}

// The control-flow program run the way the dispatch loop runs it.
std::vector<Event> runDispatch(const std::vector<ControlFlowInstruction>& flow, const Inputs& in) {
    Machine m{flow, in};
    uint32_t loopIt[4] = {}, loopConst[4] = {}, depth = 0;
    int32_t loopBase[4] = {};
    auto update = [&] {
        const uint32_t top = (depth - 1) & 3;
        m.setAL(depth == 0
                    ? 0
                    : loopBase[top] + static_cast<int32_t>(loopIt[top]) * loopStep(loopConst[top]));
    };
    const uint32_t n = static_cast<uint32_t>(flow.size());
    uint32_t pc = 0;
    for (int steps = 0; pc < n && steps < 100000; ++steps) {
        const ControlFlowInstruction cf = flow[pc];
        const uint32_t op = xenos::cfOpcode(cf);
        uint32_t next = pc + 1;
        if (xenos::cfIsExec(op)) {
            if (m.runExec(pc))
                break;
        } else if (op == xenos::kCfLoopStart) {
            loopConst[depth & 3] = loopConstantValue(in, xenos::cfLoopConstant(cf));
            loopBase[depth & 3] = xenos::cfKeepAL(cf)
                                      ? m.rawAL
                                      : static_cast<int32_t>((loopConst[depth & 3] >> 8) & 0xFF);
            loopIt[depth & 3] = 0;
            ++depth;
            if (loopIt[(depth - 1) & 3] >= (loopConst[(depth - 1) & 3] & 0xFF)) {
                --depth;
                next = xenos::cfJumpAddress(cf);
            }
            update();
        } else if (op == xenos::kCfLoopEnd) {
            const uint32_t top = (depth - 1) & 3;
            ++loopIt[top];
            const bool goOn = loopIt[top] < (loopConst[top] & 0xFF) &&
                              !(xenos::cfPredicatedBreak(cf) && m.p0 == xenos::cfCondition(cf));
            if (goOn)
                next = xenos::cfJumpAddress(cf);
            else
                --depth;
            update();
        } else if (op == xenos::kCfJump && m.jumpTaken(cf)) {
            next = xenos::cfJumpAddress(cf);
        }
        pc = next;
    }
    return m.trace;
}

// The plan run the way its structured text runs.
class PlanRunner {
public:
    PlanRunner(const std::vector<ControlFlowInstruction>& flow, const Inputs& in) : m_{flow, in} {}

    std::vector<Event> run(const std::vector<Node>& nodes) {
        runSequence(nodes);
        return m_.trace;
    }

private:
    enum class Exit { Normal, Break, Return };

    Exit runSequence(const std::vector<Node>& nodes) {
        bool guardHolds = true;
        for (const Node& node : nodes) {
            if (node.guardStart)
                guardHolds = skipTo_ <= node.index;
            const Exit exit = guardHolds ? runNode(node) : Exit::Normal;
            if (node.guardEnd)
                guardHolds = true;
            if (exit != Exit::Normal)
                return exit;
        }
        return Exit::Normal;
    }

    Exit runNode(const Node& node) {
        const ControlFlowInstruction cf = m_.flow[node.index];
        switch (node.kind) {
            case Node::Kind::Exec:
                return m_.runExec(node.index) ? Exit::Return : Exit::Normal;
            case Node::Kind::Skip:
                return m_.jumpTaken(cf) ? Exit::Normal : runSequence(node.body);
            case Node::Kind::IfElse:
                return runSequence(m_.jumpTaken(cf) ? node.elseBody : node.body);
            case Node::Kind::GuardJump:
                if (!m_.jumpTaken(cf))
                    return Exit::Normal;
                skipTo_ = node.end;
                return node.leavesLoops ? Exit::Break : Exit::Normal;
            case Node::Kind::Loop:
                return runLoop(node, cf);
        }
        return Exit::Normal;
    }

    Exit runLoop(const Node& node, ControlFlowInstruction cf) {
        const int32_t savedAL = m_.aL, savedRawAL = m_.rawAL;
        const uint32_t value = loopConstantValue(m_.in, xenos::cfLoopConstant(cf));
        const int32_t base =
            xenos::cfKeepAL(cf) ? m_.rawAL : static_cast<int32_t>((value >> 8) & 0xFF);
        const ControlFlowInstruction end = m_.flow[node.end];
        for (uint32_t it = 0; it < (value & 0xFF); ++it) {
            m_.setAL(base + static_cast<int32_t>(it) * loopStep(value));
            if (node.clearsGuard)
                skipTo_ = 0;
            const Exit exit = runSequence(node.body);
            if (exit == Exit::Return)
                return exit;
            if (exit == Exit::Break)
                break;
            if (xenos::cfPredicatedBreak(end) && m_.p0 == xenos::cfCondition(end))
                break;
        }
        if (!node.leftByJump || skipTo_ <= node.end) {
            m_.aL = savedAL;
            m_.rawAL = savedRawAL;
        }
        return node.breakAfter && skipTo_ > node.end ? Exit::Break : Exit::Normal;
    }

    Machine m_;
    uint32_t skipTo_ = 0;
};

std::set<uint32_t> boolConstantsOf(const std::vector<ControlFlowInstruction>& flow) {
    std::set<uint32_t> used;
    for (ControlFlowInstruction cf : flow)
        used.insert(xenos::cfBoolConstant(cf));
    return used;
}

// Every bool combination (a spread sample of 64 when there are more), three predicate
// histories and two sets of loop constants.
void expectSameClauses(const std::vector<ControlFlowInstruction>& flow, const std::string& what) {
    const ControlFlowPlan plan = planControlFlow(flow);
    ASSERT_NE(plan.shape, ControlFlowShape::Dispatch) << what;
    const std::set<uint32_t> used = boolConstantsOf(flow);
    const std::vector<uint32_t> bools(used.begin(), used.end());
    const uint64_t combinations = bools.size() >= 6 ? 64 : uint64_t{1} << bools.size();
    const uint64_t stride = bools.size() >= 6 ? 0x9E3779B97F4A7C15ull : 1;
    for (uint64_t c = 0; c < combinations; ++c) {
        Inputs in;
        const uint64_t pattern = c * stride;
        for (size_t b = 0; b < bools.size(); ++b)
            in.bools[bools[b]] = ((pattern >> (b % 64)) & 1u) != 0;
        for (uint32_t history : {0u, 0xFFFFFFFFu, 0x6C3A95D2u}) {
            for (uint32_t variant : {0u, 1u}) {
                in.predicateHistory = history;
                in.loopVariant = variant;
                const std::vector<Event> expected = runDispatch(flow, in);
                const std::vector<Event> structured = PlanRunner(flow, in).run(plan.nodes);
                if (structured != expected) {
                    ADD_FAILURE() << what << ": bools " << c << ", history " << history
                                  << ", loops " << variant << ": " << structured.size()
                                  << " clauses run instead of " << expected.size();
                    return;
                }
            }
        }
    }
}

// ---- Shapes ----

struct ShapeCase {
    const char* what;
    std::vector<ControlFlowInstruction> flow;
    ControlFlowShape shape;
};

TEST(ControlFlowPlan, ShapeOfEachKindOfFlow) {
    using S = ControlFlowShape;
    const ShapeCase cases[] = {
        {"straight execs", {kExec, kExecEnd}, S::Nested},
        {"matched loop", {loopStart(3, 1), kExec, loopEnd(1, 1), kExecEnd}, S::Nested},
        {"loop ending on another constant",
         {loopStart(3, 1), kExec, loopEnd(1, 2), kExecEnd},
         S::Dispatch},
        {"loop end jumping elsewhere",
         {loopStart(3, 1), kExec, loopEnd(0, 1), kExecEnd},
         S::Dispatch},
        {"loop start without room for a body", {loopStart(1, 1), loopEnd(1, 1)}, S::Dispatch},
        {"loop start past the end", {loopStart(5, 1), kExec, loopEnd(1, 1)}, S::Dispatch},
        {"loop end without a start", {kExec, loopEnd(1, 1)}, S::Dispatch},
        {"crossed loops",
         {loopStart(3, 0), loopStart(4, 1), loopEnd(1, 0), loopEnd(2, 1)},
         S::Dispatch},
        {"call", {branch(9, 1, Branch::Unconditional), kExecEnd}, S::Dispatch},
        {"return", {kExec, kReturn}, S::Dispatch},
        {"jump past the end", {jump(3), kExec}, S::Dispatch},
        {"jump to itself", {kExec, jump(1), kExecEnd}, S::Dispatch},
        {"backward jump", {kExec, jump(0), kExecEnd}, S::Dispatch},
        {"jump into a loop",
         {jump(2), loopStart(4, 0), kExec, loopEnd(2, 0), kExecEnd},
         S::Dispatch},
        {"jump out of an inner loop into the outer body",
         {loopStart(6, 0), loopStart(4, 1), jump(5), loopEnd(2, 1), kExec, loopEnd(1, 0)},
         S::Dispatch},
        {"forward jump", {jump(2), kExec, kExecEnd}, S::Nested},
        {"jump to the end", {jump(2), kExec}, S::Nested},
        {"nested jumps", {jump(4), jump(3), kExec, kExec, kExecEnd}, S::Nested},
        {"two jumps to one target", {jump(3), jump(3), kExec, kExecEnd}, S::Nested},
        {"jump to the loop end inside the loop",
         {loopStart(4, 0), jump(3), kExec, loopEnd(1, 0), kExecEnd},
         S::Nested},
        {"loop around a jump to the end",
         {jump(5), loopStart(4, 0), kExec, loopEnd(2, 0), kExec},
         S::Nested},
        {"if/else", {jump(3), kExec, jump(4, Branch::Unconditional), kExec, kExecEnd}, S::IfElse},
        {"unconditional jump over dead code",
         {jump(2, Branch::Unconditional), kExec, kExecEnd},
         S::IfElse},
        {"overlapping jumps", {jump(3), jump(4), kExec, kExec, kExecEnd}, S::Guarded},
        {"jump out of a loop",
         {loopStart(4, 0), jump(5), kExec, loopEnd(1, 0), kExec, kExecEnd},
         S::Guarded},
        {"jump out of nested loops to the end",
         {loopStart(6, 0), loopStart(4, 1), jump(7), loopEnd(2, 1), kExec, loopEnd(1, 0), kExec},
         S::Guarded},
    };
    for (const ShapeCase& c : cases)
        EXPECT_EQ(planControlFlow(c.flow).shape, c.shape) << c.what;
}

// The tree is built and written recursively: a nest as deep as a control-flow program can hold
// goes to the dispatch loop instead of overflowing the stack.
TEST(ControlFlowPlan, DeepNestsUseTheDispatchLoop) {
    constexpr uint32_t kDepth = 4000;
    std::vector<ControlFlowInstruction> flow;
    for (uint32_t i = 0; i < kDepth; ++i)
        flow.push_back(jump(2 * kDepth - i));
    flow.insert(flow.end(), kDepth, kExec);
    EXPECT_EQ(planControlFlow(flow).shape, ControlFlowShape::Dispatch);
    flow.resize(16);
    flow.insert(flow.end(), 2 * kDepth - 16, kExec);
    EXPECT_NE(planControlFlow(flow).shape, ControlFlowShape::Dispatch);
}

// The shapes the goldens show, and the corners of guards: every one runs its clauses as the
// dispatch loop does.
TEST(ControlFlowPlan, RunsTheClausesOfTheDispatchLoop) {
    const Branch P = Branch::Predicate, U = Branch::Unconditional, B = Branch::Bool;
    const struct {
        const char* what;
        std::vector<ControlFlowInstruction> flow;
    } cases[] = {
        {"if/else", {jump(3, B, true, 1), exec(3, 2, true), jump(5, U), kExec, kExec, kExecEnd}},
        {"if/else with nested skips",
         {jump(5, B, false, 1), jump(3, P), kExec, kExec, jump(8, U), jump(7, B, true, 2), kExec,
          kExec, kExecEnd}},
        {"overlapping pair", {jump(2, B, true, 1), jump(3, B, false, 2), kExec, kExecEnd}},
        {"jump into the middle of a nest",
         {jump(4, B, true, 1), kExec, jump(6, B, true, 2), jump(5, P), kExec, kExec, kExec,
          kExecEnd}},
        {"jump out of a loop body",
         {exec(3, 1, true), loopStart(5, 0, true), jump(6, P), kExec, loopEnd(2, 0), kExec, kExec,
          kExecEnd}},
        {"jump out of nested loops",
         {loopStart(8, 0), kExec, loopStart(6, 1), kExec, jump(9, P, false), loopEnd(3, 1), kExec,
          loopEnd(1, 0, true, true), kExec, kExecEnd}},
        {"unconditional jump out of a loop",
         {loopStart(4, 2), kExec, jump(5, U), loopEnd(1, 2), kExec, kExecEnd}},
        {"guards inside a loop body",
         {loopStart(6, 3), jump(3, P), jump(4, B, true, 1), kExec, kExec, loopEnd(1, 3), kExecEnd}},
        {"loop inside a guarded range",
         {jump(5, B, true, 1), jump(6, B, true, 2), loopStart(5, 0), kExec, loopEnd(3, 0), kExec,
          kExecEnd}},
        {"conditional ends under guards",
         {jump(3, P), jump(4, B, true, 1), exec(4, 2, true), exec(6, 0, false), kExec, kExecEnd}},
        {"unconditional end under a guard",
         {jump(2, P), jump(3, B, true, 1), kExecEnd, kExec, kExecEnd}},
        {"dead code behind an unconditional jump", {kExec, jump(3, U), kExec, kExec}},
        {"jump to the end from a loop", {loopStart(3, 1), jump(5, P), loopEnd(1, 1), kExec, kNop}},
    };
    for (const auto& c : cases)
        expectSameClauses(c.flow, c.what);
}

// Random programs of nested loops, clauses and forward jumps.
class RandomProgram {
public:
    explicit RandomProgram(uint32_t seed) : rng_(seed) {}

    std::vector<ControlFlowInstruction> make(bool loops) {
        flow_.clear();
        sequence(loops ? 2 : 0);
        addJumps();
        return flow_;
    }

private:
    uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

    void sequence(int loopDepth) {
        const uint32_t items = 1 + below(5);
        for (uint32_t k = 0; k < items; ++k) {
            const uint32_t pick = below(10);
            if (pick < 2 && loopDepth > 0) {
                const size_t start = flow_.size();
                const uint32_t constant = below(4);
                flow_.push_back(kNop);
                sequence(loopDepth - 1);
                flow_.push_back(loopEnd(static_cast<uint32_t>(start + 1), constant, below(3) == 0,
                                        below(2) == 0));
                flow_[start] =
                    loopStart(static_cast<uint32_t>(flow_.size()), constant, below(4) == 0);
            } else if (pick < 7) {
                static constexpr uint32_t kOpcodes[] = {1, 1, 3, 3, 5, 13, 4, 6, 14, 2};
                flow_.push_back(exec(kOpcodes[below(10)], below(3), below(2) == 0));
            } else {
                flow_.push_back(kNop);  // a place for a jump
            }
        }
    }

    void addJumps() {
        const uint32_t n = static_cast<uint32_t>(flow_.size());
        for (uint32_t i = 0; i + 1 < n; ++i) {
            if (xenos::cfOpcode(flow_[i]) != 0)
                continue;
            // Mostly short jumps, so that many stay inside their loop.
            const uint32_t reach = below(3) == 0 ? n - i : std::min(n - i, 4u);
            const uint32_t target = i + 1 + below(reach);
            const uint32_t kind = below(4);
            flow_[i] = kind == 0   ? jump(target, Branch::Unconditional)
                       : kind == 1 ? jump(target, Branch::Predicate, below(2) == 0)
                                   : jump(target, Branch::Bool, below(2) == 0, below(3));
        }
    }

    std::mt19937 rng_;
    std::vector<ControlFlowInstruction> flow_;
};

TEST(ControlFlowPlan, RandomForwardFlowIsStructuredAndRunsTheSameClauses) {
    int guarded = 0, withLoops = 0;
    for (uint32_t seed = 0; seed < 30000; ++seed) {
        RandomProgram generator(seed);
        const bool loops = seed % 2 == 1;
        const std::vector<ControlFlowInstruction> flow = generator.make(loops);
        const ControlFlowPlan plan = planControlFlow(flow);
        // Without loops every forward jump has a structured form.
        if (!loops) {
            ASSERT_NE(plan.shape, ControlFlowShape::Dispatch) << "seed " << seed;
        }
        if (plan.shape == ControlFlowShape::Dispatch)
            continue;
        guarded += plan.shape == ControlFlowShape::Guarded;
        withLoops += loops;
        expectSameClauses(flow, "seed " + std::to_string(seed));
        if (HasFailure())
            return;
    }
    // The programs reach the shapes they are for.
    EXPECT_GT(guarded, 150);
    EXPECT_GT(withLoops, 300);
}

// The control-flow program of a container, as the translator decodes it.
std::vector<ControlFlowInstruction> decodedFlow(const ShaderContainer& container) {
    ShaderProgram program;
    program.microcode = container.microcode;
    AnalysisResult decoded;
    EXPECT_TRUE(decodeControlFlow(program, decoded));
    return decoded.analysis.controlFlow;
}

void expectContainerRunsTheSameClauses(const std::vector<uint8_t>& bytes, const std::string& what) {
    const ContainerParseResult parsed = parseShaderContainer(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed.ok) << what << ": " << parsed.error;
    expectSameClauses(decodedFlow(parsed.container), what);
}

TEST(ControlFlowPlan, RealShadersAreStructuredAndRunTheSameClauses) {
    const std::string folder = zutest::realShaderDir();
    const std::vector<std::string> files = zutest::listFilesWithExtension(folder, ".fxo");
    if (files.empty())
        GTEST_SKIP() << "no real shaders at " << folder;
    for (const std::string& file : files) {
        std::ifstream in(folder + "/" + file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        expectContainerRunsTheSameClauses(bytes, file);
    }
}

// The fixtures whose flow has a structured form.
TEST(ControlFlowPlan, StructuredFixturesRunTheSameClauses) {
    for (const zutest::GoldenFixture& fixture :
         zutest::listGoldenFixtures(zutest::translatorFixtureDir())) {
        std::string source;
        ASSERT_TRUE(zutest::readTextFile(fixture.sourcePath, source)) << fixture.name;
        const fxasm::AssembleResult assembled = fxasm::assemble(source);
        ASSERT_TRUE(assembled.ok) << fixture.name << ": " << assembled.error;
        const ContainerParseResult parsed =
            parseShaderContainer(assembled.bytes.data(), assembled.bytes.size());
        if (!parsed.ok || parsed.container.microcode.empty())
            continue;
        const std::vector<ControlFlowInstruction> flow = decodedFlow(parsed.container);
        if (planControlFlow(flow).shape != ControlFlowShape::Dispatch)
            expectSameClauses(flow, fixture.name);
    }
}

}  // namespace
}  // namespace zushaders
