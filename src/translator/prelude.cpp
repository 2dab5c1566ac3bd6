// The prelude: the fixed HLSL library at the top of every translated shader, and its
// fingerprint. The text is kept below exactly as it is emitted (one source line per prelude
// line, tabs included); only the line ends change, to CR LF, when the text is first built.
// It is split into a few literals so that no single one grows past what every compiler
// accepts in one string literal.
#include <mutex>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <xxhash.h>

#include "common/byte_io.h"
#include "zushaders/abi.h"
#include "zushaders/translator.h"

namespace zushaders {

namespace detail {
// Written at build time from the translator's sources (cmake/TranslatorFingerprint.cmake).
extern const uint64_t kTranslatorSourceFingerprint;
}  // namespace detail

namespace {

// Header comment, include guard, and the binding table.
constexpr const char kPreludeBindings[] =
    R"zu(// Tarrow native renderer: the prelude every translated shader starts with.
//
// This file is the shader side of the binding and constant model shared with the host renderer.
// The host side is include/zushaders/abi.h; the two change together, and kAbiVersion there is bumped on every change.
// Compiler settings: DXC, HLSL 2021; DXIL vs_6_0 / ps_6_0; SPIR-V Vulkan 1.2 with DX buffer layout.
//
// Bindings (DXIL register / space = Vulkan binding / descriptor set):
//   b0 / space0  ZUVertexConstants  float4 zu_VC[256]: vertex float constants c0-c255 (device +1920, 4096 bytes)
//   b1 / space0  ZUPixelConstants   float4 zu_PC[256]: pixel float constants c0-c255 (device +6016, 4096 bytes)
//   b2 / space0  ZUDrawConstants    bool and loop constants, descriptor indices, vertex fetch, clip planes, transform, flags
//   t0 / space1  zu_Tex2D[]         Texture2D<float4>: 2D textures; 1D textures are bound as Nx1 2D textures
//   t0 / space2  zu_Tex3D[]         Texture3D<float4>: 3D textures
//   t0 / space3  zu_TexCube[]       TextureCube<float4>: cube textures
//   t0 / space4  zu_Tex2DArray[]    Texture2DArray<float4>: stacked 3D textures (bit 31 of the texture index)
//   s0 / space5  zu_Sampler[]       SamplerState: samplers
//   t0 / space6  zu_Buffer[]        ByteAddressBuffer: vertex data in guest (big-endian) layout
//   b3 / space0  ZUScaleConstants   (written by the shader only when it needs it) host to guest size factors
//   b4 / space0  ZUAmbientOcclusion (written by the shader only when it needs it) ambient occlusion input

#ifndef ZU_COMMON_HLSLI
#define ZU_COMMON_HLSLI

// The largest finite float, 3.40282347e38.
#define ZU_FLT_MAX asfloat(0x7F7FFFFFu)

cbuffer ZUVertexConstants : register(b0, space0)
{
	float4 zu_VC[256];
};

cbuffer ZUPixelConstants : register(b1, space0)
{
	float4 zu_PC[256];
};

cbuffer ZUDrawConstants : register(b2, space0)
{
	uint4 zu_Bool[2];          // bool constant n: bit (n & 31) of dword n >> 5
	uint4 zu_Loop[8];          // loop constant i in dword i: count 0-7, start 8-15, step 16-23 (signed)
	uint4 zu_TextureIndex[8];  // per texture fetch constant: descriptor index, bit 31 = stacked 3D
	uint4 zu_VSSampler[8];     // vertex shader sampler slots: indices into zu_Sampler
	uint4 zu_PSSampler[8];     // pixel shader sampler slots: indices into zu_Sampler
	uint4 zu_VertexFetch[16];  // per vertex binding: buffer, byte offset, byte stride or size, format word or endian
	float4 zu_ClipPlane[6];    // user clip planes in clip space
	float4 zu_NdcScale;        // xyz: position scale into host clip space
	float4 zu_NdcOffset;       // xyz: added to the position times w
	uint4 zu_Flags;            // x clip plane mask, y alpha test function, z alpha reference bits, w reserved
};

Texture2D<float4> zu_Tex2D[] : register(t0, space1);
Texture3D<float4> zu_Tex3D[] : register(t0, space2);
TextureCube<float4> zu_TexCube[] : register(t0, space3);
Texture2DArray<float4> zu_Tex2DArray[] : register(t0, space4);
SamplerState zu_Sampler[] : register(s0, space5);
ByteAddressBuffer zu_Buffer[] : register(t0, space6);
)zu";

// Constant reads and the comparison rules everything else builds on.
constexpr const char kPreludeConstants[] = R"zu(
// ---------------------------------------------------------------- constants

// Float constant reads; an index outside 0-255 (negative included) reads zero, and the array
// index itself is clamped so the read never leaves the buffer.
float4 zu_VSConst(int index)
{
	float4 v = zu_VC[min(uint(index), 255u)];
	return select(uint(index) < 256u, v, float4(0.0, 0.0, 0.0, 0.0));
}

float4 zu_PSConst(int index)
{
	float4 v = zu_PC[min(uint(index), 255u)];
	return select(uint(index) < 256u, v, float4(0.0, 0.0, 0.0, 0.0));
}

// Not-equal is unordered: true when either side is NaN. Written as a negated ==, because
// != becomes an ordered compare in SPIR-V.
bool zu_Ne(float a, float b)
{
	return !(a == b);
}

bool4 zu_Ne(float4 a, float4 b)
{
	return !(a == b);
}

// Greater-or-equal is ordered: false when either side is NaN. The NaN test is on the integer
// bits so that no float-mode assumption of a driver can fold it away.
bool zu_Ge(float a, float b)
{
	bool ordered = and((asuint(a) & 0x7FFFFFFFu) <= 0x7F800000u, (asuint(b) & 0x7FFFFFFFu) <= 0x7F800000u);
	return and(a >= b, ordered);
}

bool4 zu_Ge(float4 a, float4 b)
{
	bool4 ordered = and((asuint(a) & 0x7FFFFFFFu) <= 0x7F800000u, (asuint(b) & 0x7FFFFFFFu) <= 0x7F800000u);
	return and(a >= b, ordered);
}

// Bool constant n is bit (n & 31) of dword n >> 5; dword d is component d & 3 of element d >> 2.
bool zu_BoolConst(uint index)
{
	return ((zu_Bool[index >> 7][(index >> 5) & 3u] >> (index & 31u)) & 1u) != 0u;
}

uint zu_LoopConst(uint index)
{
	return zu_Loop[index >> 2][index & 3u];
}

uint zu_TexIndex(uint slot)
{
	return zu_TextureIndex[slot >> 2][slot & 3u];
}

SamplerState zu_VSSamplerState(uint binding)
{
	return zu_Sampler[zu_VSSampler[binding >> 2][binding & 3u]];
}

SamplerState zu_PSSamplerState(uint binding)
{
	return zu_Sampler[zu_PSSampler[binding >> 2][binding & 3u]];
}
)zu";

