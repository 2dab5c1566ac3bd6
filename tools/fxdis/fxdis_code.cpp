/*
 * Turns the words of a shader's microcode back into assembler text that encodes to the same bits.
 * controlFlowProgram finds the control-flow instructions at the front, disassembleMicrocode uses
 * their exec clauses to decide which later slots are ALU or fetch instructions, and the text
 * functions then decode the fields. Each decoded line passes through a settle function, which
 * assembles it again and compares the bits, so a decoder may leave out a field it cannot name: the
 * difference comes back as extra=, or the line becomes raw numbers. Labels have to be collected
 * from the whole control-flow program before the first line is printed, because jumps and clauses
 * may refer forward.
 */
#include "fxdis_code.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <set>
#include <string_view>

#include "fxasm.h"

namespace fxdis::detail {

namespace {

using SlotWords = std::array<uint32_t, 3>;

// Takes width bits starting at bit first, counted from the lowest: bits(0xABCD1234, 8, 8) is 0x12.
// The test for 32 is there because shifting a 32-bit value by its full width is undefined in C++;
// first must be below 32 for the same reason.
constexpr uint32_t bits(uint32_t word, unsigned first, unsigned width) {
    return (word >> first) & ((width >= 32) ? 0xFFFFFFFFu : ((1u << width) - 1u));
}

// The 64-bit form of bits for control-flow instructions. It has no guard for a full-width field,
// so width must stay below 64.
constexpr uint64_t bits64(uint64_t value, unsigned first, unsigned width) {
    return (value >> first) & ((uint64_t{1} << width) - 1u);
}

// Flips the sign bit and subtracts it again, which needs value to have no bits above width. With
// width 5, 0x1F becomes 0x0F and then 0x0F - 0x10 = -1, while 0x07 becomes 0x17 and comes back as
// 7.
int32_t signExtend(uint32_t value, unsigned width) {
    uint32_t sign = 1u << (width - 1);
    return static_cast<int32_t>((value ^ sign) - sign);
}

// ---- names of the text form ----

}  // namespace

std::string nameOr(const fxasm::detail::NameTable& table, uint32_t value) {
    const std::string_view name = table.nameOf(value);
    return name.empty() ? std::to_string(value) : std::string(name);
}

namespace {

std::string vectorOpcodeName(uint32_t op) {
    return nameOr(fxasm::detail::vectorOpcodes(), op);
}

std::string scalarOpcodeName(uint32_t op) {
    return nameOr(fxasm::detail::scalarOpcodes(), op);
}

std::string vertexFormatName(uint32_t format) {
    return nameOr(fxasm::detail::vertexFormats(), format);
}

// Differs from nameOr in its fallback: an opcode without a name is written as op=N, not as a bare
// number.
std::string textureFetchOpcode(uint32_t op) {
    const std::string_view name = fxasm::detail::fetchOpcodes().nameOf(op);
    return name.empty() ? fmt::format("op={}", op) : std::string(name);
}

constexpr char kComponents[] = "xyzw";

// The same register number has a different name in each stage, so the caller has to pass the right
// one. The memexport range is tested first because it is common to both stages; a number that no
// rule covers is printed as it is.
std::string exportName(uint32_t reg, bool vertex) {
    if (reg >= 32 && reg <= 37)
        return fmt::format("memexport{}", reg);
    if (vertex) {
        if (reg == 62)
            return "oPos";
        if (reg == 63)
            return "oMisc";
        if (reg < 16)
            return fmt::format("o{}", reg);
    } else {
        if (reg < 4)
            return fmt::format("oC{}", reg);
        if (reg == 61)
            return "oDepth";
    }
    return std::to_string(reg);
}

std::string registerName(uint32_t index, bool relative) {
    return relative ? fmt::format("r[{}+aL]", index) : fmt::format("r{}", index);
}

// Bit 0 stands for x and bit 3 for w, so 0b1010 gives yw. An empty mask is written as an
// underscore, which keeps the text after the dot or equals sign from being empty.
std::string writeMask(uint32_t mask) {
    std::string letters;
    for (unsigned i = 0; i < 4; ++i)
        if ((mask >> i) & 1u)
            letters += kComponents[i];
    return letters.empty() ? "_" : letters;
}

// ---- the assembler as the judge of every line ----

// Assembles one code line on its own and returns its slot words (for a control-flow line, the
// slot holding it as the first half).
std::optional<SlotWords> assembleLine(const std::string& line) {
    // The line is wrapped in the smallest program around it, so it must not depend on anything
    // outside itself. That is why labels cannot appear in it and control-flow lines are checked
    // with numeric addresses.
    fxasm::AssembleResult result = fxasm::assemble("shader pixel\ncode\n" + line + "\n");
    // Twelve bytes are one slot of three words; with fewer there is no slot to read, and the
    // caller falls back to raw numbers.
    if (!result.ok || result.bytes.size() < 12)
        return std::nullopt;
    // The slot is taken from the end of the container, where the only code line ends up, so the
    // size of the header before it does not matter.
    const uint8_t* p = result.bytes.data() + result.bytes.size() - 12;
    SlotWords words{};
    // The container stores words with the highest byte first: bytes 12 34 56 78 become 0x12345678
    // on a host of either byte order.
    for (unsigned i = 0; i < 3; ++i)
        words[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 |
                   uint32_t{p[4 * i + 2]} << 8 | uint32_t{p[4 * i + 3]};
    return words;
}

// A slot of 96 bits holds two control-flow instructions of 48 bits each. The first is word 0 plus
// the low half of word 1 as bits 32 to 47.
uint64_t firstControlFlow(const SlotWords& slot) {
    return uint64_t{slot[0]} | (uint64_t{slot[1] & 0xFFFF} << 32);
}

// The second instruction starts in the middle of word 1: its high half gives bits 0 to 15, and
// word 2 gives bits 16 to 47.
uint64_t secondControlFlow(const SlotWords& slot) {
    return uint64_t{slot[1] >> 16} | (uint64_t{slot[2]} << 16);
}

// An instruction line with extra=... for bits that its fields do not name; the raw slot when
// the fields would set a bit that the instruction does not have.
std::string settleInstruction(const std::string& text, const SlotWords& words) {
    std::optional<SlotWords> encoded = assembleLine(text);
    if (encoded) {
        SlotWords extra{};
        bool fits = true;
        for (unsigned i = 0; i < 3; ++i) {
            // extra= can only add bits. If the text encodes a 1 where the original word has a 0,
            // no extra value can repair it, and the raw form has to be used.
            fits = fits && ((*encoded)[i] & ~words[i]) == 0;
            extra[i] = words[i] & ~(*encoded)[i];
        }
        if (fits) {
            if (extra == SlotWords{})
                return text;
            std::string withExtra =
                fmt::format("{} extra=0x{:X},0x{:X},0x{:X}", text, extra[0], extra[1], extra[2]);
            // The extended line is assembled once more, so it is used only when it gives exactly
            // the original words. A refused line yields an empty optional, which compares unequal
            // to them.
            if (assembleLine(withExtra) == words)
                return withExtra;
        }
    }
    // The decoded text stays behind the semicolon as a hint for the reader; the numbers before it
    // carry the instruction.
    return fmt::format("raw 0x{:08X} 0x{:08X} 0x{:08X}  ; {}", words[0], words[1], words[2], text);
}

// ---- ALU ----

struct AluSource {
    bool isRegister;
    // For a constant, byte is the whole index from 0 to 255. For a register, bits 0 to 5 are the
    // index, bit 6 asks for addressing relative to aL and bit 7 for the absolute value.
    uint32_t byte, swizzle;
    bool negate;
};

// Swizzle letters of an ALU operand: component i reads (swizzle bits 2i..2i+1 + i) & 3; the
// assembler repeats the last letter, so repeated tail letters are left out.
std::string aluSwizzleLetters(uint32_t swizzle) {
    std::string letters;
    for (unsigned i = 0; i < 4; ++i)
        letters += kComponents[(bits(swizzle, 2 * i, 2) + i) & 3u];
    // The fields are offsets from each component's own position, so a swizzle of 0 is the identity
    // and needs no suffix.
    if (letters == "xyzw")
        return "";
    // A swizzle of 0x6C has the offsets 0, 3, 2, 1 and reads xxxx, which shrinks to x. One letter
    // is kept in any case.
    while (letters.size() > 1 && letters[letters.size() - 1] == letters[letters.size() - 2])
        letters.pop_back();
    return letters;
}

std::string aluOperand(const AluSource& source) {
    std::string swizzle = aluSwizzleLetters(source.swizzle);
    std::string dot = swizzle.empty() ? "" : "." + swizzle;
    std::string sign = source.negate ? "-" : "";
    // A constant has no room in its byte for an absolute-value bit; for constants aluText prints
    // the instruction-wide absconst flag instead.
    if (!source.isRegister)
        return fmt::format("{}c{}{}", sign, source.byte, dot);
    std::string reg = registerName(bits(source.byte, 0, 6), bits(source.byte, 6, 1) != 0);
    if (bits(source.byte, 7, 1) != 0)
        return fmt::format("{}|{}|{}", sign, reg, dot);
    return sign + reg + dot;
}

// Word 0 holds destinations, masks and the scalar opcode, word 1 swizzles, signs and the
// predicate, word 2 operand bytes and the vector opcode. Fields at their default are left out to
// keep lines short, and settleInstruction restores any bits that this loses.
std::string aluText(const SlotWords& w, bool vertex) {
    const uint32_t sop = bits(w[0], 26, 6);
    const uint32_t vop = bits(w[2], 24, 5);
    std::string text =
        fmt::format("alu vop={} sop={}", vectorOpcodeName(vop), scalarOpcodeName(sop));
    const uint32_t vdst = bits(w[0], 0, 6), sdst = bits(w[0], 8, 6);
    const uint32_t vmask = bits(w[0], 16, 4), smask = bits(w[0], 20, 4);
    // Bit 15 turns both destinations into export registers and changes what bit 14 means: zerofill
    // here, relative addressing of the scalar destination in the other branch.
    if (bits(w[0], 15, 1) != 0) {
        text += " export=" + exportName(vdst, vertex);
        if (sdst != vdst)
            text += " sexport=" + exportName(sdst, vertex);
        if (vmask != 0)
            text += " vmask=" + writeMask(vmask);
        if (smask != 0)
            text += " smask=" + writeMask(smask);
        if (bits(w[0], 14, 1) != 0)
            text += " zerofill";
    } else {
        auto destination = [](std::string_view key, uint32_t reg, bool relative, uint32_t mask) {
            std::string name = registerName(reg, relative);
            // A full mask needs no suffix, while an empty one is written as ._ so that a register
            // number with nothing written to it is not lost.
            if (mask == 0xF)
                return fmt::format(" {}={}", key, name);
            return fmt::format(" {}={}.{}", key, name, writeMask(mask));
        };
        // Only a destination whose register, relative bit and mask are all zero is dropped. With
        // r5 and mask 0 the text still says vdst=r5._ and keeps the number.
        if (vdst != 0 || bits(w[0], 6, 1) != 0 || vmask != 0)
            text += destination("vdst", vdst, bits(w[0], 6, 1) != 0, vmask);
        if (sdst != 0 || bits(w[0], 14, 1) != 0 || smask != 0)
            text += destination("sdst", sdst, bits(w[0], 14, 1) != 0, smask);
    }
    struct Operand {
        // swizzleAt and negateAt are bit positions in word 1, byteAt and selectAt in word 2.
        const char* key;
        unsigned swizzleAt, byteAt, negateAt, selectAt;
    };
    constexpr Operand kOperands[] = {
        {"a", 16, 16, 26, 31}, {"b", 8, 8, 25, 30}, {"c", 0, 0, 24, 29}};
    // These scalar opcodes read a constant and a register together, and the register number is
    // packed into bits that operand C otherwise uses.
    const bool secondRegister = sop >= 42 && sop <= 47;
    for (const Operand& operand : kOperands) {
        AluSource source{bits(w[2], operand.selectAt, 1) != 0, bits(w[2], operand.byteAt, 8),
                         bits(w[1], operand.swizzleAt, 8), bits(w[1], operand.negateAt, 1) != 0};
        // With a second scalar register, operand C is a constant and its select bit is taken.
        if (secondRegister && operand.key[0] == 'c')
            source.isRegister = false;
        // Plain r0 with the identity swizzle encodes as zeros apart from the select bit, so it is
        // left out as the default.
        bool isDefault =
            source.isRegister && source.byte == 0 && source.swizzle == 0 && !source.negate;
        if (!isDefault)
            text += fmt::format(" {}={}", operand.key, aluOperand(source));
    }
    if (secondRegister) {
        // The register number is put together from three places: four high bits from operand C's
        // swizzle, bit 1 from its select bit and bit 0 from the opcode itself. With 3 in the
        // swizzle bits, the select bit set and sop 43, it is 3 * 4 + 2 + 1 = r15.
        uint32_t reg = bits(w[1], 2, 4) << 2 | bits(w[2], 29, 1) << 1 | (sop & 1u);
        text += fmt::format(" sreg=r{}.{}", reg, kComponents[bits(w[1], 0, 2)]);
    }
    if (bits(w[0], 24, 1) != 0)
        text += " vsat";
    if (bits(w[0], 25, 1) != 0)
        text += " ssat";
    if (bits(w[0], 7, 1) != 0)
        text += " absconst";
    // Bit 28 says whether the instruction is predicated at all, and bit 27 the predicate value it
    // waits for.
    if (bits(w[1], 28, 1) != 0)
        text += fmt::format(" pred={}", bits(w[1], 27, 1));
    if (bits(w[1], 29, 1) != 0)
        text += " addr=a0";
    if (bits(w[1], 31, 1) != 0)
        text += " rel1";
    if (bits(w[1], 30, 1) != 0)
        text += " rel2";
    return text;
}

// ---- fetches ----

std::string fetchDestination(uint32_t reg, bool relative, uint32_t swizzle) {
    std::string name = registerName(reg, relative);
    // 0x688 is the codes 0, 1, 2, 3 in groups of three bits, lowest group first: the identity,
    // which needs no suffix.
    if (swizzle == 0x688)
        return name;
    std::string letters;
    for (unsigned i = 0; i < 4; ++i) {
        uint32_t code = bits(swizzle, 3 * i, 3);
        // Unlike ALU swizzles, these codes name the source component directly; 4 and 5 write the
        // constants 0 and 1. Codes 6 and 7 both print as an underscore, so only the check in
        // settleInstruction keeps them apart.
        letters += code < 4 ? kComponents[code] : code == 4 ? '0' : code == 5 ? '1' : '_';
    }
    // 0xFC8 reads xy__ and is shortened to xy. The first letter stays even when nothing is
    // written.
    while (letters.size() > 1 && letters.back() == '_')
        letters.pop_back();
    return name + "." + letters;
}

// Shared by both fetch kinds. The enable bit is the top bit of word 1 and the expected value the
// top bit of word 2.
std::string predicateText(const SlotWords& w) {
    if (bits(w[1], 31, 1) == 0)
        return "";
    return fmt::format(" pred={}", bits(w[2], 31, 1));
}

std::string vertexFetchText(const SlotWords& w) {
    std::string text = "vfetch dst=" + fetchDestination(bits(w[0], 12, 6), bits(w[0], 18, 1) != 0,
                                                        bits(w[1], 0, 12));
    uint32_t src = bits(w[0], 5, 6), component = bits(w[0], 30, 2);
    bool srcRelative = bits(w[0], 11, 1) != 0;
    if (src != 0 || srcRelative || component != 0)
        text += fmt::format(" src={}.{}", registerName(src, srcRelative), kComponents[component]);
    text += fmt::format(" const={}", bits(w[0], 20, 5));
    // The value 3 has no text of its own here; its bits are left for settleInstruction to account
    // for.
    if (uint32_t part = bits(w[0], 25, 2); part != 0 && part <= 2)
        text += fmt::format(" part={}", part);
    text += " format=" + vertexFormatName(bits(w[1], 16, 6));
    if (uint32_t stride = bits(w[2], 0, 8); stride != 0)
        text += fmt::format(" stride={}", stride);
    // The offset is a signed field of 23 bits, so 0x7FFFFF prints as -1.
    if (int32_t offset = signExtend(bits(w[2], 8, 23), 23); offset != 0)
        text += fmt::format(" offset={}", offset);
    constexpr std::pair<unsigned, std::string_view> kFlags[] = {
        {12, "signed"}, {13, "integer"}, {14, "signed_nozero"}, {15, "round"}, {30, "mini"}};
    for (const auto& [bit, name] : kFlags)
        if (bits(w[1], bit, 1) != 0)
            text += fmt::format(" {}", name);
    if (int32_t exp = signExtend(bits(w[1], 24, 6), 6); exp != 0)
        text += fmt::format(" exp={}", exp);
    return text + predicateText(w);
}

std::string textureFetchText(const SlotWords& w) {
    const uint32_t op = bits(w[0], 0, 5);
    std::string text = "tfetch " + textureFetchOpcode(op);
    text +=
        " dst=" + fetchDestination(bits(w[0], 12, 6), bits(w[0], 18, 1) != 0, bits(w[1], 0, 12));
    std::string coords;
    // Coordinates use absolute component numbers of two bits each, not the position-relative form
    // of ALU operands.
    for (unsigned i = 0; i < 3; ++i)
        coords += kComponents[bits(w[0], 26 + 2 * i, 2)];
    // Trailing x letters are dropped: xyx becomes xy, and xxx becomes x.
    while (coords.size() > 1 && coords.back() == 'x')
        coords.pop_back();
    text +=
        fmt::format(" src={}.{}", registerName(bits(w[0], 5, 6), bits(w[0], 11, 1) != 0), coords);
    text += fmt::format(" const={} dim={}", bits(w[0], 20, 5),
                        fxasm::detail::textureDims().nameOf(bits(w[2], 14, 2)));
    if (bits(w[0], 25, 1) != 0)
        text += " unnorm";
    struct Filter {
        std::string_view key;
        unsigned at, width;
    };
    constexpr Filter kFilters[] = {{"mag", 12, 2},   {"min", 14, 2},    {"mip", 16, 2},
                                   {"aniso", 18, 3}, {"volmag", 24, 2}, {"volmin", 26, 2}};
    // A filter value of 0 is not printed, so a missing key in the text stands for 0.
    for (const Filter& filter : kFilters)
        if (uint32_t value = bits(w[1], filter.at, filter.width); value != 0)
            text += fmt::format(" {}={}", filter.key, value);
    if (bits(w[1], 28, 1) != 0)
        text += " computed_lod";
    if (bits(w[1], 29, 1) != 0)
        text += " register_lod";
    if (bits(w[2], 0, 1) != 0)
        text += " register_grad";
    // The bias is a signed 7-bit count of sixteenths: 0x70 is -16 and prints as -1, and the range
    // is -4 to 3.9375.
    if (int32_t bias = signExtend(bits(w[2], 2, 7), 7); bias != 0)
        text += fmt::format(" bias={}", bias / 16.0);
    // Offsets are signed 5-bit counts of halves, from -8 to 7.5, so 0x1F prints as -0.5. One
    // nonzero offset is enough to print all three, since they are told apart by position.
    int32_t offsets[3];
    for (unsigned i = 0; i < 3; ++i)
        offsets[i] = signExtend(bits(w[2], 16 + 5 * i, 5), 5);
    if (offsets[0] != 0 || offsets[1] != 0 || offsets[2] != 0)
        text +=
            fmt::format(" offset={},{},{}", offsets[0] / 2.0, offsets[1] / 2.0, offsets[2] / 2.0);
    return text + predicateText(w);
}

// ---- control flow ----

struct ControlFlowText {
    std::string numeric;   // with numeric addresses: what the judge assembles
    std::string labelled;  // the same with labels where the target has one
};

std::string sequenceText(uint32_t count, uint32_t sequence) {
    if (count == 0 && sequence == 0)
        return "";
    // seq= letters cover exactly the count's pairs; bits beyond them need seqraw=.
    uint32_t coveredBits = count >= 6 ? 0xFFFu : ((1u << (2 * count)) - 1u);
    if (count == 0 || (sequence & ~coveredBits) != 0)
        return fmt::format(" seqraw=0x{:03X} count={}", sequence, count);
    std::string letters;
    for (uint32_t k = 0; k < count; ++k) {
        // The count can reach 7 but the field has only six pairs, so the seventh instruction has
        // no bits to read and is written as a. disassembleMicrocode treats it as ALU in the same
        // way.
        if (k == 6) {
            letters += 'a';
            break;
        }
        // The low bit of a pair selects fetch over ALU, and the high bit makes the letter a
        // capital. A count of 2 with sequence 6 has the pairs 2 and 1 and gives Af.
        letters += "afAF"[bits(sequence, 2 * k, 2)];
    }
    return " seq=" + letters;
}

ControlFlowText controlFlowText(uint64_t cf, bool vertex,
                                const std::map<uint32_t, std::string>& slotLabels,
                                const std::map<uint32_t, std::string>& cfLabels) {
    const uint32_t opcode = static_cast<uint32_t>(bits64(cf, 44, 4));
    const std::string name = nameOr(fxasm::detail::controlFlowOpcodes(), opcode);
    ControlFlowText text{name, name};
    // Keeps the two forms equal in everything but the address, which each branch appends to them
    // separately.
    auto both = [&](const std::string& part) {
        text.numeric += part;
        text.labelled += part;
    };
    // Exec instructions address instruction slots with 12 bits; the count and the sequence pairs
    // follow in the same word.
    if (fxasm::detail::isExecFamily(opcode)) {
        uint32_t address = static_cast<uint32_t>(bits64(cf, 0, 12));
        text.numeric += fmt::format(" addr={}", address);
        auto label = slotLabels.find(address);
        text.labelled +=
            label != slotLabels.end() ? " @" + label->second : fmt::format(" addr={}", address);
        both(sequenceText(static_cast<uint32_t>(bits64(cf, 12, 3)),
                          static_cast<uint32_t>(bits64(cf, 16, 12))));
        if (opcode == 3 || opcode == 4 || opcode == 13 || opcode == 14)
            both(fmt::format(" b={} cond={}", bits64(cf, 34, 8), bits64(cf, 42, 1)));
        else if (opcode == 5 || opcode == 6)
            both(fmt::format(" cond={}", bits64(cf, 42, 1)));
    } else if (opcode == 7 || opcode == 8 || opcode == 9 || opcode == 11) {
        // A jump target is 13 bits wide and counts control-flow instructions, two to a slot, so it
        // is looked up in cfLabels and not in slotLabels.
        uint32_t target = static_cast<uint32_t>(bits64(cf, 0, 13));
        text.numeric += fmt::format(" jump={}", target);
        auto label = cfLabels.find(target);
        text.labelled +=
            label != cfLabels.end() ? " jump=@" + label->second : fmt::format(" jump={}", target);
        if (opcode == 7 || opcode == 8)
            both(fmt::format(" const={}", bits64(cf, 16, 5)));
        if (opcode == 7 && bits64(cf, 13, 1) != 0)
            both(" keepal");
        if (opcode == 8) {
            if (bits64(cf, 21, 1) != 0)
                both(" pbreak");
            if (bits64(cf, 42, 1) != 0)
                both(" cond=1");
        }
        // The conditions are tested in order and only the first that holds is printed. Condition
        // bits set beside uncond are not named, and settleControlFlow reports them through extra=.
        if (opcode == 9 || opcode == 11) {
            if (bits64(cf, 13, 1) != 0)
                both(" uncond");
            else if (bits64(cf, 14, 1) != 0)
                both(fmt::format(" pred cond={}", bits64(cf, 42, 1)));
            else if (bits64(cf, 34, 8) != 0 || bits64(cf, 42, 1) != 0)
                both(fmt::format(" b={} cond={}", bits64(cf, 34, 8), bits64(cf, 42, 1)));
        }
    } else if (opcode == 12) {
        uint64_t kind = bits64(cf, 41, 2);
        if (kind == 1)
            both(" position");
        else if (kind == 2)
            both(vertex ? " interpolators" : " colors");
    }
    return text;
}

// The line of one control-flow instruction: its fields, extra= for the bits they leave, or
// cfraw when the fields cannot say it.
std::string settleControlFlow(uint64_t cf, const ControlFlowText& text) {
    // The numeric form is assembled because a label would be undefined in a program of one line.
    // The labelled form is returned in its place, and its labels are made from the same numbers.
    std::optional<SlotWords> encoded = assembleLine(text.numeric);
    if (encoded) {
        uint64_t canonical = firstControlFlow(*encoded);
        if ((canonical & ~cf) == 0) {
            uint64_t extra = cf & ~canonical;
            std::string suffix = extra == 0 ? "" : fmt::format(" extra=0x{:X}", extra);
            std::optional<SlotWords> check = assembleLine(text.numeric + suffix);
            // Only the first half of the slot is compared, since the single line fills that half
            // and the other is not part of it.
            if (check && firstControlFlow(*check) == cf)
                return text.labelled + suffix;
        }
    }
    return fmt::format("cfraw 0x{:012X}", cf);
}

std::string describeClause(uint64_t cf, uint32_t slotCount) {
    const uint32_t opcode = static_cast<uint32_t>(bits64(cf, 44, 4));
    if (!fxasm::detail::isExecFamily(opcode))
        return "";
    uint32_t address = static_cast<uint32_t>(bits64(cf, 0, 12));
    uint32_t count = static_cast<uint32_t>(bits64(cf, 12, 3));
    if (count == 0)
        return ", empty clause";
    std::string text = count == 1 ? fmt::format(", slot {}", address)
                                  : fmt::format(", slots {}-{}", address, address + count - 1);
    // The sum is the slot after the last one, so a clause that ends exactly at slotCount is still
    // inside.
    if (address + count > slotCount)
        text += " (past the end of the microcode)";
    return text;
}

enum class SlotKind { Unused, Alu, Fetch };

}  // namespace

// No length is stored for the control flow, so it is derived: it must end where the lowest slot
// used by an exec clause begins. A clause at slot 2 makes the program slots 0 and 1, four
// instructions. Input with less than one slot gives an empty program.
std::vector<uint64_t> controlFlowProgram(const std::vector<uint32_t>& words) {
    std::vector<uint64_t> program;
    const uint32_t slotCount = static_cast<uint32_t>(words.size() / 3);
    uint32_t limit = slotCount;
    for (uint32_t s = 0; s < slotCount; ++s) {
        SlotWords slot{words[3 * s], words[3 * s + 1], words[3 * s + 2]};
        for (uint64_t cf : {firstControlFlow(slot), secondControlFlow(slot)}) {
            program.push_back(cf);
            uint32_t opcode = static_cast<uint32_t>(bits64(cf, 44, 4));
            uint32_t address = static_cast<uint32_t>(bits64(cf, 0, 12));
            // A clause with count 0 reaches no instruction, so its address says nothing about
            // where instructions start. The limit only ever moves down.
            if (fxasm::detail::isExecFamily(opcode) && bits64(cf, 12, 3) != 0 && address < limit)
                limit = address;
        }
        // Tested after both halves of a slot are stored, so the program has an even number of
        // entries, on which the division by 2 in disassembleMicrocode relies.
        if (s + 1 >= limit)
            break;
    }
    return program;
}

MicrocodeText disassembleMicrocode(const std::vector<uint32_t>& words, bool vertex,
                                   const std::vector<uint32_t>& vfetchSlots) {
    MicrocodeText out;
    const uint32_t slotCount = static_cast<uint32_t>(words.size() / 3);
    const std::vector<uint64_t> program = controlFlowProgram(words);
    out.controlFlowSlots = static_cast<uint32_t>(program.size() / 2);
    const uint32_t first = out.controlFlowSlots;

    // What each instruction slot holds, from the exec clauses that reach it.
    std::vector<SlotKind> kinds(slotCount, SlotKind::Unused);
    std::map<uint32_t, std::string> cfLabels;
    for (uint64_t cf : program) {
        uint32_t opcode = static_cast<uint32_t>(bits64(cf, 44, 4));
        if (fxasm::detail::isExecFamily(opcode)) {
            uint32_t address = static_cast<uint32_t>(bits64(cf, 0, 12));
            uint32_t count = static_cast<uint32_t>(bits64(cf, 12, 3));
            // An address equal to slotCount is accepted: it is the position after the last
            // instruction, and its label is printed at the very end.
            if (address >= first && address <= slotCount)
                out.slotLabels[address] = fmt::format("s{}", address);
            for (uint32_t k = 0; k < count; ++k) {
                uint32_t slot = address + k;
                // Slots within the control flow or past the end are skipped, and the first clause
                // to reach a slot decides its kind when several clauses overlap.
                if (slot < first || slot >= slotCount || kinds[slot] != SlotKind::Unused)
                    continue;
                bool fetch = k < 6 && bits64(cf, 16 + 2 * k, 1) != 0;
                kinds[slot] = fetch ? SlotKind::Fetch : SlotKind::Alu;
            }
        } else if (opcode == 7 || opcode == 8 || opcode == 9 || opcode == 11) {
            uint32_t target = static_cast<uint32_t>(bits64(cf, 0, 13));
            // A target outside the program gets no label because no line could carry it;
            // controlFlowText then prints the number.
            if (target < program.size())
                cfLabels[target] = fmt::format("cf{}", target);
        }
    }
    for (uint32_t slot : vfetchSlots)
        if (slot >= first && slot <= slotCount)
            out.slotLabels[slot] = fmt::format("s{}", slot);

    out.lines.push_back("code");
    out.lines.push_back(fmt::format("; control flow: {} instructions in slots 0-{}", program.size(),
                                    first == 0 ? 0 : first - 1));
    for (size_t i = 0; i < program.size(); ++i) {
        if (auto label = cfLabels.find(static_cast<uint32_t>(i)); label != cfLabels.end())
            out.lines.push_back("@" + label->second + ":");
        std::string line = settleControlFlow(
            program[i], controlFlowText(program[i], vertex, out.slotLabels, cfLabels));
        out.lines.push_back(
            fmt::format("    {:<40} ; cf {}{}", line, i, describeClause(program[i], slotCount)));
    }
    if (first < slotCount)
        out.lines.push_back(fmt::format("; instructions: slots {}-{}", first, slotCount - 1));
    for (uint32_t slot = first; slot < slotCount; ++slot) {
        if (auto label = out.slotLabels.find(slot); label != out.slotLabels.end())
            out.lines.push_back("@" + label->second + ":");
        SlotWords w{words[3 * slot], words[3 * slot + 1], words[3 * slot + 2]};
        std::string text;
        std::string note;
        switch (kinds[slot]) {
            case SlotKind::Alu:
                text = aluText(w, vertex);
                break;
            case SlotKind::Fetch:
                // Opcode 0 is the vertex fetch; the other fetch opcodes share the texture layout.
                text = bits(w[0], 0, 5) == 0 ? vertexFetchText(w) : textureFetchText(w);
                break;
            case SlotKind::Unused:
                note = ", reached by no exec clause";
                break;
        }
        // Only an unreached slot leaves the text empty. Its kind is unknown, so it is printed as
        // plain words and not decoded on a guess.
        std::string line = text.empty()
                               ? fmt::format("raw 0x{:08X} 0x{:08X} 0x{:08X}", w[0], w[1], w[2])
                               : settleInstruction(text, w);
        out.lines.push_back(fmt::format("    {:<40} ; slot {}{}", line, slot, note));
    }
    // The loop above stops before slotCount, so a label for the end position has to be written
    // here or references to it would have no target.
    if (auto label = out.slotLabels.find(slotCount); label != out.slotLabels.end())
        out.lines.push_back("@" + label->second + ":");
    return out;
}

}  // namespace fxdis::detail
