// The outputs of every translated vertex shader, in its order: the stages that stand in for a
// translated vertex shader, or read what one wrote, declare them this way so that the
// signatures link register for register.
struct ZUVertexOut {
	float4 position : SV_Position;
	float4 slot[16] : TEXCOORD0;
	float4 color[2] : COLOR0;
	float4 wbpos1 : WBPOS1;
	float4 wbpos2 : WBPOS2;
	float4 clip0 : SV_ClipDistance0;
	float2 clip1 : SV_ClipDistance1;
};
