// A console multiply (zero when either factor is below the smallest normal) of log2 of a
// boolean: with v = (0, -2.75, 0, 0), a = log2(0) = -inf and the product is +inf. DXC keeps
// every step in its DXIL; compiled with IEEE strictness (-Gis).
float4 main(float4 v : TEXCOORD0) : SV_Target
{
	bool one = v.x == 1.0;
	float c = one ? 1.0 : 0.0;
	float a = one ? 0.0 : log2(c);
	float b = v.y;
	bool small = abs(a) < 1.17549435e-38 || abs(b) < 1.17549435e-38;
	float r = small ? 0.0 : a * b;
	return float4(r, a, c, b);
}
