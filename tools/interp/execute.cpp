// Running a Program: the control-flow program over a group of lanes that share one program
// counter, loop stack and call stack, with the exec clauses run instruction by instruction on
// every lane of the group, then the fixed-function end of the shader.
//
// The loop and call stacks behave as the console's: four entries each, indexed modulo four, so
// a fifth nesting level reuses the first. Where lanes of a pixel quad disagree about a branch
// decided by the predicate, the group splits and each part runs on alone; implicit derivatives
// in a part smaller than the quad are undefined.
#include "lane.h"
#include "precision.h"
#include "xenos_math.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>

namespace zushaders::interp {

namespace {

constexpr uint32_t kEnd = 0xFFFFFFFFu;

struct Group {
    uint32_t mask = 0;
    uint32_t pc = 0;
    uint32_t loopIt[4] = {};
    uint32_t loopConst[4] = {};
    int32_t loopBase[4] = {};
    uint32_t loopDepth = 0;
    uint32_t callStack[4] = {};
    uint32_t callDepth = 0;
    int32_t rawAL = 0;
    int32_t aL = 0;
    // Control-flow forms this group went through (jumps and calls on a condition, predicated
    // loop breaks), for coverage.
    Features flow;

    // aL from the innermost open loop, or 0 outside every loop.
    void updateAL() {
        if (loopDepth == 0) {
            rawAL = 0;
        } else {
            uint32_t top = (loopDepth - 1) & 3u;
            int32_t step = static_cast<int32_t>(loopConst[top] << 8) >> 24;
            rawAL = static_cast<int32_t>(static_cast<uint32_t>(loopBase[top]) +
                                         loopIt[top] * static_cast<uint32_t>(step));
        }
        aL = rawAL < -256 ? -256 : (rawAL > 256 ? 256 : rawAL);
    }
};

class Runner {
public:
    Runner(const Program& program, const execution::DrawInputs& draw, uint32_t laneCount)
        : program_(program), draw_(draw), laneCount_(laneCount) {}

    std::array<Lane, 4> lanes;

    // Runs the whole program; false with `error` set when it cannot finish.
    bool run(std::string& error) {
        Group first;
        first.mask = (1u << laneCount_) - 1u;
        pending_[0] = first;
        pendingCount_ = 1;
        while (pendingCount_ > 0) {
            Group g = pending_[--pendingCount_];
            if (!runGroup(g, error))
                return false;
        }
        return true;
    }

private:
    bool boolConstant(uint32_t index) const {
        int8_t known = program_.boolLiteral[index & 255];
        if (known >= 0)
            return known != 0;
        return zushaders::boolConstant(draw_.draw, index);
    }

    uint32_t loopConstant(uint32_t index) const {
        return program_.hasLoopLiteral[index] ? program_.loopLiteral[index]
                                              : draw_.draw.loopConstants[index];
    }

    // The lanes of `mask` whose predicate equals `condition`; an undefined predicate taints the
    // lane's later results.
    uint32_t predicateLanes(uint32_t mask, bool condition) {
        uint32_t result = 0;
        for (uint32_t l = 0; l < laneCount_; ++l) {
            if (!((mask >> l) & 1u))
                continue;
            Lane& lane = lanes[l];
            if (lane.p0Undefined != 0)
                lane.taint |= lane.p0Undefined | kUndefinedFlow;
            if (lane.p0 == condition)
                result |= 1u << l;
        }
        return result;
    }

    // What decided the predicate of the group's lanes flows into everything they do next.
    void addPredicateFeatures(Group& g) const {
        for (uint32_t l = 0; l < laneCount_; ++l)
            if ((g.mask >> l) & 1u)
                g.flow |= lanes[l].p0F;
    }

    // Continues the lanes of `g` outside `taken` as a group of their own at `otherPc`.
    void split(Group& g, uint32_t taken, uint32_t otherPc) {
        uint32_t rest = g.mask & ~taken;
        if (rest == 0 || taken == 0)
            return;
        Group other = g;
        other.mask = rest;
        other.pc = otherPc;
        pending_[pendingCount_++] = other;
        g.mask = taken;
    }

    bool runGroup(Group& g, std::string& error) {
        const uint32_t n = static_cast<uint32_t>(program_.controlFlow.size());
        const uint64_t limit = program_.options.stepLimit;
        while (g.mask != 0 && g.pc != kEnd) {
            if (g.pc >= n)
                break;
            if (++steps_ > limit) {
                error = fmt::format("control flow did not end after {} steps", limit);
                return false;
            }
            const CfWord cf = program_.controlFlow[g.pc];
            const uint32_t next = g.pc + 1 < n ? g.pc + 1 : kEnd;
            if (step(g, cf, next) == Flow::Ended)
                return true;
        }
        return true;
    }

