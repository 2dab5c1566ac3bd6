#version 450
// Writes what the rasterizer gave a pixel shader, four values per pass: passes 0-4 the
// interpolator slots 4p to 4p+3; pass 5 the position, then (front facing, covered, 0, 0).
// Inputs are declared like a translated pixel shader's (perspective, pixel centre), so each
// pixel sees exactly what a translated pixel shader of the same draw sees.

layout(push_constant) uniform Pass {
    uint index;
} pass;

layout(location = 0) in vec4 slot0;
layout(location = 1) in vec4 slot1;
layout(location = 2) in vec4 slot2;
layout(location = 3) in vec4 slot3;
layout(location = 4) in vec4 slot4;
layout(location = 5) in vec4 slot5;
layout(location = 6) in vec4 slot6;
layout(location = 7) in vec4 slot7;
layout(location = 8) in vec4 slot8;
layout(location = 9) in vec4 slot9;
layout(location = 10) in vec4 slot10;
layout(location = 11) in vec4 slot11;
layout(location = 12) in vec4 slot12;
layout(location = 13) in vec4 slot13;
layout(location = 14) in vec4 slot14;
layout(location = 15) in vec4 slot15;
layout(location = 16) in vec4 slot16;
layout(location = 17) in vec4 slot17;
layout(location = 18) in vec4 slot18;
layout(location = 19) in vec4 slot19;

layout(location = 0) out vec4 target0;
layout(location = 1) out vec4 target1;
layout(location = 2) out vec4 target2;
layout(location = 3) out vec4 target3;

void main() {
    switch (pass.index) {
    case 0u: target0 = slot0; target1 = slot1; target2 = slot2; target3 = slot3; break;
    case 1u: target0 = slot4; target1 = slot5; target2 = slot6; target3 = slot7; break;
    case 2u: target0 = slot8; target1 = slot9; target2 = slot10; target3 = slot11; break;
    case 3u: target0 = slot12; target1 = slot13; target2 = slot14; target3 = slot15; break;
    case 4u: target0 = slot16; target1 = slot17; target2 = slot18; target3 = slot19; break;
    default:
        target0 = gl_FragCoord;
        target1 = vec4(gl_FrontFacing ? 1.0 : 0.0, 1.0, 0.0, 0.0);
        target2 = vec4(0.0);
        target3 = vec4(0.0);
        break;
    }
}
