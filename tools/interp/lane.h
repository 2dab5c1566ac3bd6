// The state of one invocation (a vertex, or one pixel of a quad) while the interpreter runs it,
// and the entry points of the instruction families that change it.
#pragma once

#include "instruction_features.h"
#include "program.h"

#include <array>
#include <cstdint>

namespace zushaders::interp {

struct Lane {
    // Registers: value, undefined reasons and error bound per component.
    float r[64][4] = {};
    uint16_t ru[64][4] = {};
    float re[64][4] = {};

    int32_t a0 = 0;
    uint16_t a0u = 0;
    bool p0 = false;
    uint16_t p0u = 0;
    float ps = 0.0f;
    uint16_t psu = 0;
    float pse = 0.0f;

    float texLod = 0.0f;
    uint16_t texLodU = 0;
    float texLodE = 0.0f;
    float gradH[3] = {};
    float gradV[3] = {};
    uint16_t gradHU = 0;
    uint16_t gradVU = 0;
    float gradHE = 0.0f;
    float gradVE = 0.0f;

    uint32_t vfIndex = 0;
    uint16_t vfIndexU = 0;
    uint32_t vfBinding = 0;
    uint32_t vfStride = 0;

    // Reasons that reach every later write: the lane's path was decided by undefined values.
    uint16_t taint = 0;
    bool killed = false;
    uint16_t killedU = 0;

    float out[kExportSlots][4] = {};
    uint16_t outU[kExportSlots][4] = {};
    float outE[kExportSlots][4] = {};
    uint8_t outWritten[kExportSlots] = {};  // components each export slot received

    // Coverage (coverage.h): what flowed into each register component, the address and
    // predicate registers, ps, the kill outcome and every export.
    Features rf[64][4];
    Features a0F, p0F, psF, killF, texStateF, vfIndexF;
    Features outF[kExportSlots][4];
    // The control-flow forms (and the predicate) around the running instruction, and what the
    // running fetch reads.
    Features flowF;
    Features fetchF;
    // Every feature of every instruction the lane ran.
    Features executed;

    void write(uint32_t reg, uint32_t component, float value, uint16_t undefined, float error) {
        r[reg][component] = value;
        ru[reg][component] = undefined | taint;
        re[reg][component] = error;
        rf[reg][component] = fetchF | flowF;
    }
};

// What every instruction of a run reads besides its lane.
struct RunContext {
    const Program& program;
    const execution::DrawInputs& draw;
    int32_t aL = 0;  // of the lane group running the instruction
};

void executeAlu(const RunContext& run, Lane& lane, AluWords words);

void executeVertexFetch(const RunContext& run, Lane& lane, uint32_t slot, FetchWords words);

// Texture fetches run on all lanes of a group at once: implicit derivatives need the quad.
// `lanes` has four entries (vertex shaders use the first); `mask` the lanes that run it;
// `fullQuad` whether all four lanes of a pixel quad run it with nothing killed.
void executeTextureFetch(const RunContext& run, std::array<Lane, 4>& lanes, uint32_t mask,
                         bool fullQuad, uint32_t slot, FetchWords words);

// Writes `value` into a register through a fetch destination swizzle (3 bits per component:
// 0-3 a source component, 4 and 6 zero, 5 one, 7 not written).
void writeFetchResult(const RunContext& run, Lane& lane, FetchWords words, const float value[4],
                      const uint16_t undefined[4], const float error[4]);

}  // namespace zushaders::interp
