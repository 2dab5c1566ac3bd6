// After the loop, `previous` is the header phi's value of the last iteration, while the latch
// has already computed the next one. v = (2, 3, 0, 1) runs the loop once and gives (7, 2, 0, 1).
float4 main(float4 v : TEXCOORD0) : SV_Target
{
	float a = v.x;
	float previous = 0.0;
	uint n = uint(v.w);
	[loop] for (uint i = 0; i < n; i++)
	{
		previous = a;
		a = a * v.y + 1.0;
	}
	return float4(a, previous, 0.0, 1.0);
}
