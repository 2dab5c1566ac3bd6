// Vertex fetch as the console decodes it: one element of guest vertex data, read from the bytes
// of a vertex buffer and turned into four floats by the rules of zushaders/abi.h
// (VertexFormatWord, kVertexFormats): endian swap, per-format component widths, signed and
// unsigned, normalised and integer, signed-without-zero, exponent adjust, element swizzle.
//
// The buffer bytes are what the host uploads (DrawInputs::buffers): dwords are read little-endian
// from them and then swapped by the word's endian field, so big-endian guest data carries endian
// 2 (8-in-32).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "draw/draw_inputs.h"

namespace zushaders::interp {

using execution::Float4;

// The endian swap of one dword.
uint32_t swapVertexDword(uint32_t value, VertexEndian endian);

// Decodes up to four already swapped dwords (only the format's dword count is read) into the
// fetched X, Y, Z, W before the element swizzle; components past the format's count are 0. An
// undefined format number (count 0) gives (0, 0, 0, 1).
Float4 decodeVertexDwords(const std::array<uint32_t, 4>& dwords, VertexFormatWord word);

// The element swizzle of the word: codes 0-3 pick a fetched component, 5 gives one, 4, 6 and 7
// give zero.
Float4 applyElementSwizzle(const Float4& fetched, VertexFormatWord word);

// One element at byteOffset of buffer: the format's dwords, swapped, decoded and swizzled. The
// low two bits of the offset are ignored, as a byte-address buffer load ignores them. A dword
// that lies (even partly) past the end of the buffer reads as 0 and sets *outOfRange; the device
// is then free to return anything inside the buffer, so the caller must not compare the result.
// An undefined format number still reads one dword.
//
// *denormalScaled (when given) is set when a 32-bit float component is a denormal that the
// exponent adjust scales: a device that flushes denormal operands (lavapipe does) gives zero
// there, the exact product otherwise, so the result is the device's choice.
Float4 fetchVertexElement(std::span<const uint8_t> buffer, uint64_t byteOffset,
                          VertexFormatWord word, bool* outOfRange, bool* denormalScaled = nullptr);

// How far, in ulps of each component, the device's decode may lie from the exact value computed
// here: integer-to-float conversions are exact or correctly rounded, but normalisation divides
// (Vulkan allows 2.5 ulp for a division) and the exponent adjust multiplies by exp2 (3 + 2|e|
// ulp). Raw 32-bit floats without an exponent adjust and integer forms are exact (0).
uint32_t vertexElementUlpBudget(VertexFormatWord word);

// Why a fetch result cannot be compared with the device's; none set means it can.
struct FetchUndefined {
    bool outOfRange = false;      // a dword past the end of the buffer
    bool missingBuffer = false;   // the row names a buffer the draw does not have
    bool unaligned = false;       // a byte address that is not a multiple of 4
    bool rowOutOfRange = false;   // a vertex fetch row index of 16 or more
    bool denormalScaled = false;  // a denormal float scaled by the exponent adjust
    bool any() const {
        return outOfRange || missingBuffer || unaligned || rowOutOfRange || denormalScaled;
    }
};

// Binding mode (a vertex declaration element): row `binding` of the draw's vertex fetch table
// holds buffer, byte offset of element 0, byte stride and the VertexFormatWord. A row whose
// format is 0 is missing from the declaration and gives (0, 0, 0, 1) without reading memory (no
// swizzle). Addresses wrap at 32 bits as the shader's unsigned arithmetic does.
Float4 fetchBindingElement(const execution::DrawInputs& draw, uint32_t binding, uint32_t index,
                           FetchUndefined* undefined);

// Instruction mode (a vertex fetch whose format and layout come from the instruction): row
// `binding` holds buffer, base byte offset, byte size and the endian (bits 0-1). The address is
// index * strideBytes + offsetBytes (32-bit wrapping); at or past the row's byte size the
// element reads as four zero dwords (decoded and swizzled, no memory read). Otherwise the
// element is read at base + address with the row's endian merged into the word.
Float4 fetchRawElement(const execution::DrawInputs& draw, uint32_t binding, uint32_t index,
                       uint32_t strideBytes, int32_t offsetBytes, VertexFormatWord word,
                       FetchUndefined* undefined);

}  // namespace zushaders::interp
