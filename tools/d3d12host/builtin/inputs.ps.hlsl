// Writes what the rasterizer gave a pixel shader, four values per pass: passes 0-4 the
// interpolator slots 4p to 4p+3; pass 5 the position, then (front facing, covered, 0, 0).
// Inputs are declared like a translated pixel shader's (perspective, pixel centre), so each
// pixel sees exactly what a translated pixel shader of the same draw sees.
cbuffer ZUPass : register(b0, space100) { uint zu_Pass; };

struct Targets {
	float4 t0 : SV_Target0;
	float4 t1 : SV_Target1;
	float4 t2 : SV_Target2;
	float4 t3 : SV_Target3;
};

Targets main(float4 position : SV_Position, float4 slot[16] : TEXCOORD0,
             float4 color[2] : COLOR0, float4 wbpos1 : WBPOS1, float4 wbpos2 : WBPOS2,
             bool face : SV_IsFrontFace)
{
	float4 all[20];
	[unroll] for (uint s = 0; s < 16; ++s)
		all[s] = slot[s];
	all[16] = color[0];
	all[17] = color[1];
	all[18] = wbpos1;
	all[19] = wbpos2;
	Targets o;
	if (zu_Pass < 5) {
		o.t0 = all[zu_Pass * 4];
		o.t1 = all[zu_Pass * 4 + 1];
		o.t2 = all[zu_Pass * 4 + 2];
		o.t3 = all[zu_Pass * 4 + 3];
	} else {
		o.t0 = position;
		o.t1 = float4(face ? 1.0 : 0.0, 1.0, 0.0, 0.0);
		o.t2 = 0.0;
		o.t3 = 0.0;
	}
	return o;
}
