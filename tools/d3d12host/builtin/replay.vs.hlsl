// Replays per-vertex values the caller gives: a position in the convention a translated vertex
// shader writes and the 20 interpolator slots, under the semantics translated pixel shaders read.
#include "vertex_out.hlsli"

// Per vertex: position, then slots 0-19. The register and space are the host's own, outside
// the binding model.
StructuredBuffer<float4> zu_ReplayVertices : register(t0, space100);

ZUVertexOut main(uint vertex : SV_VertexID)
{
	ZUVertexOut o;
	const uint base = vertex * 21;
	o.position = zu_ReplayVertices[base];
	[unroll] for (uint s = 0; s < 16; ++s)
		o.slot[s] = zu_ReplayVertices[base + 1 + s];
	o.color[0] = zu_ReplayVertices[base + 17];
	o.color[1] = zu_ReplayVertices[base + 18];
	o.wbpos1 = zu_ReplayVertices[base + 19];
	o.wbpos2 = zu_ReplayVertices[base + 20];
	o.clip0 = 0.0;
	o.clip1 = 0.0;
	return o;
}
