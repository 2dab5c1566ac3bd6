/*
 * Turns Direct3D results into readable errors and finds out which colour targets a compiled pixel
 * shader writes. d3dCheck shortens the text of a failed call to its method name and appends the
 * code that hresultText spells out. dxilTargetMask walks the container's output signature on its
 * own, with every offset checked against the buffer before it is read.
 */
#include <cstdio>
#include <cstring>
#include <string_view>

#include "d3d12host/d3d12_platform.h"
#include "d3d12host/host.h"

namespace zushaders::d3d12host {

std::string hresultText(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(result));
    // HRESULT is signed and failure codes have the top bit set, so the switch compares the
    // unsigned value.
    switch (static_cast<uint32_t>(result)) {
        case 0x80070057u:
            return std::string(code) + " (E_INVALIDARG)";
        case 0x8007000Eu:
            return std::string(code) + " (E_OUTOFMEMORY)";
        case 0x80004001u:
            return std::string(code) + " (E_NOTIMPL)";
        case 0x80004005u:
            return std::string(code) + " (E_FAIL)";
        case 0x887A0005u:
            return std::string(code) + " (DXGI_ERROR_DEVICE_REMOVED)";
        case 0x887A0006u:
            return std::string(code) + " (DXGI_ERROR_DEVICE_HUNG)";
        case 0x887A0001u:
            return std::string(code) + " (DXGI_ERROR_INVALID_CALL)";
        default:
            return code;
    }
}

bool d3dCheck(HRESULT result, const char* call, std::string* error) {
    if (SUCCEEDED(result))
        return true;
    if (error != nullptr) {
        // Cutting at the first parenthesis drops the arguments, so arrows inside them cannot
        // mislead the search below.
        std::string expression(call);
        expression = expression.substr(0, expression.find('('));
        // "device->CreateFence" reads as "CreateFence".
        if (const size_t arrow = expression.rfind("->"); arrow != std::string::npos)
            expression = expression.substr(arrow + 2);
        *error = expression + " failed: " + hresultText(result);
    }
    return false;
}

namespace {

// Copies the bytes because parts need not be aligned for a 32-bit read; callers check the range
// first.
uint32_t readU32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

}  // namespace

uint32_t dxilTargetMask(const std::vector<uint8_t>& container) {
    // A DXBC-style container: "DXBC", a 16-byte digest, version, total size, part count, then
    // the offsets of the parts, each a four-character code and a size before its data.
    if (container.size() < 32 || std::memcmp(container.data(), "DXBC", 4) != 0)
        return 0;
    const uint32_t parts = readU32(container, 28);
    // Dividing the space left, not multiplying the count, keeps a huge part count from
    // overflowing.
    if (parts > (container.size() - 32) / 4)
        return 0;
    for (uint32_t p = 0; p < parts; ++p) {
        const size_t at = readU32(container, 32 + 4 * size_t{p});
        if (at > container.size() || container.size() - at < 8 ||
            std::memcmp(container.data() + at, "OSG1", 4) != 0)
            continue;
        const size_t size = readU32(container, at + 4);
        const size_t base = at + 8;
        // The size must fit in what follows the part header and hold the two words read next, the
        // element count and the offset of the first element.
        if (size > container.size() - base || size < 8)
            return 0;
        const uint32_t count = readU32(container, base);
        const uint32_t first = readU32(container, base + 4);
        // Each element is 32 bytes: stream, name offset, semantic index, system value, ...
        constexpr size_t kElementSize = 32;
        if (first > size || count > (size - first) / kElementSize)
            return 0;
        uint32_t mask = 0;
        for (uint32_t e = 0; e < count; ++e) {
            const size_t element = base + first + e * kElementSize;
            const uint32_t name = readU32(container, element + 4);
            const uint32_t index = readU32(container, element + 8);
            // Names are offsets from the part's data. The length is capped at the part's end, as a
            // name may lack its terminator.
            if (name >= size)
                continue;
            const char* text = reinterpret_cast<const char*>(container.data() + base + name);
            const std::string_view semantic(text, strnlen(text, size - name));
            constexpr std::string_view kTarget = "SV_TARGET";
            bool isTarget = semantic.size() == kTarget.size();
            // Clearing bit 0x20 folds case, so "SV_Target" matches too.
            for (size_t i = 0; isTarget && i < kTarget.size(); ++i)
                isTarget = (semantic[i] & ~0x20) == (kTarget[i] & ~0x20);
            // Indices 0 and 2 give mask 5; the limit keeps the shift within 32 bits.
            if (isTarget && index < 32)
                mask |= 1u << index;
        }
        return mask;
    }
    return 0;
}

}  // namespace zushaders::d3d12host