// Arithmetic with the Xenos rules, and the cube instruction.
constexpr const char kPreludeAlu[] = R"zu(
// ---------------------------------------------------------------- ALU helpers

// Zero or a denormal times anything is +0, also times infinity or NaN. The denormal test is
// explicit (1.17549435e-38 is the smallest normal float) because hosts need not flush denormals.
float4 zu_Mul(float4 a, float4 b)
{
	bool4 zero = or(abs(a) < 1.17549435e-38, abs(b) < 1.17549435e-38);
	return select(zero, float4(0.0, 0.0, 0.0, 0.0), a * b);
}

float zu_Muls(float a, float b)
{
	bool zero = or(abs(a) < 1.17549435e-38, abs(b) < 1.17549435e-38);
	return select(zero, 0.0, a * b);
}

// +infinity becomes replacement, -infinity becomes -replacement; everything else passes.
float zu_ClampInf(float v, float replacement)
{
	uint bits = asuint(v);
	float signedReplacement = select((bits & 0x80000000u) != 0u, -replacement, replacement);
	return select((bits & 0x7FFFFFFFu) == 0x7F800000u, signedReplacement, v);
}

// The IEEE forms are exact at 1 (exp at 0), and log, rsq and sqrt of a negative number are NaN,
// explicitly, since Vulkan leaves those undefined and allows a few ulp at 1. The log of +infinity
// is +infinity without calling log2: the DXIL validator rejects a log2 of a constant infinity.
float zu_Exp(float a)
{
	return select(a == 0.0, 1.0, exp2(a));
}

float zu_Log(float a)
{
	return select(a == 1.0, 0.0, select(a < 0.0, asfloat(0x7FC00000u), select(a == asfloat(0x7F800000u), a, log2(a))));
}

