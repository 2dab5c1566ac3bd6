// Compiled at -O0, `a` gets a loop-header phi whose back-edge value is the phi itself
// (%a = phi [v.x, entry], [%a, latch]): it changes only on the path that leaves the loop.
// That is valid SSA, and the DXIL validator signs it.
float4 main(float4 v : TEXCOORD0, uint4 n : TEXCOORD1) : SV_Target
{
	float a = v.x;
	[loop] for (uint i = 0; i < n.x; i++)
	{
		if (i == 1000000u)
		{
			a = v.z;
			break;
		}
	}
	return float4(a, 0.0, 0.0, 1.0);
}