    enum class Flow { Continues, Ended };

    // One control-flow instruction; sets the group's next pc.
    Flow step(Group& g, CfWord cf, uint32_t next) {
        switch (cf.opcode()) {
            case CfOpcode::Exec:
            case CfOpcode::ExecEnd:
            case CfOpcode::CondExec:
            case CfOpcode::CondExecEnd:
            case CfOpcode::CondExec2:
            case CfOpcode::CondExecEnd2:
                return exec(g, cf, next);
            case CfOpcode::PredExec:
            case CfOpcode::PredExecEnd:
                predicatedExec(g, cf, next);
                break;
            case CfOpcode::LoopStart:
                loopStart(g, cf, next);
                break;
            case CfOpcode::LoopEnd:
                loopEnd(g, cf, next);
                break;
            case CfOpcode::Call:
            case CfOpcode::Jump:
                callOrJump(g, cf, next);
                break;
            case CfOpcode::Return:
                returnFromCall(g, next);
                break;
            case CfOpcode::Nop:
            case CfOpcode::Alloc:
            case CfOpcode::Marker:
                g.pc = next;
                break;
        }
        return Flow::Continues;
    }

    // exec, and cexec on a bool constant: the whole group runs the clause or none of it.
    Flow exec(Group& g, CfWord cf, uint32_t next) {
        const bool conditional = cf.opcode() != CfOpcode::Exec && cf.opcode() != CfOpcode::ExecEnd;
        if (!conditional || boolConstant(cf.boolConstant()) == cf.condition()) {
            const Features form = conditional ? Features().set(feature::kBoolClause) : Features();
            runClause(g, g.mask, cf, form);
            if (cf.endsShader())
                return Flow::Ended;
        }
        g.pc = next;
        return Flow::Continues;
    }

    // The lanes whose predicate matches run the clause; an ending clause ends just them.
    void predicatedExec(Group& g, CfWord cf, uint32_t next) {
        uint32_t active = predicateLanes(g.mask, cf.condition());
        if (active != 0) {
            runClause(g, active, cf, Features().set(feature::kPredClause), true);
            if (cf.endsShader())
                g.mask &= ~active;
        }
        g.pc = next;
    }

    void loopStart(Group& g, CfWord cf, uint32_t next) {
        uint32_t slot = g.loopDepth & 3u;
        g.loopConst[slot] = loopConstant(cf.loopConstant());
        g.loopBase[slot] =
            cf.keepAL() ? g.rawAL : static_cast<int32_t>((g.loopConst[slot] >> 8) & 0xFFu);
        g.loopIt[slot] = 0;
        g.loopDepth++;
        uint32_t top = (g.loopDepth - 1) & 3u;
        if (g.loopIt[top] >= (g.loopConst[top] & 0xFFu)) {
            g.loopDepth--;
            g.updateAL();
            g.pc = cf.jumpAddress();
        } else {
            g.updateAL();
            g.pc = next;
        }
    }

    void loopEnd(Group& g, CfWord cf, uint32_t next) {
        uint32_t top = (g.loopDepth - 1) & 3u;
        g.loopIt[top]++;
        bool more = g.loopIt[top] < (g.loopConst[top] & 0xFFu);
        uint32_t stay = g.mask;
        if (more && cf.predicatedBreak()) {
            g.flow.set(feature::kPredicatedBreak);
            addPredicateFeatures(g);
            // The loop goes on for the lanes whose predicate differs from the condition.
            stay = predicateLanes(g.mask, !cf.condition());
            if (stay != 0 && stay != g.mask) {
                Group leaving = g;
                leaving.mask = g.mask & ~stay;
                leaving.loopDepth--;
                leaving.updateAL();
                leaving.pc = next;
                pending_[pendingCount_++] = leaving;
                g.mask = stay;
            }
        }
        if (more && stay != 0) {
            g.updateAL();
            g.pc = cf.jumpAddress();
        } else {
            g.loopDepth--;
            g.updateAL();
            g.pc = next;
        }
    }