float zu_Rcp(float a)
{
	return select(a == 1.0, 1.0, 1.0 / a);
}

float zu_Rsq(float a)
{
	return select(a == 1.0, 1.0, select(a < 0.0, asfloat(0x7FC00000u), rsqrt(a)));
}

float zu_Sqrt(float a)
{
	return select(a < 0.0, asfloat(0x7FC00000u), sqrt(a));
}

// Clamping forms (C): an infinite result becomes ZU_FLT_MAX with its sign.
// Flushing forms (F): an infinite result becomes a zero of the same sign.
float zu_RcpC(float a)
{
	return zu_ClampInf(zu_Rcp(a), ZU_FLT_MAX);
}

float zu_RcpF(float a)
{
	float r = zu_Rcp(a);
	uint bits = asuint(r);
	return select((bits & 0x7FFFFFFFu) == 0x7F800000u, asfloat(bits & 0x80000000u), r);
}

float zu_RsqC(float a)
{
	return zu_ClampInf(zu_Rsq(a), ZU_FLT_MAX);
}

float zu_RsqF(float a)
{
	float r = zu_Rsq(a);
	uint bits = asuint(r);
	return select((bits & 0x7FFFFFFFu) == 0x7F800000u, asfloat(bits & 0x80000000u), r);
}

float zu_LogC(float a)
{
	float r = zu_Log(a);
	return select(asuint(r) == 0xFF800000u, -ZU_FLT_MAX, r);
}

// Multiply by the previous result, or -ZU_FLT_MAX when that result or b is unusable.
float zu_MulsPrev2(float a, float b, float previous)
{
	bool previousBad = or(previous == -ZU_FLT_MAX, (asuint(previous) & 0x7FFFFFFFu) >= 0x7F800000u);
	bool bBad = or((asuint(b) & 0x7FFFFFFFu) >= 0x7F800000u, b <= 0.0);
	return select(or(previousBad, bBad), -ZU_FLT_MAX, zu_Muls(a, previous));
}

// The clamp modifier: [0, 1], and NaN becomes 0. Not saturate(): in SPIR-V that is an FClamp,
// whose result Vulkan leaves undefined for NaN. The NaN test is on the integer bits, and the
// min/max only ever see a number.
float4 zu_Saturate(float4 v)
{
	bool4 nan = (asuint(v) & 0x7FFFFFFFu) > 0x7F800000u;
	return select(nan, float4(0.0, 0.0, 0.0, 0.0), min(max(v, 0.0), 1.0));
}

float zu_Saturate(float v)
{
	bool nan = (asuint(v) & 0x7FFFFFFFu) > 0x7F800000u;
	return select(nan, 0.0, min(max(v, 0.0), 1.0));
}

// The bias of a sample with a computed level of detail, within -16..15.99; NaN is -16, as
// HLSL's clamp gives it, and not left to an FClamp as in SPIR-V.
float zu_LodBias(float level)
{
	bool nan = (asuint(level) & 0x7FFFFFFFu) > 0x7F800000u;
	return select(nan, -16.0, min(max(level, -16.0), 15.99));
}

// Maximum and minimum are comparisons, not the host's max/min: a NaN in either operand gives b.
float4 zu_Max(float4 a, float4 b)
{
	return select(zu_Ge(a, b), a, b);
}

float4 zu_Min(float4 a, float4 b)
{
	return select(a < b, a, b);
}

// Dot products multiply by the Xenos rule and add left to right.
float zu_Dot4(float4 a, float4 b)
{
	float4 p = zu_Mul(a, b);
	return p.x + p.y + p.z + p.w;
}

float zu_Dot3(float4 a, float4 b)
{
	float4 p = zu_Mul(a, b);
	return p.x + p.y + p.z;
}

float zu_Dot2Add(float4 a, float4 b, float4 c)
{
	float4 p = zu_Mul(a, b);
	return p.x + p.y + c.x;
}

// The largest component; ties go to the earlier component, a NaN loses every comparison.
float zu_Max4(float4 a)
{
	float zw = select(zu_Ge(a.z, a.w), a.z, a.w);
	float yzw = select(and(zu_Ge(a.y, a.z), zu_Ge(a.y, a.w)), a.y, zw);
	return select(and(and(zu_Ge(a.x, a.y), zu_Ge(a.x, a.z)), zu_Ge(a.x, a.w)), a.x, yzw);
}

