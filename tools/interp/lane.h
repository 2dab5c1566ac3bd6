// The state of one invocation (a vertex, or one pixel of a quad) while the interpreter runs it,
// and the entry points of the instruction families that change it.
#pragma once

#include "instruction_features.h"
#include "program.h"

#include <array>
#include <cstdint>

namespace zushaders::interp {

// One value as the interpreter tracks it: the value, the reasons the console leaves it
// undefined (UndefinedReason bits, 0: defined) and its error bound (precision.h).
struct Tracked {
    float value = 0.0f;
    uint16_t undefined = 0;
    float error = 0.0f;
};

using Tracked4 = std::array<Tracked, 4>;

// Three gradient components that share their reasons and bound.
struct TrackedGradient {
    float value[3] = {};
    uint16_t undefined = 0;
    float error = 0.0f;
};

struct Lane {
    Tracked4 r[64] = {};  // the registers

    int32_t a0 = 0;
    uint16_t a0Undefined = 0;
    bool p0 = false;
    uint16_t p0Undefined = 0;
    Tracked ps;  // the previous scalar result

    Tracked texLod;
    TrackedGradient gradH;
    TrackedGradient gradV;

    uint32_t vfIndex = 0;
    uint16_t vfIndexUndefined = 0;
    uint32_t vfBinding = 0;
    uint32_t vfStride = 0;

    // Reasons that reach every later write: the lane's path was decided by undefined values.
    uint16_t taint = 0;
    bool killed = false;
    uint16_t killedUndefined = 0;

    Tracked4 out[kExportSlots] = {};
    uint8_t outWritten[kExportSlots] = {};  // components each export slot received

    // Coverage: what flowed into each register component, the address and predicate
    // registers, ps, the kill outcome and every export.
    Features rf[64][4];
    Features a0F, p0F, psF, killF, texStateF, vfIndexF;
    Features outF[kExportSlots][4];
    // The control-flow forms (and the predicate) around the running instruction, and what the
    // running fetch reads.
    Features flowF;
    Features fetchF;
    // Every feature of every instruction the lane ran.
    Features executed;

    // A fetch result: what the fetch read flows into it.
    void write(uint32_t reg, uint32_t component, Tracked t) {
        t.undefined |= taint;
        r[reg][component] = t;
        rf[reg][component] = fetchF | flowF;
    }
};

// What every instruction of a run reads besides its lane.
struct RunContext {
    const Program& program;
    const execution::DrawInputs& draw;
    int32_t aL = 0;  // of the lane group running the instruction
};

// A register number, relative to aL when `relative`, wrapped to the 64 registers.
inline uint32_t registerIndex(const RunContext& run, uint32_t reg, bool relative) {
    return relative ? static_cast<uint32_t>(static_cast<int32_t>(reg) + run.aL) & 63u : reg;
}

void executeAlu(const RunContext& run, Lane& lane, AluWords words);

void executeVertexFetch(const RunContext& run, Lane& lane, uint32_t slot, FetchWords words);

// Texture fetches run on all lanes of a group at once: implicit derivatives need the quad.
// `lanes` has four entries (vertex shaders use the first); `mask` the lanes that run it;
// `fullQuad` whether all four lanes of a pixel quad run it with nothing killed.
void executeTextureFetch(const RunContext& run, std::array<Lane, 4>& lanes, uint32_t mask,
                         bool fullQuad, uint32_t slot, FetchWords words);

// Writes `result` into a register through a fetch destination swizzle (3 bits per component:
// 0-3 a source component, 4 and 6 zero, 5 one, 7 not written).
void writeFetchResult(const RunContext& run, Lane& lane, FetchWords words, const Tracked4& result);

}  // namespace zushaders::interp