    void callOrJump(Group& g, CfWord cf, uint32_t next) {
        uint32_t taken = g.mask;
        if (!cf.unconditional()) {
            g.flow.set(cf.predicated() ? feature::kPredJump : feature::kBoolJump);
            if (cf.predicated()) {
                addPredicateFeatures(g);
                taken = predicateLanes(g.mask, cf.condition());
            } else {
                taken = boolConstant(cf.boolConstant()) == cf.condition() ? g.mask : 0;
            }
        }
        split(g, taken, next);
        if (taken == 0) {
            g.pc = next;
        } else if (cf.opcode() == CfOpcode::Call) {
            g.callStack[g.callDepth & 3u] = next;
            g.callDepth++;
            g.pc = cf.jumpAddress();
        } else {
            g.pc = cf.jumpAddress();
        }
    }

    // Back to the instruction after the innermost call; outside every call, on to the next.
    static void returnFromCall(Group& g, uint32_t next) {
        if (g.callDepth != 0) {
            g.callDepth--;
            g.pc = g.callStack[g.callDepth & 3u];
        } else {
            g.pc = next;
        }
    }

    bool anyKilled() const {
        for (uint32_t l = 0; l < laneCount_; ++l) {
            if (lanes[l].killed)
                return true;
        }
        return false;
    }

    // The control-flow features of a clause's lanes: the clause's own `form`, the group's
    // flow, loops and calls around it, and under a pexec the predicate; all count as executed.
    void clauseFeatures(const Group& g, uint32_t mask, Features form, bool underPredicate,
                        std::array<Features, 4>& base) {
        form |= g.flow;
        if (g.loopDepth != 0)
            form.set(feature::kLoop);
        if (g.callDepth != 0)
            form.set(feature::kCall);
        for (uint32_t l = 0; l < laneCount_; ++l) {
            if (!((mask >> l) & 1u))
                continue;
            lanes[l].executed |= form;
            base[l] = form | (underPredicate ? lanes[l].p0F : Features());
        }
    }

    // What flows into the results of one instruction of the clause on the `active` lanes.
    void instructionFlow(uint32_t active, const std::array<Features, 4>& base, bool predicated) {
        for (uint32_t l = 0; l < laneCount_; ++l) {
            if (!((active >> l) & 1u))
                continue;
            Lane& lane = lanes[l];
            lane.flowF = base[l];
            if (predicated) {
                lane.flowF |= lane.p0F;
                lane.flowF.set(feature::kPredicated);
                lane.executed.set(feature::kPredicated);
            }
        }
    }

    // `form` is the clause's control-flow feature; `underPredicate` a pexec.
    void runClause(const Group& g, uint32_t mask, CfWord cf, Features form,
                   bool underPredicate = false) {
        RunContext run{program_, draw_, g.aL};
        std::array<Features, 4> base;
        clauseFeatures(g, mask, form, underPredicate, base);
        uint32_t sequence = cf.sequence();
        steps_ += cf.count();
        for (uint32_t k = 0; k < cf.count(); ++k, sequence >>= 2) {
            uint32_t slot = cf.address() + k;
            bool isFetch = (sequence & 1u) != 0;
            // Both layouts keep the predicate in different bits.
            bool predicated;
            bool condition;
            if (isFetch) {
                FetchWords f = program_.fetchAt(slot);
                predicated = f.predicated();
                condition = f.predicateCondition();
            } else {
                AluWords a = program_.aluAt(slot);
                predicated = a.predicated();
                condition = a.predicateCondition();
            }
            uint32_t active = predicated ? predicateLanes(mask, condition) : mask;
            if (active == 0)
                continue;
            instructionFlow(active, base, predicated);
            if (!isFetch) {
                AluWords a = program_.aluAt(slot);
                for (uint32_t l = 0; l < laneCount_; ++l) {
                    if ((active >> l) & 1u)
                        executeAlu(run, lanes[l], a);
                }
                continue;
            }
            FetchWords f = program_.fetchAt(slot);
            if (static_cast<FetchOpcode>(f.opcode()) == FetchOpcode::Vertex) {
                for (uint32_t l = 0; l < laneCount_; ++l) {
                    if ((active >> l) & 1u)
                        executeVertexFetch(run, lanes[l], slot, f);
                }
                continue;
            }
            bool fullQuad = laneCount_ == 4 && active == 0xFu && !anyKilled();
            executeTextureFetch(run, lanes, active, fullQuad, slot, f);
        }
    }

