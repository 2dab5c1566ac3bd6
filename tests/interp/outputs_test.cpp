// What leaves the shader: vertex positions through the host transform, clip distances,
// interpolator slots; pixel colours, depth, kills and the alpha test; the pixel inputs.
#include "interp_support.h"

#include <fmt/format.h>

namespace zuinterp_test {
namespace {

TEST(VertexOutputs, PositionTransformClipPlanesAndSlots) {
    std::string text = R"(shader vertex
interpolator COLOR 0 o3
interpolator TEXCOORD 15 o1
code
    exece @a seq=aaaa
@a:
    alu vop=max sop=retain_prev export=oPos vmask=xyzw a=c0 b=c0
    alu vop=max sop=retain_prev export=o3 vmask=xyzw a=c1 b=c1
    alu vop=max sop=retain_prev export=o1 vmask=xy a=c1 b=c1
    alu vop=max sop=retain_prev export=o7 vmask=xyzw a=c1 b=c1
)";
    execution::DrawInputs draw;
    draw.vertexConstants[0] = {1, 2, 3, 2};
    draw.vertexConstants[1] = {5, 6, 7, 8};
    float scale[4] = {2, -1, 0.5f, 0};
    float offset[4] = {0.25f, 0, 1, 0};
    std::copy(scale, scale + 4, draw.draw.ndcScale);
    std::copy(offset, offset + 4, draw.draw.ndcOffset);
    draw.draw.flags.clipPlaneMask = 0b100001;
    float plane0[4] = {2, 0, 0, 0}, plane5[4] = {0, 1, 1, -1};
    std::copy(plane0, plane0 + 4, draw.draw.clipPlane[0]);
    std::copy(plane5, plane5 + 4, draw.draw.clipPlane[5]);
    draw.draw.clipPlane[1][3] = -7;  // disabled: distance 1.0
    VertexResult r = runOneVertex(text, draw);
    // xyz * scale + offset * w.
    EXPECT_EQ(r.exports.position, (Float4{2.5f, -2, 3.5f, 2}));
    EXPECT_EQ(r.exports.clipDistances[0], 2.0f);
    EXPECT_EQ(r.exports.clipDistances[1], 1.0f);
    EXPECT_EQ(r.exports.clipDistances[5], 3.0f);
    EXPECT_EQ(r.exports.interpolators[16], (Float4{5, 6, 7, 8}));  // COLOR0
    EXPECT_EQ(r.exports.interpolators[15], (Float4{5, 6, 0, 0}));  // TEXCOORD15
    // o7 has no interpolator: its export goes nowhere.
    for (uint32_t s = 0; s < zushaders::kInterpolatorSlotCount; ++s) {
        if (s != 15 && s != 16) {
            EXPECT_EQ(r.exports.interpolators[s], (Float4{0, 0, 0, 0})) << s;
        }
    }
}

constexpr const char* kPixelHeader = R"(shader pixel
interpolator TEXCOORD 0 r0
interpolator COLOR 1 r1
)";

// Pixel inputs land in their registers; kills discard per lane; the colour is written where
// the shader runs on.
TEST(PixelOutputs, InputsAndKillsPerLane) {
    std::string text = std::string(kPixelHeader) + R"(code
    exec @kill seq=a
    alloc colors
    exece @out seq=aa
@kill:
    alu vop=kill_gt sop=retain_prev a=r0.x b=c0.x
@out:
    alu vop=add sop=retain_prev export=oC0 vmask=xyzw a=r0 b=r1
    alu vop=max sop=retain_prev export=oC1 vmask=xyzw a=r1 b=r1
)";
    execution::DrawInputs draw;
    draw.pixelConstants[0] = {1.5f, 0, 0, 0};
    auto quad = quadAt(0, 0);
    for (uint32_t l = 0; l < 4; ++l) {
        quad[l].interpolators[0] = {float(l), 0, 0, 1};
        quad[l].interpolators[17] = {0, 10, 0, 0};
    }
    QuadResult r = runQuad(text, draw, quad);
    EXPECT_EQ(r.outputMask, 0b11u);
    for (uint32_t l = 0; l < 4; ++l) {
        EXPECT_EQ(r.lanes[l].killed, l >= 2) << l;
        EXPECT_EQ(r.lanes[l].colors[0].value, (Float4{float(l), 10, 0, 1})) << l;
        EXPECT_EQ(r.lanes[l].colors[1].value, (Float4{0, 10, 0, 0})) << l;
    }
}

