// Hands every vertex of a point list to stream output unchanged. Stream output straight from the
// vertex stage records the clip distances as 0 on vkd3d; through this stage they are kept.
// Nothing here is a system value, so nothing is rasterized or reinterpreted on the way.
#include "vertex_out.hlsli"

struct Captured {
	float4 position : ZUPOSITION;
	float4 slot[20] : ZUSLOT0;
	float4 clip0 : ZUCLIP0;
	float2 clip1 : ZUCLIP1;
};

[maxvertexcount(1)]
void main(point ZUVertexOut v[1], inout PointStream<Captured> stream)
{
	Captured c;
	c.position = v[0].position;
	[unroll] for (uint s = 0; s < 16; ++s)
		c.slot[s] = v[0].slot[s];
	c.slot[16] = v[0].color[0];
	c.slot[17] = v[0].color[1];
	c.slot[18] = v[0].wbpos1;
	c.slot[19] = v[0].wbpos2;
	c.clip0 = v[0].clip0;
	c.clip1 = v[0].clip1;
	stream.Append(c);
}
