// Compiled with IEEE strictness (-Gis): DXC's DXIL then carries no fast-math flags, and its
// SPIR-V declares SignedZeroInfNanPreserve. Each output is a result the float rules fix for a
// special input: v = (inf, 0, -0, +0) gives (NaN, NaN, +0, +0).
float4 main(float4 v : TEXCOORD0) : SV_Target
{
	return float4(v.x - v.x, v.x * v.y, v.z + v.w, max(v.w, v.z));
}
