// Host side of the binding and constant model that every translated shader's prelude declares.
//
// A DXIL register and space equal the Vulkan binding and descriptor set. Anything changed here
// changes the prelude too, and the other way round; kAbiVersion is bumped on every change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zushaders {

// Bumped whenever the binding model changes on either side.
inline constexpr uint32_t kAbiVersion = 2;

// ---------------------------------------------------------------------------------------------
// Bindings

// Constant buffers: register bN in kConstantBufferSpace.
inline constexpr uint32_t kConstantBufferSpace = 0;
inline constexpr uint32_t kVertexConstantsRegister = 0;  // ZUVertexConstants: float4 zu_VC[256]
inline constexpr uint32_t kPixelConstantsRegister = 1;   // ZUPixelConstants: float4 zu_PC[256]
inline constexpr uint32_t kDrawConstantsRegister = 2;    // ZUDrawConstants (struct below)
inline constexpr uint32_t kScaleConstantsRegister = 3;   // ZUScaleConstants, when a shader uses it
inline constexpr uint32_t kAmbientOcclusionRegister =
    4;  // ZUAmbientOcclusion, when a shader uses it

// Unbounded resource arrays: register t0 (samplers s0), one space each.
inline constexpr uint32_t kResourceArrayRegister = 0;
inline constexpr uint32_t kTexture2DSpace = 1;       // zu_Tex2D: Texture2D<float4>; 1D as Nx1 2D
inline constexpr uint32_t kTexture3DSpace = 2;       // zu_Tex3D: Texture3D<float4>
inline constexpr uint32_t kTextureCubeSpace = 3;     // zu_TexCube: TextureCube<float4>
inline constexpr uint32_t kTexture2DArraySpace = 4;  // zu_Tex2DArray: stacked 3D textures
inline constexpr uint32_t kSamplerSpace = 5;         // zu_Sampler: SamplerState
inline constexpr uint32_t kVertexBufferSpace = 6;    // zu_Buffer: ByteAddressBuffer, guest layout

// The constant-buffer registers of kConstantBufferSpace, in register order.
inline constexpr uint32_t kConstantBufferRegisters[] = {
    kVertexConstantsRegister, kPixelConstantsRegister, kDrawConstantsRegister,
    kScaleConstantsRegister, kAmbientOcclusionRegister};
inline constexpr uint32_t kConstantBufferCount = 5;

// What one unbounded array at kResourceArrayRegister holds.
enum class ResourceArrayKind : uint32_t {
    Texture2D,       // Texture2D<float4>
    Texture3D,       // Texture3D<float4>
    TextureCube,     // TextureCube<float4>
    Texture2DArray,  // Texture2DArray<float4>
    Sampler,         // SamplerState
    ByteBuffer,      // ByteAddressBuffer
};

struct ResourceArraySpace {
    uint32_t space = 0;
    ResourceArrayKind kind = ResourceArrayKind::Texture2D;
};

// Every space that holds an unbounded array, in space order.
inline constexpr ResourceArraySpace kResourceArraySpaces[] = {
    {kTexture2DSpace, ResourceArrayKind::Texture2D},
    {kTexture3DSpace, ResourceArrayKind::Texture3D},
    {kTextureCubeSpace, ResourceArrayKind::TextureCube},
    {kTexture2DArraySpace, ResourceArrayKind::Texture2DArray},
    {kSamplerSpace, ResourceArrayKind::Sampler},
    {kVertexBufferSpace, ResourceArrayKind::ByteBuffer},
};

// Spaces 0 to kSpaceCount - 1 are all in use: the constant buffers' and one per array.
inline constexpr uint32_t kSpaceCount = 7;

static_assert(sizeof(kConstantBufferRegisters) / sizeof(uint32_t) == kConstantBufferCount);
static_assert([] {
    bool used[kSpaceCount] = {};
    used[kConstantBufferSpace] = true;
    for (const ResourceArraySpace& array : kResourceArraySpaces) {
        if (array.space >= kSpaceCount || used[array.space])
            return false;
        used[array.space] = true;
    }
    for (bool u : used) {
        if (!u)
            return false;
    }
    return true;
}());

// The float constant buffers: 256 float4 each, copied from the guest device state.
inline constexpr uint32_t kFloatConstantCount = 256;
inline constexpr uint32_t kFloatConstantBufferSize = kFloatConstantCount * 16;  // 4096 bytes
inline constexpr uint32_t kDeviceVertexConstantsOffset = 1920;  // byte offset in the device state
inline constexpr uint32_t kDevicePixelConstantsOffset = 6016;