float4 zu_Dst(float4 a, float4 b)
{
	return float4(1.0, zu_Muls(a.y, b.y), a.z, b.w);
}

// The cube instruction: operand 0 holds the direction as (z, any, x, y). The result is
// (T, S, 2 * major axis, face) with faces +X 0, -X 1, +Y 2, -Y 3, +Z 4, -Z 5.
float4 zu_Cube(float4 src0)
{
	float x = src0.z;
	float y = src0.w;
	float z = src0.x;
	float4 onZ = float4(-y, select(z < 0.0, -x, x), z, select(z < 0.0, 5.0, 4.0));
	float4 onY = float4(select(y < 0.0, -z, z), x, y, select(y < 0.0, 3.0, 2.0));
	float4 onX = float4(-y, select(x < 0.0, z, -z), x, select(x < 0.0, 1.0, 0.0));
	bool zMajor = and(abs(z) >= abs(x), abs(z) >= abs(y));
	float4 r = select(zMajor, onZ, select(abs(y) >= abs(x), onY, onX));
	r.z *= 2.0;
	return r;
}

// A TextureCube direction from what a cube fetch receives: (S, T, face), S and T in [1, 2].
// A negative or NaN face reads face 0, anything above 5 reads face 5.
float3 zu_CubeDirection(float3 c)
{
	float u = (c.x - 1.5) * 2.0;
	float v = (c.y - 1.5) * 2.0;
	uint face = uint(min(select(c.z >= 0.0, c.z, 0.0), 5.0));
	if (face == 0u)
		return float3(1.0, -v, -u);
	if (face == 1u)
		return float3(-1.0, -v, u);
	if (face == 2u)
		return float3(u, 1.0, v);
	if (face == 3u)
		return float3(u, -1.0, -v);
	if (face == 4u)
		return float3(u, -v, 1.0);
	return float3(-u, -v, -1.0);
}
)zu";

// Table-driven decoding of vertices from guest memory.
constexpr const char kPreludeVertexFetch[] = R"zu(
// ---------------------------------------------------------------- vertex fetch

// Endian swap: 1 bytes within each 16-bit half, 2 all four bytes, 3 the two 16-bit halves.
uint zu_Swap(uint v, uint endian)
{
	if (endian == 1u)
		return ((v & 0x00FF00FFu) << 8) | ((v & 0xFF00FF00u) >> 8);
	if (endian == 2u)
		return (v << 24) | ((v & 0x0000FF00u) << 8) | ((v >> 8) & 0x0000FF00u) | (v >> 24);
	if (endian == 3u)
		return (v << 16) | (v >> 16);
	return v;
}

uint zu_VertexFormatDwords(uint format)
{
	if (format == 26u || format == 32u || format == 34u || format == 37u)
		return 2u;
	if (format == 57u)
		return 3u;
	if (format == 35u || format == 38u)
		return 4u;
	return 1u;
}

// One packed integer component of width bits (at most 31) at bit offset of v.
float zu_UnpackPacked(uint v, uint offset, uint width, uint word)
{
	float s = float(int(v << (32u - width - offset)) >> int(32u - width));
	float range = float((1u << width) - 1u);
	float openGl = (s + 0.5) * 2.0 / range;
	float direct = max(-1.0, s / float((1u << (width - 1u)) - 1u));
	float sn = select((word & 0x100u) != 0u, openGl, direct);
	float u = float((v >> offset) & ((1u << width) - 1u));
	float un = u / range;
	bool integer = (word & 0x80u) != 0u;
	return select((word & 0x40u) != 0u, select(integer, s, sn), select(integer, u, un));
}

// One 32-bit integer component; signed normalised values are not clamped to -1 here.
float zu_Unpack32(uint v, uint word)
{
	bool integer = (word & 0x80u) != 0u;
	float sr = float(int(v));
	float snOpenGl = (sr + 0.5) / 2147483647.5;
	float sn = sr / 2147483647.0;
	sr = select(integer, sr, select((word & 0x100u) != 0u, snOpenGl, sn));
	float ur = float(v);
	ur = select(integer, ur, ur / 4294967295.0);
	return select((word & 0x40u) != 0u, sr, ur);
}