// The alpha test runs on colour 0's alpha against the reference from the draw's flags.
TEST(PixelOutputs, AlphaTest) {
    std::string text = std::string(kPixelHeader) + R"(code
    alloc colors
    exece @out seq=a
@out:
    alu vop=max sop=retain_prev export=oC0 vmask=xyzw a=r0 b=r0
)";
    struct Case {
        uint32_t function;
        float alpha;
        bool killed;
    } cases[] = {
        {0, 0.0f, false}, {1, 0.5f, true},  {2, 0.25f, false}, {2, 0.5f, true},  {3, 0.5f, false},
        {3, kNaN, true},  {4, 0.5f, false}, {5, 0.5f, true},   {6, kNaN, false}, {6, 0.5f, true},
        {7, 0.5f, false}, {7, kNaN, true},  {8, kNaN, false},  {9, 0.0f, false},
    };
    for (const Case& c : cases) {
        execution::DrawInputs draw;
        draw.draw.flags.alphaTestFunction = c.function;
        draw.draw.flags.alphaReferenceBits = std::bit_cast<uint32_t>(0.5f);
        auto quad = quadAt(0, 0);
        for (auto& p : quad)
            p.interpolators[0] = {0, 0, 0, c.alpha};
        QuadResult r = runQuad(text, draw, quad);
        EXPECT_EQ(r.lanes[0].killed, c.killed) << c.function << " " << c.alpha;
        EXPECT_EQ(r.lanes[0].killedUndefined, 0) << c.function << " " << c.alpha;
    }
    // Against a reference of 0, a denormal alpha passes or fails as the device flushes it or
    // not; against 0.5 the flush changes nothing.
    const float denormal = std::bit_cast<float>(1u);
    for (uint32_t function : {3u, 5u, 6u}) {
        for (float reference : {0.0f, 0.5f}) {
            execution::DrawInputs draw;
            draw.draw.flags.alphaTestFunction = function;
            draw.draw.flags.alphaReferenceBits = std::bit_cast<uint32_t>(reference);
            auto quad = quadAt(0, 0);
            for (auto& p : quad)
                p.interpolators[0] = {0, 0, 0, denormal};
            QuadResult r = runQuad(text, draw, quad);
            EXPECT_EQ(r.lanes[0].killedUndefined != 0, reference == 0.0f)
                << function << " " << reference;
        }
    }
}

// Depth is the incoming depth unless the shader's path exported one; the screen position
// register gets the scaled pixel position with x negated on back faces.
TEST(PixelOutputs, DepthAndScreenPosition) {
    std::string text = R"(shader pixel
interpolator TEXCOORD 0 r0
reads_vpos
code
    exec @setp seq=a
    pexec @depth seq=a cond=1
    alloc colors
    exece @out seq=a
@setp:
    alu vop=max sop=setp_gt c=r0.x
@depth:
    alu vop=max sop=retain_prev export=oDepth vmask=x a=r0.y b=r0.y
@out:
    alu vop=max sop=retain_prev export=oC0 vmask=xyzw a=r1 b=r1
)";
    execution::DrawInputs draw;
    draw.scale.renderScale = {1, 1, 0.5f, 2};
    auto quad = quadAt(4, 6);
    quad[0].interpolators[0] = {1, 0.75f, 0, 0};
    quad[2].interpolators[0] = {1, 1.5f, 0, 0};  // the depth target holds at most 1
    quad[3].frontFace = false;
    QuadResult r = runQuad(text, draw, quad);
    EXPECT_EQ(r.outputMask, 0x11u);
    EXPECT_EQ(r.lanes[0].depth, 0.75f);
    EXPECT_EQ(r.lanes[1].depth, 0.5f);
    EXPECT_EQ(r.lanes[2].depth, 1.0f);
    // Lane 0 sits at (4.5, 6.5): (4.5 * 0.5 - 0.5, 6.5 * 2 - 0.5).
    EXPECT_EQ(r.lanes[0].colors[0].value, (Float4{1.75f, 12.5f, 0, 0}));
    // Lane 3 at (5.5, 7.5), back face.
    EXPECT_EQ(r.lanes[3].colors[0].value, (Float4{-2.25f, 14.5f, 0, 0}));
}

// A kill decided by an undefined value leaves the lane's fate undefined.
TEST(PixelOutputs, UndefinedKillIsMarked) {
    std::string text = std::string(kPixelHeader) + R"(code
    exec @a seq=aa
    alloc colors
    exece @out seq=a
@a:
    alu vop=maxa sop=retain_prev a=r0 b=r0
    alu vop=kill_eq sop=retain_prev a=c0 b=r1 rel1 addr=a0
@out:
    alu vop=max sop=retain_prev export=oC0 vmask=xyzw a=r1 b=r1
)";
    execution::DrawInputs draw;
    auto quad = quadAt(0, 0);
    quad[1].interpolators[0] = {0, 0, 0, kNaN};
    QuadResult r = runQuad(text, draw, quad);
    EXPECT_EQ(r.lanes[0].killedUndefined, 0);
    EXPECT_TRUE(r.lanes[0].killed);
    EXPECT_NE(r.lanes[1].killedUndefined & kUndefinedConversion, 0);
}

}  // namespace
}  // namespace zuinterp_test
