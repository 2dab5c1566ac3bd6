// A console dot product (each product zero when a factor is below the smallest normal) of a
// vector with one infinite component by (-1, -1, -1): with v = (0.25, 0.5, 0, 0), c.z =
// log2 of a false comparison = -inf and the sum is +inf. Compiled with IEEE strictness (-Gis).
static const float4 kMinusOne = float4(-1.0, -1.0, -1.0, -1.0);

float4 main(float4 v : TEXCOORD0) : SV_Target
{
	bool one = v.z == 1.0;
	float flag = one ? 1.0 : 0.0;
	float4 c = float4(v.x, v.y, one ? 0.0 : log2(flag), v.w);
	bool4 small = or(abs(c) < 1.17549435e-38, abs(kMinusOne) < 1.17549435e-38);
	float4 p = select(small, 0.0, c * kMinusOne);
	return float4(p.x + p.y + p.z, p.x, p.z, flag);
}