// Format descriptor: component widths at bits 6c to 6c+5, count at bits 24-26, kind at bits
// 27-28 (0 packed integers, 1 16-bit floats, 2 32-bit floats); 0 for an undefined format.
uint zu_VertexFormatDesc(uint format)
{
	switch (format)
	{
	case 6u: return 0x04208208u;   // 8_8_8_8
	case 7u: return 0x0408A28Au;   // 2_10_10_10
	case 16u: return 0x0300A2CBu;  // 10_11_11
	case 17u: return 0x0300B2CAu;  // 11_11_10
	case 25u: return 0x02000410u;  // 16_16
	case 26u: return 0x04410410u;  // 16_16_16_16
	case 31u: return 0x0A000410u;  // 16_16_FLOAT
	case 32u: return 0x0C410410u;  // 16_16_16_16_FLOAT
	case 33u: return 0x01000020u;  // 32
	case 34u: return 0x02000820u;  // 32_32
	case 35u: return 0x04820820u;  // 32_32_32_32
	case 36u: return 0x11000020u;  // 32_FLOAT
	case 37u: return 0x12000820u;  // 32_32_FLOAT
	case 38u: return 0x14820820u;  // 32_32_32_32_FLOAT
	case 57u: return 0x13020820u;  // 32_32_32_FLOAT
	default: return 0u;
	}
}

// Decodes up to four already swapped dwords by the format descriptor, one small loop for
// every format. Components at and after the count stay 0; the element swizzle adds ones.
float4 zu_DecodeVertex(uint4 d, uint word)
{
	uint desc = zu_VertexFormatDesc(word & 0x3Fu);
	uint count = (desc >> 24) & 7u;
	if (count == 0u)
		return float4(0.0, 0.0, 0.0, 1.0);
	uint kind = (desc >> 27) & 3u;
	float4 r = float4(0.0, 0.0, 0.0, 0.0);
	uint position = 0u;
	[loop] for (uint c = 0u; c < count; c++)
	{
		uint width = (desc >> (6u * c)) & 63u;
		uint part = position >> 5;
		uint dword = select(part == 0u, d.x, select(part == 1u, d.y, select(part == 2u, d.z, d.w)));
		uint shift = position & 31u;
		float value;
		if (kind == 2u)
			value = asfloat(dword);
		else if (kind == 1u)
			value = f16tof32(dword >> shift);
		else if (width == 32u)
			value = zu_Unpack32(dword, word);
		else
			value = zu_UnpackPacked(dword, shift, min(width, 31u), word);
		r = select(uint4(0u, 1u, 2u, 3u) == c, value.xxxx, r);
		position += width;
	}
	int e = int(word << 15) >> 26;
	if (e != 0)
		r *= exp2(float(e));
	return r;
}

// Swizzle codes: 0-3 fetched X, Y, Z, W; 5 one; 4, 6 and 7 zero.
float zu_SwizzleComponent(float4 v, uint s)
{
	return select(s == 5u, 1.0, select(s < 4u, v[min(s, 3u)], 0.0));
}

float4 zu_ApplyElementSwizzle(float4 v, uint word)
{
	uint s = word >> 17;
	return float4(zu_SwizzleComponent(v, s & 7u), zu_SwizzleComponent(v, (s >> 3) & 7u),
		zu_SwizzleComponent(v, (s >> 6) & 7u), zu_SwizzleComponent(v, (s >> 9) & 7u));
}

// Reads as many dwords as the format needs, swaps them, decodes and swizzles.
float4 zu_LoadVertex(uint buffer, uint byteAddress, uint word)
{
	uint endian = (word >> 9) & 3u;
	uint n = zu_VertexFormatDwords(word & 0x3Fu);
	uint4 d = uint4(0u, 0u, 0u, 0u);
	d.x = zu_Swap(zu_Buffer[buffer].Load(byteAddress), endian);
	if (n > 1u)
		d.y = zu_Swap(zu_Buffer[buffer].Load(byteAddress + 4u), endian);
	if (n > 2u)
		d.z = zu_Swap(zu_Buffer[buffer].Load(byteAddress + 8u), endian);
	if (n > 3u)
		d.w = zu_Swap(zu_Buffer[buffer].Load(byteAddress + 12u), endian);
	return zu_ApplyElementSwizzle(zu_DecodeVertex(d, word), word);
}

