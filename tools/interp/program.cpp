// Building a Program from a container: the control-flow program, the constants the container
// fixes, and one walk over every exec clause that checks each instruction against the opcode
// tables and numbers the vertex inputs and sampler bindings in first-use order.
#include "program.h"

#include "alu_opcodes.h"

#include <fmt/format.h>

#include <bit>
#include <map>
#include <tuple>

namespace zushaders::interp {

namespace {

constexpr uint32_t kUsagePosition = 0;
constexpr uint32_t kUsageTexcoord = 5;
constexpr uint32_t kUsageColor = 10;
constexpr uint32_t kUsageFog = 11;

std::string usageText(uint32_t usage, uint32_t index) {
    return fmt::format("{}{}", usageName(usage), index);
}

void decodeControlFlow(Program& p) {
    uint32_t limit = p.slotCount;
    for (uint32_t s = 0; s < p.slotCount; ++s) {
        const uint32_t* w = &p.microcode[3 * s];
        CfWord pair[2] = {cfFirst(w[0], w[1]), cfSecond(w[1], w[2])};
        for (const CfWord& cf : pair) {
            p.controlFlow.push_back(cf);
            if (cf.isExec() && cf.count() != 0 && cf.address() < limit)
                limit = cf.address();
        }
        if (s + 1 >= limit)
            break;
    }
}

void readConstants(const ShaderContainer& c, Program& p) {
    for (const FloatLiteral& lit : c.floatLiterals) {
        if (lit.reg >= 256)
            continue;
        p.hasFloatLiteral[lit.reg] = true;
        p.floatLiteral[lit.reg] = {std::bit_cast<float>(lit.x), std::bit_cast<float>(lit.y),
                                   std::bit_cast<float>(lit.z), std::bit_cast<float>(lit.w)};
    }
    for (const auto& [index, value] : c.loopLiterals) {
        if (index >= 32)
            continue;
        p.hasLoopLiteral[index] = true;
        p.loopLiteral[index] = value;
    }
    std::array<bool, 256> declared = {};
    uint32_t base = p.isPixel ? 128 : 0;
    for (const ConstantInfo& info : c.constants) {
        if (info.set != 0 || info.count == 0)
            continue;
        for (uint32_t i = 0; i < info.count; ++i) {
            uint32_t index = base + info.reg + i;
            if (index < 256)
                declared[index] = true;
        }
    }
    p.boolLiteral.fill(-1);
    for (const auto& [word, value] : c.boolLiterals) {
        if (word > 7)
            continue;
        for (uint32_t b = 0; b < 32; ++b) {
            uint32_t index = 32 * word + b;
            if (!declared[index])
                p.boolLiteral[index] = static_cast<int8_t>((value >> b) & 1u);
        }
    }
}

bool mapInterpolators(const ShaderContainer& c, Program& p, std::string& error) {
    p.exportByRegister.fill(kNoExport);
    if (p.isPixel) {
        for (uint32_t e : {0u, 1u, 2u, 3u})
            p.exportByRegister[e] = static_cast<int8_t>(e);
        p.exportByRegister[61] = kExportDepth;
        for (uint32_t e = 32; e <= 37; ++e)
            p.exportByRegister[e] = kExportSink;
        if (p.bare) {
            for (uint32_t r = 0; r < 16; ++r)
                p.pixelInputs.push_back({r, r});
        } else {
            for (const Interpolator& in : c.interpolators) {
                int32_t slot = interpolatorSlot(in.usage, in.usageIndex);
                if (slot < 0) {
                    error =
                        "unsupported interpolator semantic " + usageText(in.usage, in.usageIndex);
                    return false;
                }
                p.pixelInputs.push_back({in.reg, static_cast<uint32_t>(slot)});
            }
        }
        if (c.readsVPos && !p.bare)
            p.vposRegister = c.interpolatorCount;
        return true;
    }
    p.exportByRegister[62] = kExportPosition;
    p.exportByRegister[63] = kExportSink;
    for (uint32_t e = 32; e <= 37; ++e)
        p.exportByRegister[e] = kExportSink;
    for (uint32_t r = 0; r < 16; ++r)
        p.exportByRegister[r] =
            p.bare ? static_cast<int8_t>(kExportFirstInterpolator + r) : kExportSink;
    if (p.bare)
        return true;
    uint32_t used = 0;
    for (const Interpolator& out : c.interpolators) {
        int32_t slot = interpolatorSlot(out.usage, out.usageIndex);
        if (slot < 0) {
            error = "unsupported interpolator semantic " + usageText(out.usage, out.usageIndex);
            return false;
        }
        if ((used >> slot) & 1u) {
            error = "interpolator slot collision " + usageText(out.usage, out.usageIndex);
            return false;
        }
        used |= 1u << slot;
        if (out.reg < 16)
            p.exportByRegister[out.reg] = static_cast<int8_t>(kExportFirstInterpolator + slot);
    }
    return true;
}

// The walk over every exec clause: checks and first-use numbering.
class Analysis {
public:
    Analysis(const ShaderContainer& c, Program& p) : container_(c), p_(p) {}

