// Builds small big-endian shader containers for the container reader's tests.
//
// Layout of a built container: the 24-byte header, then the register block, the constant table
// and the binding table (each only when given, in that order), then the microcode. The binding
// table is last in the first region because it runs to virtualSize. Tests that need a broken
// header or table patch the built bytes afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "zushaders/container.h"

namespace zutest {

using Bytes = std::vector<uint8_t>;
using Words = std::vector<uint32_t>;

inline constexpr size_t kVirtualSizeField = 4;
inline constexpr size_t kPhysicalSizeField = 8;
inline constexpr size_t kRegisterBlockField = 12;
inline constexpr size_t kConstantTableField = 16;
inline constexpr size_t kBindingTableField = 20;

inline void append32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}
inline void append16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
inline void appendWords(Bytes& out, const Words& words) {
    for (uint32_t w : words) {
        append32(out, w);
    }
}
inline void put32(Bytes& out, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[offset + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
}
inline void put16(Bytes& out, size_t offset, uint16_t v) {
    out[offset] = static_cast<uint8_t>(v >> 8);
    out[offset + 1] = static_cast<uint8_t>(v);
}
inline uint32_t get32(const Bytes& in, size_t offset) {
    return (uint32_t{in[offset]} << 24) | (uint32_t{in[offset + 1]} << 16) |
           (uint32_t{in[offset + 2]} << 8) | uint32_t{in[offset + 3]};
}

// Header of one write-list entry: address in the high half, word count in the low half.
inline uint32_t writeHeader(uint16_t address, uint16_t count) {
    return (uint32_t{address} << 16) | count;
}
// One complete write-list entry.
inline Words regWrite(uint16_t address, const Words& data) {
    Words entry{writeHeader(address, static_cast<uint16_t>(data.size()))};
    entry.insert(entry.end(), data.begin(), data.end());
    return entry;
}
inline Words concat(std::initializer_list<Words> parts) {
    Words all;
    for (const Words& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// A register block whose list size covers exactly the given list words.
inline Bytes registerBlock(const Words& list) {
    Bytes out(16, 0xA5);  // uninterpreted header bytes
    append32(out, static_cast<uint32_t>(list.size() * 4));
    append32(out, 0x5A5A5A5A);
    appendWords(out, list);
    return out;
}
inline constexpr size_t kRegisterListSizeInBlock = 16;

struct CtabConstant {
    std::string name;
    uint16_t set = 2;
    uint16_t reg = 0;
    uint16_t count = 1;
    std::array<uint16_t, 5> type{};  // class, type, rows, columns, elements
};

// Offsets inside a built D3D9 constant table, relative to its start T (4 bytes into the
// bytes returned by constantTable, behind the size prefix).
inline constexpr uint32_t kCtabCountField = 12;
inline constexpr uint32_t kCtabInfoField = 16;
inline constexpr uint32_t kCtabTargetField = 24;
inline constexpr uint32_t kCtabFirstEntry = 28;
inline uint32_t ctabEntry(uint32_t l) {
    return kCtabFirstEntry + 20 * l;
}

// Size prefix S, then the table: header, entries, type infos, strings (names, then target).
// An empty target string still gets its NUL; target = nullptr writes target offset 0.
inline Bytes constantTable(const std::vector<CtabConstant>& constants,
                           const char* target = "vs_3_0") {
    const auto count = static_cast<uint32_t>(constants.size());
    const uint32_t typeStart = kCtabFirstEntry + 20 * count;
    const uint32_t stringStart = typeStart + 16 * count;
    Bytes strings;
    std::vector<uint32_t> nameOffsets;
    for (const CtabConstant& c : constants) {
        nameOffsets.push_back(stringStart + static_cast<uint32_t>(strings.size()));
        strings.insert(strings.end(), c.name.begin(), c.name.end());
        strings.push_back(0);
    }
    uint32_t targetOffset = 0;
    if (target != nullptr) {
        targetOffset = stringStart + static_cast<uint32_t>(strings.size());
        strings.insert(strings.end(), target, target + std::strlen(target));
        strings.push_back(0);
    }
    while (strings.size() % 4 != 0) {
        strings.push_back(0);
    }
    Bytes table;
    appendWords(table, {0x1C, 0xC0DEC0DE, 0xFFFE0300, count, kCtabFirstEntry, 0, targetOffset});
    for (uint32_t l = 0; l < count; ++l) {
        const CtabConstant& c = constants[l];
        append32(table, nameOffsets[l]);
        append16(table, c.set);
        append16(table, c.reg);
        append16(table, c.count);
        append16(table, 0);
        append32(table, typeStart + 16 * l);
        append32(table, 0);
    }
    for (const CtabConstant& c : constants) {
        for (uint16_t field : c.type) {
            append16(table, field);
        }
        append16(table, 0);
        append32(table, 0);
    }
    table.insert(table.end(), strings.begin(), strings.end());
    Bytes out;
    append32(out, static_cast<uint32_t>(table.size()));
    out.insert(out.end(), table.begin(), table.end());
    return out;
}
// Patches a u32 of a table made by constantTable, at an offset relative to T.
inline void patchCtab32(Bytes& ctab, uint32_t offsetFromT, uint32_t v) {
    put32(ctab, 4 + offsetFromT, v);
}

// Pixel binding table: B[0] flags, B[1] bits 8-15 count, B[6] mask, entries from B[8].
inline Words pixelBindings(uint32_t flags, uint32_t countField, uint32_t mask,
                           const Words& interpolators) {
    Words b{flags, countField << 8, 0, 0, 0, 0, mask, 0};
    b.insert(b.end(), interpolators.begin(), interpolators.end());
    return b;
}
// Vertex binding table: lists at B[listOffset + 10]; padded to the 11-dword minimum.
inline Words vertexBindings(uint32_t flags, const Words& fetches, const Words& outputs,
                            uint32_t listOffset = 0) {
    Words b(10 + listOffset, 0);
    b[0] = flags;
    b[6] = listOffset;
    b[7] = static_cast<uint32_t>(fetches.size());
    b[8] = static_cast<uint32_t>(outputs.size());
    b.insert(b.end(), fetches.begin(), fetches.end());
    b.insert(b.end(), outputs.begin(), outputs.end());
    if (b.size() < 11) {
        b.resize(11, 0);
    }
    return b;
}
// Exported interpolator count field of a vertex table's B[0].
inline uint32_t exportedOutputs(uint32_t count) {
    return (count - 1) << 20;
}

// Interpolator dword: usage index, usage, register.
inline uint32_t interp(uint32_t usage, uint32_t index, uint32_t reg) {
    return index | (usage << 4) | (reg << 8);
}
// Vfetch binding dword: instruction slot, usage, usage index.
inline uint32_t vfetch(uint32_t slot, uint32_t usage, uint32_t index) {
    return slot | (usage << 12) | (index << 16);
}

struct Container {
    zushaders::ShaderStage stage = zushaders::ShaderStage::Pixel;
    Bytes registerBlock;
    Bytes constantTable;
    Words bindingTable = Words(11, 0);  // valid for either stage
    Words microcode = {0x11223344, 0x55667788, 0x99AABBCC};

    Bytes build() const {
        Bytes out{0x10, 0x2A, 0x0E,
                  stage == zushaders::ShaderStage::Vertex ? uint8_t{1} : uint8_t{0}};
        out.resize(24, 0);
        auto place = [&out](const Bytes& table, size_t field) {
            if (!table.empty()) {
                put32(out, field, static_cast<uint32_t>(out.size()));
                out.insert(out.end(), table.begin(), table.end());
            }
        };
        place(registerBlock, kRegisterBlockField);
        place(constantTable, kConstantTableField);
        put32(out, kBindingTableField, static_cast<uint32_t>(out.size()));
        appendWords(out, bindingTable);
        put32(out, kVirtualSizeField, static_cast<uint32_t>(out.size()));
        put32(out, kPhysicalSizeField, static_cast<uint32_t>(microcode.size() * 4));
        appendWords(out, microcode);
        return out;
    }
};

// Parses a copy in an allocation of exactly the container's size, so that AddressSanitizer
// catches any read past the data.
inline zushaders::ContainerParseResult parse(const Bytes& bytes) {
    auto copy = std::make_unique<uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
    if (!bytes.empty()) {
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    }
    return zushaders::parseShaderContainer(copy.get(), bytes.size());
}
// The parse error, or "ok".
inline std::string parseMessage(const Bytes& bytes) {
    const auto result = parse(bytes);
    return result.ok ? std::string("ok") : result.error;
}

}  // namespace zutest