// Binding mode: element index through row binding of zu_VertexFetch. A row with format 0 is
// missing from the declaration; the branch keeps its buffer index from being used at all.
float4 zu_FetchElement(uint binding, uint index)
{
	uint4 e = zu_VertexFetch[binding];
	[branch] if ((e.w & 0x3Fu) == 0u)
	{
		return float4(0.0, 0.0, 0.0, 1.0);
	}
	return zu_LoadVertex(e.x, e.y + index * e.z, e.w);
}

// Instruction mode: format and layout from the instruction, buffer, base, size and endian from
// the row. Reads at or past the buffer's byte size decode four zero dwords.
float4 zu_FetchRaw(uint binding, uint index, uint strideBytes, int offsetBytes, uint word)
{
	uint4 e = zu_VertexFetch[binding];
	uint address = uint(int(index * strideBytes) + offsetBytes);
	[branch] if (address >= e.z)
	{
		return zu_ApplyElementSwizzle(zu_DecodeVertex(uint4(0u, 0u, 0u, 0u), word), word);
	}
	return zu_LoadVertex(e.x, e.y + address, word | ((e.w & 3u) << 9));
}
)zu";

// Fixed-function emulation and the closing guard.
constexpr const char kPreludeFixedFunction[] = R"zu(
// ---------------------------------------------------------------- fixed-function pieces

#ifdef ZU_PIXEL_SHADER
// Alpha test with the D3DCMP functions: 1 never, 2 less, 3 equal, 4 less-equal, 5 greater,
// 6 not-equal, 7 greater-equal, 8 and above always; 0 is off.
void zu_AlphaTest(float alpha)
{
	uint func = zu_Flags.y;
	if (func == 0u)
		return;
	float reference = asfloat(zu_Flags.z);
	bool pass = true;
	switch (func)
	{
	case 1u: pass = false; break;
	case 2u: pass = alpha < reference; break;
	case 3u: pass = alpha == reference; break;
	case 4u: pass = alpha <= reference; break;
	case 5u: pass = alpha > reference; break;
	case 6u: pass = zu_Ne(alpha, reference); break;
	case 7u: pass = alpha >= reference; break;
	default: pass = true; break;
	}
	if (!pass)
		discard;
}
#endif

// User clip plane distance; a disabled plane is 1.0.
float zu_ClipDistance(float4 position, uint plane)
{
	bool enabled = ((zu_Flags.x >> plane) & 1u) != 0u;
	return select(enabled, dot(position, zu_ClipPlane[plane]), 1.0);
}

#endif
)zu";

std::string buildPreludeText() {
    std::string text;
    for (const char* part : {kPreludeBindings, kPreludeConstants, kPreludeAlu, kPreludeVertexFetch,
                             kPreludeFixedFunction}) {
        for (const char* c = part; *c != '\0'; ++c) {
            if (*c == '\n')
                text.push_back('\r');
            text.push_back(*c);
        }
    }
    return text;
}

}  // namespace

std::string_view preludeText() {
    // A function-local static is initialised exactly once, thread-safely, on first use.
    static const std::string text = buildPreludeText();
    return text;
}

uint64_t translatorSourceFingerprint() {
    return detail::kTranslatorSourceFingerprint;
}

uint64_t preludeFingerprint() {
    static const uint64_t value = [] {
        const std::string_view prelude = preludeText();
        detail::ByteWriter bytes;
        bytes.u64(translatorSourceFingerprint());
        // Literals are written through {fmt}; another version may write them differently.
        bytes.u32(FMT_VERSION);
        bytes.u32(kAbiVersion);
        bytes.count(prelude.size());
        bytes.bytes(prelude.data(), prelude.size());
        const std::vector<uint8_t> all = bytes.take();
        return static_cast<uint64_t>(XXH3_64bits(all.data(), all.size()));
    }();
    return value;
}

uint64_t toolchainKey(std::string_view compilerDescription) {
    return toolchainKey(preludeFingerprint(), compilerDescription);
}

uint64_t toolchainKey(uint64_t prelude, std::string_view compilerDescription) {
    detail::ByteWriter bytes;
    bytes.u64(prelude);  // low half first, as two little-endian 32-bit numbers
    bytes.count(compilerDescription.size());
    bytes.bytes(compilerDescription.data(), compilerDescription.size());
    const std::vector<uint8_t> all = bytes.take();
    return static_cast<uint64_t>(XXH3_64bits(all.data(), all.size()));
}

}  // namespace zushaders