// Bit 31 of a texture descriptor index selects zu_Tex2DArray (a stacked 3D texture).
inline constexpr uint32_t kStackedTextureBit = 0x80000000u;

// The interpolator slots that link the vertex to the pixel stage, in order: TEXCOORD0-15,
// COLOR0-1 and WBPOS1-2 (POSITION1-2 on the guest).
inline constexpr uint32_t kInterpolatorSlotCount = 20;

// ---------------------------------------------------------------------------------------------
// ZUDrawConstants (register b2): standard constant-buffer packing, every element 16 bytes.

// One row of zu_VertexFetch. Binding mode (a vertex declaration element): buffer, byte offset
// of element 0, byte stride, VertexFormatWord. Instruction mode (a patched vertex fetch):
// buffer, base byte offset, byte size (fetches at or past it read 0), endian in bits 0-1.
struct ZUVertexFetchRow {
    uint32_t buffer = 0;  // index into zu_Buffer
    uint32_t byteOffset = 0;
    uint32_t strideOrSize = 0;  // binding mode: stride; instruction mode: byte size
    uint32_t wordOrEndian = 0;  // binding mode: VertexFormatWord; instruction mode: endian
};

struct ZUDrawFlags {
    uint32_t clipPlaneMask = 0;       // bit n enables clip plane n
    uint32_t alphaTestFunction = 0;   // 0 off, 1-8 as D3DCMP (AlphaTestFunction)
    uint32_t alphaReferenceBits = 0;  // the alpha reference (0-1) as float bits
    uint32_t reserved = 0;
};

// Alpha test functions, numbered as D3DCMP; values above 8 also always pass.
enum class AlphaTestFunction : uint32_t {
    Off = 0,
    Never = 1,
    Less = 2,
    Equal = 3,
    LessEqual = 4,
    Greater = 5,
    NotEqual = 6,
    GreaterEqual = 7,
    Always = 8,
};

struct ZUDrawConstants {
    // 256 bool constants: constant n is bit (n & 31) of dword n >> 5.
    uint32_t boolWords[8] = {};
    // 32 loop constants, one dword each: bits 0-7 count, 8-15 start, 16-23 step (signed).
    uint32_t loopConstants[32] = {};
    // Per texture fetch constant: descriptor index into the texture arrays (kStackedTextureBit).
    uint32_t textureIndex[32] = {};
    // Sampler binding slots (in ShaderBindings sampler order): indices into zu_Sampler.
    uint32_t vsSampler[32] = {};
    uint32_t psSampler[32] = {};
    ZUVertexFetchRow vertexFetch[16] = {};
    float clipPlane[6][4] = {};  // user clip planes in clip space
    float ndcScale[4] = {};      // xyz: vertex position scale into host clip space
    float ndcOffset[4] = {};     // xyz: added to the vertex position times w
    ZUDrawFlags flags = {};
};

static_assert(offsetof(ZUDrawConstants, boolWords) == 0);
static_assert(offsetof(ZUDrawConstants, loopConstants) == 32);
static_assert(offsetof(ZUDrawConstants, textureIndex) == 160);
static_assert(offsetof(ZUDrawConstants, vsSampler) == 288);
static_assert(offsetof(ZUDrawConstants, psSampler) == 416);
static_assert(offsetof(ZUDrawConstants, vertexFetch) == 544);
static_assert(offsetof(ZUDrawConstants, clipPlane) == 800);
static_assert(offsetof(ZUDrawConstants, ndcScale) == 896);
static_assert(offsetof(ZUDrawConstants, ndcOffset) == 912);
static_assert(offsetof(ZUDrawConstants, flags) == 928);
static_assert(sizeof(ZUVertexFetchRow) == 16);
static_assert(sizeof(ZUDrawFlags) == 16);
static_assert(sizeof(ZUDrawConstants) == 944);

inline constexpr uint32_t kDrawConstantsSize = sizeof(ZUDrawConstants);

inline constexpr void setBoolConstant(ZUDrawConstants& constants, uint32_t index, bool value) {
    uint32_t& word = constants.boolWords[(index >> 5) & 7];
    uint32_t bit = 1u << (index & 31);
    word = value ? (word | bit) : (word & ~bit);
}

inline constexpr bool boolConstant(const ZUDrawConstants& constants, uint32_t index) {
    return ((constants.boolWords[(index >> 5) & 7] >> (index & 31)) & 1u) != 0;
}