    bool run(std::string& error) {
        p_.vertexInputBySlot.assign(p_.slotCount, -1);
        p_.samplerBySlot.assign(p_.slotCount, -1);
        if (p_.bare && !container_.vfetchBindings.empty())
            return fail(error, "vertex elements given for raw vertex fetch");
        for (const VfetchBinding& b : container_.vfetchBindings)
            bindingBySlot_[b.address] = static_cast<int16_t>(&b - container_.vfetchBindings.data());
        for (uint32_t i = 0; i < p_.controlFlow.size(); ++i) {
            const CfWord& cf = p_.controlFlow[i];
            if (!cf.isExec())
                continue;
            if (cf.address() + cf.count() > p_.slotCount)
                return fail(error, fmt::format("exec {} runs past the microcode", i));
            uint32_t sequence = cf.sequence();
            for (uint32_t k = 0; k < cf.count(); ++k, sequence >>= 2) {
                uint32_t slot = cf.address() + k;
                bool ok = (sequence & 1u) ? fetch(slot, error) : alu(slot, error);
                if (!ok)
                    return false;
            }
        }
        if (samplers_.size() > 32)
            return fail(error, "more than 32 sampler bindings");
        if (rawInputs_.size() > 16 || container_.vfetchBindings.size() > 16)
            return fail(error, "more than 16 vertex bindings");
        p_.samplerCount = static_cast<uint32_t>(samplers_.size());
        p_.vertexInputCount =
            static_cast<uint32_t>(p_.bare ? rawInputs_.size() : container_.vfetchBindings.size());
        return true;
    }

private:
    static bool fail(std::string& error, std::string message) {
        error = std::move(message);
        return false;
    }

    bool alu(uint32_t slot, std::string& error) {
        AluWords a = p_.aluAt(slot);
        if (kScalarOps[a.scalarOpcode()].name == nullptr ||
            kVectorOps[a.vectorOpcode()].name == nullptr)
            return fail(error, fmt::format("unknown ALU opcode at {}", slot));
        if (!a.isExport())
            return true;
        uint32_t e = a.vectorDest();
        if (p_.isPixel) {
            if (!(e <= 3 || (e >= 32 && e <= 37) || e == 61))
                return fail(error, fmt::format("pixel shader export to register {}", e));
            p_.pixelOutputs |= e <= 3 ? (1u << e) : (e == 61 ? 0x10u : 0u);
        }
        bool writes = a.vectorMask() != 0 || a.scalarMask() != 0 || a.scalarDestRelative();
        if (writes && p_.exportByRegister[e] == kNoExport)
            return fail(error, fmt::format("export to unknown register {}", e));
        return true;
    }

