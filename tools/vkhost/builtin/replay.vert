#version 450
// Replays per-vertex values the caller gives: a position in the convention a translated vertex
// shader writes (y up; the y flip the compiler adds to translated vertex shaders is done here
// too) and the 20 interpolator slots at the locations translated pixel shaders read them from.

layout(set = 0, binding = 8, std430) readonly buffer ReplayVertices {
    vec4 values[];  // per vertex: position, then slots 0-19
};

layout(location = 0) out vec4 slot0;
layout(location = 1) out vec4 slot1;
layout(location = 2) out vec4 slot2;
layout(location = 3) out vec4 slot3;
layout(location = 4) out vec4 slot4;
layout(location = 5) out vec4 slot5;
layout(location = 6) out vec4 slot6;
layout(location = 7) out vec4 slot7;
layout(location = 8) out vec4 slot8;
layout(location = 9) out vec4 slot9;
layout(location = 10) out vec4 slot10;
layout(location = 11) out vec4 slot11;
layout(location = 12) out vec4 slot12;
layout(location = 13) out vec4 slot13;
layout(location = 14) out vec4 slot14;
layout(location = 15) out vec4 slot15;
layout(location = 16) out vec4 slot16;
layout(location = 17) out vec4 slot17;
layout(location = 18) out vec4 slot18;
layout(location = 19) out vec4 slot19;

void main() {
    uint base = uint(gl_VertexIndex) * 21u;
    vec4 position = values[base];
    gl_Position = vec4(position.x, -position.y, position.zw);
    // Point lists are drawn one pixel large.
    gl_PointSize = 1.0;
    slot0 = values[base + 1u];
    slot1 = values[base + 2u];
    slot2 = values[base + 3u];
    slot3 = values[base + 4u];
    slot4 = values[base + 5u];
    slot5 = values[base + 6u];
    slot6 = values[base + 7u];
    slot7 = values[base + 8u];
    slot8 = values[base + 9u];
    slot9 = values[base + 10u];
    slot10 = values[base + 11u];
    slot11 = values[base + 12u];
    slot12 = values[base + 13u];
    slot13 = values[base + 14u];
    slot14 = values[base + 15u];
    slot15 = values[base + 16u];
    slot16 = values[base + 17u];
    slot17 = values[base + 18u];
    slot18 = values[base + 19u];
    slot19 = values[base + 20u];
}