    const Program& program_;
    const execution::DrawInputs& draw_;
    uint32_t laneCount_;
    Group pending_[8];
    uint32_t pendingCount_ = 0;
    // Control-flow instructions and clause instructions run so far, by all groups.
    uint64_t steps_ = 0;
};

void copyOut(const Lane& lane, uint32_t slot, Float4& value, uint16_t* undefined, float* error,
             Features* features) {
    for (int i = 0; i < 4; ++i) {
        value[i] = lane.out[slot][i].value;
        undefined[i] = lane.out[slot][i].undefined | lane.taint;
        error[i] = lane.out[slot][i].error;
        features[i] = lane.outF[slot][i];
    }
}

// a * b + c * d as a device may evaluate it: fused or not, in either order; the bound covers
// the inputs' bounds and every rounding.
float productSumError(float a, float ea, float b, float c, float ec, float d, float result) {
    using precision::ulp;
    return std::fabs(b) * ea + std::fabs(d) * ec + ulp(a * b) + ulp(c * d) + ulp(result);
}

bool alphaTestPasses(const ZUDrawFlags& flags, float alpha) {
    float reference = std::bit_cast<float>(flags.alphaReferenceBits);
    switch (static_cast<AlphaTestFunction>(flags.alphaTestFunction)) {
        case AlphaTestFunction::Off:
            return true;
        case AlphaTestFunction::Never:
            return false;
        case AlphaTestFunction::Less:
            return alpha < reference;
        case AlphaTestFunction::Equal:
            return alpha == reference;
        case AlphaTestFunction::LessEqual:
            return alpha <= reference;
        case AlphaTestFunction::Greater:
            return alpha > reference;
        case AlphaTestFunction::NotEqual:
            return xenos::ne(alpha, reference);
        case AlphaTestFunction::GreaterEqual:
            return alpha >= reference;
        default:
            return true;
    }
}

bool alphaTestPasses(const ZUDrawFlags& flags, float alpha, float error, uint16_t& undefined) {
    float reference = std::bit_cast<float>(flags.alphaReferenceBits);
    const auto function = static_cast<AlphaTestFunction>(flags.alphaTestFunction);
    const bool compares =
        function >= AlphaTestFunction::Less && function <= AlphaTestFunction::GreaterEqual;
    if (compares && precision::ambiguous(alpha, reference, error, 0.0f))
        undefined |= kUndefinedPrecision;
    // A device may flush a denormal alpha to zero before it compares.
    const bool passes = alphaTestPasses(flags, alpha);
    if (passes != alphaTestPasses(flags, precision::flushed(alpha)))
        undefined |= kUndefinedPrecision;
    return passes;
}

// The interpolators, the screen position (when the shader reads it) and the rasterized depth
// into a lane, before the shader runs.
void loadPixelInputs(const Program& program, const execution::DrawInputs& draw,
                     const PixelInput& in, Lane& lane) {
    for (const PixelInputLoad& load : program.pixelInputs) {
        for (int i = 0; i < 4; ++i)
            lane.r[load.reg & 63][i].value = in.interpolators[load.slot][i];
    }
    if (program.vposRegister >= 0) {
        float sx = in.position[0], sy = in.position[1];
        if (program.options.guestTextureSize) {
            sx = sx * draw.scale.renderScale[2] - 0.5f;
            sy = sy * draw.scale.renderScale[3] - 0.5f;
        } else {
            sx -= 0.5f;
            sy -= 0.5f;
        }
        Tracked4& r = lane.r[program.vposRegister & 63];
        r[0].value = sx * (in.frontFace ? 1.0f : -1.0f);
        r[1].value = sy;
        r[2].value = 0.0f;
        r[3].value = 0.0f;
    }
    lane.out[kExportDepth][0].value = in.position[2];
}

// What one pixel leaves: its colours, the kill (by the shader or the alpha test) and the
// depth as the target holds it.
PixelResult pixelResult(const Program& program, const execution::DrawInputs& draw,
                        const Lane& lane) {
    PixelResult out;
    for (uint32_t c = 0; c < 4; ++c) {
        if ((program.pixelOutputs >> c) & 1u)
            copyOut(lane, c, out.colors[c].value, out.colors[c].undefined.data(),
                    out.colors[c].error.data(), out.colorFeatures[c].data());
    }
    out.executed = lane.executed;
    out.killed = lane.killed;
    out.killFeatures = lane.killF;
    if (draw.draw.flags.alphaTestFunction != 0 && (program.pixelOutputs & 1u))
        out.killFeatures |= out.colorFeatures[0][3];
    if (program.pixelOutputs & 1u) {
        float alpha = out.colors[0].value[3];
        if (!alphaTestPasses(draw.draw.flags, alpha, out.colors[0].error[3], out.killedUndefined))
            out.killed = true;
        if (draw.draw.flags.alphaTestFunction != 0)
            out.killedUndefined |= out.colors[0].undefined[3];
    }
    out.killedUndefined |= lane.killedUndefined | lane.taint;
    if (program.pixelOutputs & 0x10u) {
        // The depth target holds 0-1; the clamp of a NaN is left open.
        float depth = lane.out[kExportDepth][0].value;
        out.depthUndefined = lane.out[kExportDepth][0].undefined | lane.taint;
        if (std::isnan(depth))
            out.depthUndefined |= kUndefinedConversion;
        out.depth = depth < 0.0f ? 0.0f : (depth > 1.0f ? 1.0f : depth);
        out.depthError = lane.out[kExportDepth][0].error;
        out.depthFeatures = lane.outF[kExportDepth][0];
    }
    return out;
}

// Clip distances from the guest's clip-space position, before the transform to the host's.
void clipDistances(const ZUDrawConstants& dc, VertexResult& result) {
    execution::VertexExports& ex = result.exports;
    uint16_t positionU = 0;
    for (uint16_t u : result.positionUndefined)
        positionU |= u;
    for (uint32_t plane = 0; plane < 6; ++plane) {
        if (!((dc.flags.clipPlaneMask >> plane) & 1u)) {
            ex.clipDistances[plane] = 1.0f;
            continue;
        }
        const float* c = dc.clipPlane[plane];
        const Float4& p = ex.position;
        const Float4& pe = result.positionError;
        float d = p[0] * c[0] + p[1] * c[1] + p[2] * c[2] + p[3] * c[3];
        ex.clipDistances[plane] = d;
        result.clipUndefined[plane] = positionU;
        // A dot product: the device may fuse and order its steps as it likes, and flush
        // denormal products and sums on the way.
        float e = 0.0f;
        for (int i = 0; i < 4; ++i)
            e += std::fabs(c[i]) * pe[i] + 2.0f * precision::ulp(p[i] * c[i]) +
                 precision::flushSlack(p[i] * c[i]);
        result.clipError[plane] = e + 2.0f * precision::ulp(d) + precision::flushSlack(d);
    }
}

}  // namespace

VertexResult runVertex(const Program& program, const execution::DrawInputs& draw,
                       uint32_t vertexIndex) {
    VertexResult result;
    if (program.isPixel) {
        result.error = "runVertex needs a vertex shader";
        return result;
    }
    Runner runner(program, draw, 1);
    Lane& lane = runner.lanes[0];
    lane.r[0][0].value = static_cast<float>(vertexIndex);
    if (!runner.run(result.error))
        return result;

    execution::VertexExports& ex = result.exports;
    copyOut(lane, kExportPosition, ex.position, result.positionUndefined.data(),
            result.positionError.data(), result.positionFeatures.data());
    for (uint32_t s = 0; s < 20; ++s) {
        copyOut(lane, kExportFirstInterpolator + s, ex.interpolators[s],
                result.interpolatorUndefined[s].data(), result.interpolatorError[s].data(),
                result.interpolatorFeatures[s].data());
        result.interpolatorWritten[s] = lane.outWritten[kExportFirstInterpolator + s];
    }
    result.executed = lane.executed;
    clipDistances(draw.draw, result);
    const ZUDrawConstants& dc = draw.draw;
    float w = ex.position[3], we = result.positionError[3];
    for (int i = 0; i < 3; ++i) {
        float x = ex.position[i];
        ex.position[i] = x * dc.ndcScale[i] + dc.ndcOffset[i] * w;
        result.positionUndefined[i] |= result.positionUndefined[3];
        result.positionError[i] = productSumError(x, result.positionError[i], dc.ndcScale[i], w, we,
                                                  dc.ndcOffset[i], ex.position[i]);
    }
    result.ok = true;
    return result;
}

QuadResult runPixelQuad(const Program& program, const execution::DrawInputs& draw,
                        const std::array<PixelInput, 4>& quad) {
    QuadResult result;
    result.outputMask = program.pixelOutputs;
    if (!program.isPixel) {
        result.error = "runPixelQuad needs a pixel shader";
        return result;
    }
    Runner runner(program, draw, 4);
    for (uint32_t l = 0; l < 4; ++l)
        loadPixelInputs(program, draw, quad[l], runner.lanes[l]);
    if (!runner.run(result.error))
        return result;
    for (uint32_t l = 0; l < 4; ++l)
        result.lanes[l] = pixelResult(program, draw, runner.lanes[l]);
    result.ok = true;
    return result;
}

}  // namespace zushaders::interp
