// The vertex element decoder against the device: a translated vertex shader fetches one element
// per vertex through a binding-mode row and exports it unchanged, for every format with every
// combination of signed, integer and signed-without-zero, every endian swap, exponent adjusts and
// element swizzles, over random guest bytes; each captured value is compared through the
// tolerance policy with what fetchBindingElement decodes.
#include <gtest/gtest.h>

#include "exec/targets.h"

#ifdef ZU_HAVE_VKHOST

#include <cstdio>
#include <string>
#include <vector>

#include "../vkhost/vkhost_test_support.h"
#include "exec/tolerance.h"
#include "vertex_format.h"

namespace {

using namespace zushaders;
using namespace zushaders::execution;
using zushaders::exec::Outcome;
using zushaders::exec::Tolerance;

// The element of row 0 at the vertex index, exported to interpolator 0 (and the position).
const char* const kFetchShader = R"(shader vertex
target "vs_3_0"
vfetch_binding @fetch TEXCOORD 0
interpolator TEXCOORD 0 r0

code
    exec @fetch seq=f
    alloc position
    exec @export_position seq=a
    alloc interpolators
    exece @export_element seq=a

@fetch:
    vfetch dst=r1.xyzw src=r0.x const=0 format=32_32_32_32_float stride=4 offset=0
@export_position:
    alu vop=max sop=retain_prev export=oPos vmask=xyzw a=r1 b=r1
@export_element:
    alu vop=max sop=retain_prev export=o0 vmask=xyzw a=r1 b=r1
)";

constexpr uint32_t kVertices = 24;
constexpr uint32_t kStride = 16;

TEST(VertexFormatOnDevice, EveryFormatFlagAndEndian) {
    ZU_REQUIRE_VULKAN(host);
    ZU_REQUIRE_REAL_DXC();
    if (!host->canCaptureVertices())
        GTEST_SKIP() << "the device lacks transformFeedback (VK_EXT_transform_feedback)";
    const std::vector<uint32_t> shader =
        vkhosttest::spirvFromHlsl(vkhosttest::translateFxasm(kFetchShader, "vertex fetch"),
                                  ShaderStage::Vertex, "vertex fetch");
    ASSERT_FALSE(shader.empty());

    uint32_t state = 99;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    struct Flags {
        bool isSigned, integer, noZero;
    };
    const Flags flagSets[] = {{false, false, false},
                              {true, false, false},
                              {true, false, true},
                              {false, true, false},
                              {true, true, false}};
    uint64_t agree = 0, tolerated = 0, notCompared = 0;
    std::vector<std::string> faults;
    uint32_t draws = 0;
    for (const VertexFormatInfo& format : kVertexFormats) {
        for (const Flags& flags : flagSets) {
            for (uint32_t endian = 0; endian < 4; ++endian) {
                VertexFormatWord word = VertexFormatWord::make(format.format);
                word.setSigned(flags.isSigned).setInteger(flags.integer);
                word.setSignedNoZero(flags.noZero).setEndian(static_cast<VertexEndian>(endian));
                // Every third draw an exponent adjust, every other a random swizzle.
                if (draws % 3 == 1)
                    word.setExponentAdjust(static_cast<int32_t>(next() % 13) - 6);
                if (draws % 2 == 1)
                    word.setSwizzle(next() & 0xFFFu);
                ++draws;

                DrawInputs inputs;
                std::vector<uint8_t> bytes(kVertices * kStride + 8);
                for (uint8_t& b : bytes)
                    b = static_cast<uint8_t>(next() >> 24);
                inputs.buffers = {std::vector<uint8_t>(16, 0xAB), bytes};
                inputs.draw.vertexFetch[0] = {1, 4, kStride, word.value};
                inputs.draw.ndcScale[0] = inputs.draw.ndcScale[1] = inputs.draw.ndcScale[2] = 1.0f;
                inputs.vertexCount = kVertices;
                inputs.topology = Topology::PointList;

                std::vector<VertexExports> exports;
                std::string error;
                ASSERT_TRUE(host->captureVertices(shader, inputs, exports, &error)) << error;
                ASSERT_EQ(exports.size(), kVertices);
                const Tolerance budget = Tolerance::ulpBudget(interp::vertexElementUlpBudget(word));
                for (uint32_t v = 0; v < kVertices; ++v) {
                    interp::FetchUndefined why;
                    const Float4 expected = interp::fetchBindingElement(inputs, 0, v, &why);
                    for (int c = 0; c < 4; ++c) {
                        const exec::Verdict verdict =
                            exec::compareValue(expected[c], exports[v].interpolators[0][c],
                                               why.any() ? Tolerance::undefined() : budget);
                        switch (verdict.outcome) {
                            case Outcome::Agree:
                                ++agree;
                                break;
                            case Outcome::Tolerated:
                                ++tolerated;
                                break;
                            case Outcome::NotCompared:
                                ++notCompared;
                                break;
                            case Outcome::Disagree:
                                if (faults.size() < 16) {
                                    char head[96];
                                    std::snprintf(head, sizeof head,
                                                  "word 0x%08X vertex %u .%c: ", word.value, v,
                                                  "xyzw"[c]);
                                    faults.push_back(format.name + std::string(" ") + head +
                                                     verdict.reason);
                                }
                                break;
                        }
                    }
                }
            }
        }
    }
    std::printf("vertex elements: %u draws, %llu agree, %llu tolerated, %llu not compared\n", draws,
                static_cast<unsigned long long>(agree), static_cast<unsigned long long>(tolerated),
                static_cast<unsigned long long>(notCompared));
    for (const std::string& f : faults)
        ADD_FAILURE() << f;
}

}  // namespace

#else

// Without the Vulkan host the same tests are registered, and skipped with the reason.
TEST(VertexFormatOnDevice, EveryFormatFlagAndEndian) {
    GTEST_SKIP() << zushaders::exec::targetUnavailable(zushaders::exec::Target::Vulkan);
}

#endif  // ZU_HAVE_VKHOST