// A loop constant: iteration count, start value and signed step.
inline constexpr uint32_t makeLoopConstant(uint32_t count, uint32_t start, int32_t step) {
    return (count & 0xFF) | ((start & 0xFF) << 8) | ((static_cast<uint32_t>(step) & 0xFF) << 16);
}

// ---------------------------------------------------------------------------------------------
// VertexFormatWord: the 32-bit description of one vertex element that the vertex fetch row
// holds in binding mode and a vertex fetch instruction passes in instruction mode.
//
//   bits 0-5   format (Xenos vertex format number)
//   bit 6      signed
//   bit 7      integer (not normalised)
//   bit 8      signed values without zero (OpenGL style normalisation)
//   bits 9-10  endian: 0 none, 1 8-in-16, 2 8-in-32, 3 16-in-32
//   bits 11-16 exponent adjust, signed (-32 to 31)
//   bits 17-28 element swizzle, 3 bits per result component x, y, z, w (VertexSwizzle)
//   bits 29-31 reserved, 0

enum class VertexEndian : uint32_t { None = 0, Swap8In16 = 1, Swap8In32 = 2, Swap16In32 = 3 };

// Element swizzle codes: take a fetched component, or a constant (6 and 7 also give zero).
enum class VertexSwizzle : uint32_t { X = 0, Y = 1, Z = 2, W = 3, Zero = 4, One = 5 };

struct VertexFormatWord {
    uint32_t value = 0;

    static constexpr uint32_t kFormatMask = 0x3Fu;
    static constexpr uint32_t kSignedBit = 1u << 6;
    static constexpr uint32_t kIntegerBit = 1u << 7;
    static constexpr uint32_t kSignedNoZeroBit = 1u << 8;
    static constexpr uint32_t kEndianShift = 9;
    static constexpr uint32_t kExponentShift = 11;
    static constexpr uint32_t kSwizzleShift = 17;
    // X, Y, Z, W in order.
    static constexpr uint32_t kIdentitySwizzle = 0x688u;

    constexpr uint32_t format() const { return value & kFormatMask; }
    constexpr bool isSigned() const { return (value & kSignedBit) != 0; }
    constexpr bool isInteger() const { return (value & kIntegerBit) != 0; }
    constexpr bool isSignedNoZero() const { return (value & kSignedNoZeroBit) != 0; }
    constexpr VertexEndian endian() const {
        return static_cast<VertexEndian>((value >> kEndianShift) & 3u);
    }
    constexpr int32_t exponentAdjust() const { return static_cast<int32_t>(value << 15) >> 26; }
    // The 12-bit swizzle field, and the code of one result component (0 x to 3 w).
    constexpr uint32_t swizzle() const { return (value >> kSwizzleShift) & 0xFFFu; }
    constexpr uint32_t swizzleCode(uint32_t component) const {
        return (swizzle() >> (3 * (component & 3))) & 7u;
    }

    constexpr VertexFormatWord& setFormat(uint32_t format) {
        value = (value & ~kFormatMask) | (format & kFormatMask);
        return *this;
    }
    constexpr VertexFormatWord& setSigned(bool on) { return setFlag(kSignedBit, on); }
    constexpr VertexFormatWord& setInteger(bool on) { return setFlag(kIntegerBit, on); }
    constexpr VertexFormatWord& setSignedNoZero(bool on) { return setFlag(kSignedNoZeroBit, on); }
    constexpr VertexFormatWord& setEndian(VertexEndian endian) {
        value = (value & ~(3u << kEndianShift)) |
                ((static_cast<uint32_t>(endian) & 3u) << kEndianShift);
        return *this;
    }
    // Values outside -32..31 keep only their low six bits.
    constexpr VertexFormatWord& setExponentAdjust(int32_t exponent) {
        value = (value & ~(0x3Fu << kExponentShift)) |
                ((static_cast<uint32_t>(exponent) & 0x3Fu) << kExponentShift);
        return *this;
    }
    constexpr VertexFormatWord& setSwizzle(uint32_t field) {
        value = (value & ~(0xFFFu << kSwizzleShift)) | ((field & 0xFFFu) << kSwizzleShift);
        return *this;
    }
    constexpr VertexFormatWord& setSwizzle(VertexSwizzle x, VertexSwizzle y, VertexSwizzle z,
                                           VertexSwizzle w) {
        return setSwizzle(static_cast<uint32_t>(x) | (static_cast<uint32_t>(y) << 3) |
                          (static_cast<uint32_t>(z) << 6) | (static_cast<uint32_t>(w) << 9));
    }

