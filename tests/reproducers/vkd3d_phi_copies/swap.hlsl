// Two values trade places on every iteration: the loop header's phis read each other on the
// back edge. v = (2, 3, 0, 1) runs the loop once and gives (3, 2, 0, 1).
float4 main(float4 v : TEXCOORD0) : SV_Target
{
	float a = v.x;
	float b = v.y;
	uint n = uint(v.w);
	[loop] for (uint i = 0; i < n; i++)
	{
		float t = a;
		a = b;
		b = t;
	}
	return float4(a, b, 0.0, 1.0);
}
