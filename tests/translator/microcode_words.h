// Hand-built microcode for the decoding, analysis and entry tests: control-flow
// instructions, ALU and fetch slots assembled from their documented bit positions.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "translator/context.h"
#include "translator/stages.h"

namespace ucodetest {

using Slot = std::array<uint32_t, 3>;

constexpr uint32_t put(uint32_t value, unsigned first) {
    return value << first;
}

// A 48-bit control-flow instruction.
struct Cf {
    uint64_t bits = 0;
};

constexpr Cf cf(uint32_t opcode, uint64_t fields = 0) {
    return {(uint64_t{opcode} << 44) | fields};
}
// fetchMask bit k marks instruction k of the clause as a fetch.
constexpr Cf exec(uint32_t address, uint32_t count, uint32_t fetchMask = 0,
                  uint32_t opcode = zushaders::xenos::kCfExec) {
    uint64_t sequence = 0;
    for (unsigned k = 0; k < 6; ++k)
        if ((fetchMask >> k) & 1u)
            sequence |= uint64_t{1} << (2 * k);
    return cf(opcode, uint64_t{address} | (uint64_t{count} << 12) | (sequence << 16));
}
constexpr Cf execEnd(uint32_t address, uint32_t count, uint32_t fetchMask = 0) {
    return exec(address, count, fetchMask, zushaders::xenos::kCfExecEnd);
}
constexpr Cf nop() {
    return cf(zushaders::xenos::kCfNop);
}

// Two control-flow instructions packed into one 96-bit slot.
constexpr Slot cfSlot(Cf first, Cf second) {
    const uint64_t a = first.bits & 0xFFFFFFFFFFFFull;
    const uint64_t b = second.bits & 0xFFFFFFFFFFFFull;
    return {static_cast<uint32_t>(a),
            static_cast<uint32_t>(a >> 32) | (static_cast<uint32_t>(b) << 16),
            static_cast<uint32_t>(b >> 16)};
}

// ALU slot; every operand is constant 0 and nothing is written unless asked.
struct Alu {
    Slot w{};
    Alu& vectorOp(uint32_t op) { return set(2, op, 24); }
    Alu& scalarOp(uint32_t op) { return set(0, op, 26); }
    Alu& vectorDest(uint32_t reg, bool relative = false, uint32_t mask = 0xF) {
        set(0, reg | (relative ? 64u : 0u), 0);
        return set(0, mask, 16);
    }
    Alu& scalarDest(uint32_t reg, bool relative = false, uint32_t mask = 0x1) {
        set(0, reg | (relative ? 64u : 0u), 8);
        return set(0, mask, 20);
    }
    Alu& exportTo(uint32_t reg) {
        set(0, 1, 15);
        set(0, reg, 0);
        return set(0, 0xF, 16);
    }
    // operand 0 A, 1 B, 2 C; byte may carry the relative bit (64).
    Alu& sourceRegister(unsigned operand, uint32_t byte) {
        set(2, 1, 31 - operand);
        return set(2, byte, 16 - 8 * operand);
    }
    Alu& w1Bits(uint32_t value) { return set(1, value, 0); }
    Alu& set(unsigned word, uint32_t value, unsigned first) {
        w[word] |= put(value, first);
        return *this;
    }
    operator Slot() const { return w; }
};

struct VertexFetch {
    Slot w{};
    VertexFetch& source(uint32_t reg, bool relative = false, uint32_t component = 0) {
        set(0, reg, 5);
        set(0, relative ? 1 : 0, 11);
        return set(0, component, 30);
    }
    VertexFetch& dest(uint32_t reg, bool relative = false) {
        set(0, reg, 12);
        return set(0, relative ? 1 : 0, 18);
    }
    VertexFetch& constant(uint32_t fetchConstant, uint32_t part) {
        set(0, fetchConstant, 20);
        return set(0, part, 25);
    }
    VertexFetch& stride(uint32_t dwords) { return set(2, dwords, 0); }
    VertexFetch& mini() { return set(1, 1, 30); }
    VertexFetch& set(unsigned word, uint32_t value, unsigned first) {
        w[word] |= put(value, first);
        return *this;
    }
    operator Slot() const { return w; }
};

struct TextureFetch {
    Slot w{};
    explicit TextureFetch(uint32_t opcode = zushaders::xenos::kFetchTexture) { set(0, opcode, 0); }
    TextureFetch& constant(uint32_t slot) { return set(0, slot, 20); }
    TextureFetch& dim(uint32_t d) { return set(2, d, 14); }
    TextureFetch& source(uint32_t reg, bool relative = false) {
        set(0, reg, 5);
        return set(0, relative ? 1 : 0, 11);
    }
    TextureFetch& dest(uint32_t reg, bool relative = false) {
        set(0, reg, 12);
        return set(0, relative ? 1 : 0, 18);
    }
    TextureFetch& mipFilter(uint32_t f) { return set(1, f, 16); }
    TextureFetch& set(unsigned word, uint32_t value, unsigned first) {
        w[word] |= put(value, first);
        return *this;
    }
    operator Slot() const { return w; }
};

inline std::vector<uint32_t> words(std::initializer_list<Slot> slots) {
    std::vector<uint32_t> out;
    for (const Slot& s : slots)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}

// One control-flow slot (an exec-end over `body`, then a no-op) followed by the body.
inline std::vector<uint32_t> singleClause(const std::vector<Slot>& body, uint32_t fetchMask) {
    std::vector<uint32_t> out =
        words({cfSlot(execEnd(1, static_cast<uint32_t>(body.size()), fetchMask), nop())});
    for (const Slot& s : body)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Runs the decoder and the first pass on a program; the result stays inspectable.
struct Analysed {
    zushaders::AnalysisResult result;
    const zushaders::ShaderAnalysis& analysis = result.analysis;
    bool ok = false;

    explicit Analysed(const zushaders::ShaderProgram& program) {
        ok = zushaders::decodeControlFlow(program, result) &&
             zushaders::analyzeShader(program, result);
    }
};

inline zushaders::ShaderProgram vertexProgram(std::vector<uint32_t> microcode) {
    zushaders::ShaderProgram p;
    p.microcode = std::move(microcode);
    return p;
}
inline zushaders::ShaderProgram pixelProgram(std::vector<uint32_t> microcode) {
    zushaders::ShaderProgram p = vertexProgram(std::move(microcode));
    p.isPixel = true;
    return p;
}

}  // namespace ucodetest