    bool fetch(uint32_t slot, std::string& error) {
        FetchWords f = p_.fetchAt(slot);
        switch (static_cast<FetchOpcode>(f.opcode())) {
            case FetchOpcode::Vertex:
                return vertexFetch(slot, f, error);
            // These read no texture.
            case FetchOpcode::SetLod:
            case FetchOpcode::SetGradientsH:
            case FetchOpcode::SetGradientsV:
            case FetchOpcode::GetGradients:
            case FetchOpcode::BorderFraction:
                return true;
            case FetchOpcode::Sample:
            case FetchOpcode::GetLod:
            case FetchOpcode::GetWeights:
                break;
            default:
                return fail(error, fmt::format("unknown fetch opcode {} at {}", f.opcode(), slot));
        }
        auto key =
            std::make_tuple(f.fetchConstant(), f.dimension(), f.magFilter(), f.minFilter(),
                            f.mipFilter(), f.anisoFilter(), f.volMagFilter(), f.volMinFilter());
        auto [it, fresh] = samplers_.try_emplace(key, static_cast<int16_t>(samplers_.size()));
        p_.samplerBySlot[slot] = it->second;
        return true;
    }

    bool vertexFetch(uint32_t slot, FetchWords f, std::string& error) {
        if (p_.isPixel)
            return fail(error, fmt::format("vertex fetch at {} in a pixel shader", slot));
        if (f.mini() && !vfetchSeen_)
            return fail(error,
                        fmt::format("vfetch_mini at {} without a previous vfetch_full", slot));
        if (!f.mini())
            key_ = f.vertexKey();
        vfetchSeen_ = true;
        if (p_.bare) {
            auto [it, fresh] =
                rawInputs_.try_emplace(key_, static_cast<int16_t>(rawInputs_.size()));
            p_.vertexInputBySlot[slot] = it->second;
            return true;
        }
        auto it = bindingBySlot_.find(slot);
        if (it == bindingBySlot_.end())
            return fail(error, fmt::format("vfetch at {} has no vertex element binding", slot));
        p_.vertexInputBySlot[slot] = it->second;
        return true;
    }

    const ShaderContainer& container_;
    Program& p_;
    std::map<uint32_t, int16_t> bindingBySlot_;
    std::map<uint32_t, int16_t> rawInputs_;
    std::map<
        std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>,
        int16_t>
        samplers_;
    uint32_t key_ = 0;
    bool vfetchSeen_ = false;
};

}  // namespace

int32_t interpolatorSlot(uint32_t usage, uint32_t usageIndex) {
    if (usage == kUsageTexcoord && usageIndex < 16)
        return static_cast<int32_t>(usageIndex);
    if (usage == kUsageColor && usageIndex < 2)
        return static_cast<int32_t>(16 + usageIndex);
    if (usage == kUsagePosition && (usageIndex == 1 || usageIndex == 2))
        return static_cast<int32_t>(17 + usageIndex);
    if (usage == kUsageFog && usageIndex == 0)
        return 15;
    return -1;
}

PrepareResult prepareShader(const ShaderContainer& container, const InterpreterOptions& options) {
    PrepareResult result;
    auto p = std::make_shared<Program>();
    p->isPixel = container.stage == ShaderStage::Pixel;
    p->bare = container.bareMicrocode;
    p->options = options;
    p->microcode = container.microcode;
    if (p->microcode.empty() || p->microcode.size() % 3 != 0) {
        result.error = "microcode size is not a multiple of 3 dwords";
        return result;
    }
    p->slotCount = static_cast<uint32_t>(p->microcode.size() / 3);
    decodeControlFlow(*p);
    readConstants(container, *p);
    if (!mapInterpolators(container, *p, result.error))
        return result;
    if (!Analysis(container, *p).run(result.error))
        return result;
    result.ok = true;
    result.program = std::move(p);
    return result;
}

bool isPixelShader(const Program& program) {
    return program.isPixel;
}

uint32_t pixelOutputMask(const Program& program) {
    return program.pixelOutputs;
}

}  // namespace zushaders::interp