    // A word with the given format, flags cleared, no endian swap and the identity swizzle.
    static constexpr VertexFormatWord make(uint32_t format) {
        VertexFormatWord word;
        word.setFormat(format).setSwizzle(kIdentitySwizzle);
        return word;
    }

    constexpr bool operator==(const VertexFormatWord&) const = default;

private:
    constexpr VertexFormatWord& setFlag(uint32_t bit, bool on) {
        value = on ? (value | bit) : (value & ~bit);
        return *this;
    }
};

static_assert(sizeof(VertexFormatWord) == 4);

// ---------------------------------------------------------------------------------------------
// Vertex formats the decoder knows. Any other format number has no components: the element
// reads one dword and decodes to (0, 0, 0, 1) before the swizzle.

enum class VertexFormatKind : uint8_t { Packed = 0, Float16 = 1, Float32 = 2 };

struct VertexFormatInfo {
    uint32_t format = 0;
    const char* name = "";
    uint32_t dwords = 1;     // dwords read per element
    uint8_t widths[4] = {};  // bits per component x, y, z, w, packed from bit 0 up
    uint32_t count = 0;      // component count
    VertexFormatKind kind = VertexFormatKind::Packed;
};

inline constexpr VertexFormatInfo kVertexFormats[] = {
    {6, "8_8_8_8", 1, {8, 8, 8, 8}, 4, VertexFormatKind::Packed},
    {7, "2_10_10_10", 1, {10, 10, 10, 2}, 4, VertexFormatKind::Packed},
    {16, "10_11_11", 1, {11, 11, 10, 0}, 3, VertexFormatKind::Packed},
    {17, "11_11_10", 1, {10, 11, 11, 0}, 3, VertexFormatKind::Packed},
    {25, "16_16", 1, {16, 16, 0, 0}, 2, VertexFormatKind::Packed},
    {26, "16_16_16_16", 2, {16, 16, 16, 16}, 4, VertexFormatKind::Packed},
    {31, "16_16_FLOAT", 1, {16, 16, 0, 0}, 2, VertexFormatKind::Float16},
    {32, "16_16_16_16_FLOAT", 2, {16, 16, 16, 16}, 4, VertexFormatKind::Float16},
    {33, "32", 1, {32, 0, 0, 0}, 1, VertexFormatKind::Packed},
    {34, "32_32", 2, {32, 32, 0, 0}, 2, VertexFormatKind::Packed},
    {35, "32_32_32_32", 4, {32, 32, 32, 32}, 4, VertexFormatKind::Packed},
    {36, "32_FLOAT", 1, {32, 0, 0, 0}, 1, VertexFormatKind::Float32},
    {37, "32_32_FLOAT", 2, {32, 32, 0, 0}, 2, VertexFormatKind::Float32},
    {38, "32_32_32_32_FLOAT", 4, {32, 32, 32, 32}, 4, VertexFormatKind::Float32},
    {57, "32_32_32_FLOAT", 3, {32, 32, 32, 0}, 3, VertexFormatKind::Float32},
};

// The known format's facts, or null for an undefined format number.
inline constexpr const VertexFormatInfo* findVertexFormat(uint32_t format) {
    for (const VertexFormatInfo& info : kVertexFormats) {
        if (info.format == format)
            return &info;
    }
    return nullptr;
}

inline constexpr uint32_t vertexFormatDwords(uint32_t format) {
    const VertexFormatInfo* info = findVertexFormat(format);
    return info != nullptr ? info->dwords : 1;
}

// The descriptor the shader's decoder works from: widths at bits 6c to 6c+5, count at bits
// 24-26, kind at bits 27-28; 0 for an undefined format.
inline constexpr uint32_t vertexFormatDescriptor(uint32_t format) {
    const VertexFormatInfo* info = findVertexFormat(format);
    if (info == nullptr)
        return 0;
    uint32_t desc = 0;
    for (uint32_t c = 0; c < 4; ++c)
        desc |= static_cast<uint32_t>(info->widths[c] & 63u) << (6 * c);
    return desc | (info->count << 24) | (static_cast<uint32_t>(info->kind) << 27);
}

// The widths of every format cover exactly the dwords it reads.
static_assert([] {
    for (const VertexFormatInfo& info : kVertexFormats) {
        uint32_t bits = 0;
        for (uint32_t c = 0; c < info.count; ++c)
            bits += info.widths[c];
        if ((bits + 31) / 32 != info.dwords)
            return false;
    }
    return true;
}());

}  // namespace zushaders
