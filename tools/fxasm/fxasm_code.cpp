/*
 * Turns one statement of shader assembly into bits: a 48-bit control flow word, or the three
 * 32-bit words of an instruction. encodeControlFlow and encodeInstruction are the entry points;
 * they take keys from a Fields object, check their ranges and pack them at fixed positions with
 * setBits and setBits64. Labels are not resolved here: their names go back in the
 * ControlFlowStatement and the address bits are left at zero. Bad input goes to fail, and the code
 * after each such call relies on it not returning.
 */
#include "fxasm_code.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fxasm_names.h"

namespace fxasm::detail {

namespace {

// ---- shared pieces ----

uint32_t setBits(uint32_t word, unsigned first, unsigned width, uint32_t value) {
    // A shift by 32 is undefined for a 32-bit value, so that width has its own case. The value is
    // masked as well, which lets callers pass negative numbers cast to unsigned, but it also cuts
    // an oversized value without a word; ranges must be checked before the call.
    uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << first;
    return (word & ~mask) | ((value << first) & mask);
}

uint64_t setBits64(uint64_t word, unsigned first, unsigned width, uint64_t value) {
    // There is no full-width case here, so width must stay below 64.
    uint64_t mask = ((uint64_t{1} << width) - 1u) << first;
    return (word & ~mask) | ((value << first) & mask);
}

// Returns 4 for anything that is not a component letter. Callers must test for a result above 3
// before they use it as a shift or store it.
uint32_t componentIndex(char c) {
    switch (c) {
        case 'x':
        case 'X':
            return 0;
        case 'y':
        case 'Y':
            return 1;
        case 'z':
        case 'Z':
            return 2;
        case 'w':
        case 'W':
            return 3;
        default:
            return 4;
    }
}

// Leaves condition untouched and returns false when there is no pred=. That keeps "pred=0"
// (predicated, condition 0) apart from an instruction with no predicate, so callers set the enable
// bit only on true.
bool predicateField(Fields& fields, uint32_t& condition) {
    auto pred = fields.take("pred");
    if (!pred)
        return false;
    condition = static_cast<uint32_t>(parseRanged(*pred, "pred", 0, 1));
    return true;
}

// Write mask letters in xyzw order; '_' is a placeholder; empty, "0" or "_" is no component.
uint32_t parseWriteMask(std::string_view text, std::string_view what) {
    // Must come before the loop, which would reject '0' as an unknown component.
    if (text == "0")
        return 0;
    uint32_t mask = 0;
    // Starts below x so that x itself passes the order test. The test is "not greater", so a
    // repeated letter fails too: "xx" is refused, while "x_z" gives 1 | 4 = 5.
    int last = -1;
    for (char c : text) {
        if (c == '_')
            continue;
        uint32_t index = componentIndex(c);
        if (index > 3)
            fail(fmt::format("{} '{}': '{}' is not a component (x, y, z, w)", what, text, c));
        if (static_cast<int>(index) <= last)
            fail(fmt::format("{} '{}': components must be in xyzw order", what, text));
        last = static_cast<int>(index);
        mask |= 1u << index;
    }
    return mask;
}

// "r5.xz" -> register and mask (xyzw when no mask is written).
struct Destination {
    RegisterRef reg;
    uint32_t mask = 0xF;
};
Destination parseDestination(std::string_view text, std::string_view what) {
    // The search starts at ']' when there is one, so a dot inside r[<n>+aL] is never taken for the
    // start of the mask.
    size_t dot = text.find('.', text.find(']') == std::string_view::npos ? 0 : text.find(']'));
    Destination dest;
    dest.reg = parseRegister(text.substr(0, dot), what, true);
    // "r5" keeps the default mask 0xF, but "r5." has an empty mask text and gives 0.
    if (dot != std::string_view::npos)
        dest.mask = parseWriteMask(text.substr(dot + 1), what);
    return dest;
}

// ---- control flow ----

// The raw form's number beside the sixteen opcodes.
constexpr uint32_t kCfRaw = 16;

// The raw form answers with 16, which no 4-bit opcode can equal. It must not reach the opcode
// field, where it would be cut to 0.
std::optional<uint32_t> cfOpcodeOf(std::string_view keyword) {
    if (keyword == kCfRawKeyword)
        return kCfRaw;
    return controlFlowOpcodes().find(keyword);
}

// Sequence letters: a ALU, f fetch; capitals also set the upper bit of the pair.
uint32_t parseSequence(std::string_view letters, uint32_t& count) {
    // The count field has three bits, so 7 is its largest value.
    if (letters.size() > 7)
        fail(fmt::format("seq '{}' has more than 7 instructions", letters));
    uint32_t sequence = 0;
    for (size_t k = 0; k < letters.size(); ++k) {
        char c = letters[k];
        uint32_t pair = 0;
        switch (c) {
            case 'a':
                pair = 0;
                break;
            case 'f':
                pair = 1;
                break;
            case 'A':
                pair = 2;
                break;
            case 'F':
                pair = 3;
                break;
            default:
                fail(fmt::format("seq '{}': '{}' is not an instruction kind (a ALU, f fetch)",
                                 letters, c));
        }
        // Six pairs fill the 12 sequence bits. A seventh letter adds to the count only, so it has
        // to be the one whose pair is 0.
        if (k == 6) {
            if (pair != 0)
                fail(
                    fmt::format("seq '{}': a seventh instruction has no sequence bits and is "
                                "always an ALU instruction",
                                letters));
            continue;
        }
        // The first letter lands in the lowest pair: "afA" gives 0 | 1 << 2 | 2 << 4 = 0x24 with a
        // count of 3.
        sequence |= pair << (2 * k);
    }
    count = static_cast<uint32_t>(letters.size());
    return sequence;
}

// A lone "@" is not a label, so it falls through to the caller's number parsing or error message.
std::optional<std::string> labelName(std::string_view text) {
    if (text.size() < 2 || text[0] != '@')
        return std::nullopt;
    return std::string(text.substr(1));
}

// Adds the condition to a word that already holds opcode and target, and returns the new word.
// With b= neither bit 13 nor bit 14 is set: "b=5 cond=1" puts 5 in bits 34-41 and 1 in bit 42. An
// omitted cond= leaves bit 42 as it came in.
uint64_t encodeCondition(Fields& fields, std::string_view keyword, uint64_t bits) {
    bool uncond = fields.flag("uncond");
    bool pred = fields.flag("pred");
    auto boolConst = fields.take("b");
    auto cond = fields.take("cond");
    int forms = int(uncond) + int(pred) + int(boolConst.has_value());
    if (forms > 1)
        fail(fmt::format("{} takes one of uncond, pred cond=<0|1> or b=<n> cond=<0|1>", keyword));
    if (uncond && cond)
        fail(fmt::format("{} uncond takes no cond=", keyword));
    bits = setBits64(bits, 13, 1, uncond ? 1 : 0);
    bits = setBits64(bits, 14, 1, pred ? 1 : 0);
    if (boolConst)
        bits = setBits64(bits, 34, 8, parseRanged(*boolConst, "b", 0, 255));
    if (cond)
        bits = setBits64(bits, 42, 1, parseRanged(*cond, "cond", 0, 1));
    return bits;
}

// Writes into cf directly. A label is only recorded in cfLabel, and the target bits stay zero for
// whoever resolves it. A number may be up to 8191, the largest 13-bit value, since the condition
// bits begin at bit 13.
void jumpTarget(Fields& fields, ControlFlowStatement& cf) {
    std::string text = fields.require("jump");
    if (auto label = labelName(text)) {
        cf.cfLabel = *label;
        return;
    }
    cf.bits = setBits64(cf.bits, 0, kCfJumpWidth, parseRanged(text, "jump", 0, 8191));
}

// ---- ALU ----

struct AluOperand {
    // The defaults describe r0.xyzw: register 0, with swizzle 0 being the identity because
    // aluSwizzle stores offsets. encodeAlu relies on this for operands that are left out.
    bool isRegister = true;
    uint32_t byte = 0;
    uint32_t swizzle = 0;
    bool negate = false;
};

// The 8-bit operand swizzle from the letters read by components x, y, z, w (last repeated).
uint32_t aluSwizzle(std::string_view letters, std::string_view what) {
    // The empty check also protects letters.size() - 1 below from wrapping around.
    if (letters.empty() || letters.size() > 4)
        fail(fmt::format("{} swizzle '{}' needs 1 to 4 letters", what, letters));
    uint32_t swizzle = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        char c = letters[std::min<size_t>(i, letters.size() - 1)];
        uint32_t component = componentIndex(c);
        if (component > 3)
            fail(fmt::format("{} swizzle '{}': '{}' is not a component (x, y, z, w)", what, letters,
                             c));
        // Each letter is stored as its distance from the component that reads it, modulo 4, so
        // "xyzw" encodes as 0. For "x", repeated four times, the distances are 0, 3, 2, 1, which
        // pack to 0x6C. The unsigned subtraction may wrap; the mask makes that harmless.
        swizzle |= ((component - i) & 3u) << (2 * i);
    }
    return swizzle;
}

// Peels the text from the outside in: a leading '-', then optional bars, then the register or
// constant, then the swizzle. "-|r5|.x" becomes negate, absolute, base "r5" and swizzle "x".
AluOperand parseAluOperand(std::string_view text, std::string_view what) {
    AluOperand operand;
    std::string_view rest = text;
    if (!rest.empty() && rest[0] == '-') {
        operand.negate = true;
        rest.remove_prefix(1);
    }
    bool absolute = false;
    std::string_view base;
    std::string_view swizzle = "xyzw";
    if (!rest.empty() && rest[0] == '|') {
        size_t close = rest.find('|', 1);
        if (close == std::string_view::npos)
            fail(fmt::format("{} '{}': missing closing '|'", what, text));
        absolute = true;
        base = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != '.')
                fail(fmt::format("{} '{}': expected '.' and a swizzle after '|'", what, text));
            swizzle = rest.substr(1);
        }
    } else {
        // As in parseDestination, the dot is looked for only after a closing bracket.
        size_t from = rest.find(']');
        size_t dot = rest.find('.', from == std::string_view::npos ? 0 : from);
        base = rest.substr(0, dot);
        if (dot != std::string_view::npos)
            swizzle = rest.substr(dot + 1);
    }
    operand.swizzle = aluSwizzle(swizzle, what);
    // A constant number uses all eight bits of the operand byte, so there is no room for the
    // relative and absolute bits that a register has. That is why bars are refused here and
    // absconst sets one bit for the whole instruction.
    if (!base.empty() && (base[0] == 'c' || base[0] == 'C')) {
        if (absolute)
            fail(
                fmt::format("{} '{}': constants take their absolute value from the instruction "
                            "flag absconst",
                            what, text));
        operand.isRegister = false;
        operand.byte = static_cast<uint32_t>(
            parseRanged(base.substr(1), fmt::format("{} constant", what), 0, 255));
        return operand;
    }
    RegisterRef reg = parseRegister(base, what, true);
    // The index needs six bits, leaving 64 for relative and 128 for absolute: r[5+aL] is 69 and
    // |r5| is 133.
    operand.byte = reg.index | (reg.relative ? 64u : 0u) | (absolute ? 128u : 0u);
    return operand;
}

// The first word gets destinations, masks and the scalar opcode; the second gets swizzles, signs
// and the predicate; the third gets operand bytes, register selects and the vector opcode. The
// scalar opcode is held back until near the end because sreg= may change its lowest bit.
SlotWords encodeAlu(Fields& fields) {
    uint32_t w0 = 0, w1 = 0, w2 = 0;
    uint32_t vop = nameOrNumber(vectorOpcodes(), fields.require("vop"), 31);
    uint32_t sop = nameOrNumber(scalarOpcodes(), fields.require("sop"), 63);

    // The keys of both destination forms are taken before the branch, so that each form can report
    // keys that belong to the other.
    auto exportText = fields.take("export");
    auto vdst = fields.take("vdst");
    auto sdst = fields.take("sdst");
    auto vmask = fields.take("vmask");
    auto smask = fields.take("smask");
    bool zerofill = fields.flag("zerofill");
    auto sexport = fields.take("sexport");
    if (exportText) {
        if (vdst || sdst)
            fail("alu export= replaces vdst= and sdst=; give the masks with vmask= and smask=");
        uint32_t reg = exportRegister(*exportText);
        w0 = setBits(w0, 0, 6, reg);
        // The scalar destination field holds the same register unless sexport= says otherwise.
        w0 = setBits(w0, 8, 6, sexport ? exportRegister(*sexport) : reg);
        // Bit 15 marks the export form. It changes the meaning of bit 14, which is zerofill here
        // and the relative flag of the scalar destination in the other form.
        w0 = setBits(w0, 15, 1, 1);
        // An export without vmask= or smask= gets mask 0, unlike vdst= and sdst=, where a register
        // without a mask means xyzw.
        w0 = setBits(w0, 16, 4, vmask ? parseWriteMask(*vmask, "vmask") : 0);
        w0 = setBits(w0, 20, 4, smask ? parseWriteMask(*smask, "smask") : 0);
        w0 = setBits(w0, 14, 1, zerofill ? 1 : 0);
    } else {
        if (vmask || smask || zerofill || sexport)
            fail("alu vmask=, smask=, sexport= and zerofill belong to export=");
        // Without vdst= the register and mask bits stay 0; the same holds for sdst= below.
        if (vdst) {
            Destination dest = parseDestination(*vdst, "vdst");
            w0 = setBits(w0, 0, 6, dest.reg.index);
            w0 = setBits(w0, 6, 1, dest.reg.relative ? 1 : 0);
            w0 = setBits(w0, 16, 4, dest.mask);
        }
        if (sdst) {
            Destination dest = parseDestination(*sdst, "sdst");
            w0 = setBits(w0, 8, 6, dest.reg.index);
            w0 = setBits(w0, 14, 1, dest.reg.relative ? 1 : 0);
            w0 = setBits(w0, 20, 4, dest.mask);
        }
    }
    w0 = setBits(w0, 7, 1, fields.flag("absconst") ? 1 : 0);
    w0 = setBits(w0, 24, 1, fields.flag("vsat") ? 1 : 0);
    w0 = setBits(w0, 25, 1, fields.flag("ssat") ? 1 : 0);

    // Operands left out read r0.xyzw, as the shader compiler encodes unused sources.
    struct Slot {
        const char* key;
        unsigned swizzleAt, byteAt, negateAt, selectAt;
    };
    // An operand's swizzle in the second word and its byte in the third share the same bit
    // position: a at 16, b at 8, c at 0.
    constexpr Slot kOperands[] = {{"a", 16, 16, 26, 31}, {"b", 8, 8, 25, 30}, {"c", 0, 0, 24, 29}};
    for (const Slot& slot : kOperands) {
        AluOperand operand;
        if (auto text = fields.take(slot.key))
            operand = parseAluOperand(*text, slot.key);
        w1 = setBits(w1, slot.swizzleAt, 8, operand.swizzle);
        w1 = setBits(w1, slot.negateAt, 1, operand.negate ? 1 : 0);
        w2 = setBits(w2, slot.byteAt, 8, operand.byte);
        w2 = setBits(w2, slot.selectAt, 1, operand.isRegister ? 1 : 0);
    }

    // Scalar opcodes 42-47 read a second register whose number is spread over other fields.
    if (auto sreg = fields.take("sreg")) {
        if (sop < 42 || sop > 47)
            fail("alu sreg= belongs to the scalar opcodes mul_const, add_const and sub_const");
        // c= must be written out: when it is missing, the loop above encodes r0, which sets this
        // bit. This block must run after that loop because it overwrites parts of c's encoding.
        if (((w2 >> 29) & 1u) != 0)
            fail("alu with sreg= needs c= to be a constant (its register bit holds sreg)");
        std::string_view text = *sreg;
        size_t dot = text.find('.');
        RegisterRef reg = parseRegister(text.substr(0, dot), "sreg", false);
        uint32_t component = 0;
        if (dot != std::string_view::npos) {
            std::string_view letter = text.substr(dot + 1);
            if (letter.size() != 1 || componentIndex(letter[0]) > 3)
                fail(fmt::format("sreg '{}' takes one component letter", text));
            component = componentIndex(letter[0]);
        }
        // The register number is split three ways. For r13 (binary 001101) with opcode 42, the
        // lowest bit turns the opcode into 43, the next bit puts 0 in bit 29 of the third word,
        // and the remaining 3 goes to bits 2-5 of the second. Together with the component this
        // replaces the low six bits of c's swizzle.
        sop = (sop & ~1u) | (reg.index & 1u);
        w1 = setBits(w1, 0, 2, component);
        w1 = setBits(w1, 2, 4, reg.index >> 2);
        w2 = setBits(w2, 29, 1, (reg.index >> 1) & 1u);
    }
    w0 = setBits(w0, 26, 6, sop);
    w2 = setBits(w2, 24, 5, vop);

    uint32_t condition = 0;
    // Bit 28 says that there is a predicate and bit 27 holds the value to compare with.
    if (predicateField(fields, condition)) {
        w1 = setBits(w1, 28, 1, 1);
        w1 = setBits(w1, 27, 1, condition);
    }
    if (auto addr = fields.take("addr")) {
        // Lowercasing lets both "aL" and "AL" match. Leaving addr= out encodes the same 0 bit as
        // aL.
        std::string reg = lower(*addr);
        if (reg != "a0" && reg != "al")
            fail(fmt::format("alu addr '{}' must be a0 or aL", *addr));
        w1 = setBits(w1, 29, 1, reg == "a0" ? 1 : 0);
    }
    w1 = setBits(w1, 31, 1, fields.flag("rel1") ? 1 : 0);
    w1 = setBits(w1, 30, 1, fields.flag("rel2") ? 1 : 0);
    return {w0, w1, w2};
}

// ---- fetch ----

// Fetch destination swizzle: x y z w (codes 0-3), 0 (4), 1 (5), _ not written (7).
uint32_t fetchDestSwizzle(std::string_view letters, std::string_view what) {
    if (letters.empty() || letters.size() > 4)
        fail(fmt::format("{} swizzle '{}' needs 1 to 4 letters", what, letters));
    uint32_t swizzle = 0;
    // Three bits per component. Missing letters become 7, not written, instead of repeating the
    // last one as ALU swizzles do: "xy" gives 0 | 1 << 3 | 7 << 6 | 7 << 9 = 0xFC8.
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t code = 7;
        if (i < letters.size()) {
            char c = letters[i];
            // componentIndex returns 4 for '0', '1' and '_' as well as for bad letters, so these
            // three must be tested before the error case.
            code = componentIndex(c);
            if (c == '0')
                code = 4;
            else if (c == '1')
                code = 5;
            else if (c == '_')
                code = 7;
            else if (code > 3)
                fail(fmt::format("{} swizzle '{}': '{}' is not one of x y z w 0 1 _", what, letters,
                                 c));
        }
        swizzle |= code << (3 * i);
    }
    return swizzle;
}

// The swizzle is a view into the text that was split, so that text must outlive this struct.
struct FetchRegister {
    RegisterRef reg;
    std::string_view swizzle;  // empty when none was written
};
FetchRegister splitFetchRegister(std::string_view text, std::string_view what) {
    size_t from = text.find(']');
    size_t dot = text.find('.', from == std::string_view::npos ? 0 : from);
    FetchRegister result;
    result.reg = parseRegister(text.substr(0, dot), what, true);
    if (dot != std::string_view::npos) {
        result.swizzle = text.substr(dot + 1);
        // An empty swizzle stands for "none written", so letting "r5." through would quietly give
        // it the default.
        if (result.swizzle.empty())
            fail(fmt::format("{} '{}': empty swizzle after '.'", what, text));
    }
    return result;
}

// Packs what both fetch kinds share. The default 0x688 is xyzw in the three-bit code: 1 << 3 | 2
// << 6 | 3 << 9. The predicate is split over two words: its enable bit is bit 31 of w1 and its
// condition is bit 31 of w2.
void encodeFetchCommon(Fields& fields, uint32_t& w0, uint32_t& w1, uint32_t& w2,
                       const FetchRegister& dst, const FetchRegister& src) {
    w0 = setBits(w0, 5, 6, src.reg.index);
    w0 = setBits(w0, 11, 1, src.reg.relative ? 1 : 0);
    w0 = setBits(w0, 12, 6, dst.reg.index);
    w0 = setBits(w0, 18, 1, dst.reg.relative ? 1 : 0);
    w1 = setBits(w1, 0, 12, dst.swizzle.empty() ? 0x688u : fetchDestSwizzle(dst.swizzle, "dst"));
    uint32_t condition = 0;
    if (predicateField(fields, condition)) {
        w1 = setBits(w1, 31, 1, 1);
        w2 = setBits(w2, 31, 1, condition);
    }
}

SlotWords encodeVfetch(Fields& fields) {
    uint32_t w0 = 0, w1 = 0, w2 = 0;
    // Kept in a named string because dst.swizzle points into it until encodeFetchCommon has run;
    // srcText is kept for the same reason.
    const std::string dstText = fields.require("dst");
    FetchRegister dst = splitFetchRegister(dstText, "dst");
    // Without src= the index is read from r0.x.
    FetchRegister src{};
    uint32_t component = 0;
    const auto srcText = fields.take("src");
    if (const auto& text = srcText) {
        src = splitFetchRegister(*text, "src");
        if (!src.swizzle.empty()) {
            if (src.swizzle.size() != 1 || componentIndex(src.swizzle[0]) > 3)
                fail(fmt::format("vfetch src '{}' takes one component letter (the index)", *text));
            component = componentIndex(src.swizzle[0]);
        }
    }
    encodeFetchCommon(fields, w0, w1, w2, dst, src);
    w0 = setBits(w0, 0, 5, 0);
    w0 = setBits(w0, 20, 5, parseRanged(fields.require("const"), "const", 0, 31));
    if (auto part = fields.take("part"))
        w0 = setBits(w0, 25, 2, parseRanged(*part, "part", 0, 2));
    w0 = setBits(w0, 30, 2, component);
    w1 = setBits(w1, 12, 1, fields.flag("signed") ? 1 : 0);
    w1 = setBits(w1, 13, 1, fields.flag("integer") ? 1 : 0);
    w1 = setBits(w1, 14, 1, fields.flag("signed_nozero") ? 1 : 0);
    w1 = setBits(w1, 15, 1, fields.flag("round") ? 1 : 0);
    w1 = setBits(w1, 16, 6, nameOrNumber(vertexFormats(), fields.require("format"), 63));
    // A signed six-bit field: the cast gives the two's complement pattern and setBits keeps the
    // low six bits, so -1 is stored as 0x3F.
    if (auto exp = fields.take("exp"))
        w1 = setBits(w1, 24, 6, static_cast<uint32_t>(parseRanged(*exp, "exp", -32, 31)));
    w1 = setBits(w1, 30, 1, fields.flag("mini") ? 1 : 0);
    if (auto stride = fields.take("stride"))
        w2 = setBits(w2, 0, 8, parseRanged(*stride, "stride", 0, 255));
    // A signed 23-bit field in bits 8-30, which ends just below the predicate condition in bit 31.
    if (auto offset = fields.take("offset"))
        w2 = setBits(
            w2, 8, 23,
            static_cast<uint32_t>(parseRanged(*offset, "offset", -(1 << 22), (1 << 22) - 1)));
    return {w0, w1, w2};
}

// A value in units of 1/scale that must be a whole number of units within [low, high].
int32_t scaledField(std::string_view text, std::string_view what, float scale, int32_t low,
                    int32_t high) {
    // With the scales used here, 16 and 2, multiplying a float only changes its exponent, so the
    // comparison with the rounded value is dependable: 0.25 * 16 = 4 passes and 0.3 * 16 = 4.8
    // fails. NaN fails too, as it never equals itself.
    float value = parseFloat(text, what) * scale;
    float whole = std::round(value);
    if (whole != value)
        fail(fmt::format("{} {} is not a multiple of 1/{}", what, text, scale));
    if (whole < static_cast<float>(low) || whole > static_cast<float>(high))
        fail(
            fmt::format("{} {} is out of range ({} to {})", what, text, low / scale, high / scale));
    // The range check has to come first, since converting an out-of-range float to an integer is
    // undefined.
    return static_cast<int32_t>(whole);
}

SlotWords encodeTfetch(Fields& fields) {
    uint32_t w0 = 0, w1 = 0, w2 = 0;
    uint32_t opcode = 0;
    if (auto op = fields.take("op")) {
        // Starts at 1 because 0 is the opcode that encodeVfetch writes.
        opcode = static_cast<uint32_t>(parseRanged(*op, "tfetch op", 1, 31));
    } else {
        Token name = fields.arg("an operation (sample, getlod, setlod, ... or op=<n>)");
        opcode = fetchOpcodes().lookup(name.text);
    }
    // These three operations may leave out dst= and dim=; the others must give both.
    bool setter = opcode == 24 || opcode == 25 || opcode == 26;

    FetchRegister dst{};
    // Makes a missing dst= encode as four components not written. An empty swizzle would be turned
    // into xyzw by encodeFetchCommon. A dst= that is present replaces the whole struct, this value
    // included.
    dst.swizzle = "____";
    const auto dstText = setter ? fields.take("dst") : std::optional(fields.require("dst"));
    if (dstText)
        dst = splitFetchRegister(*dstText, "dst");
    FetchRegister src{};
    std::string_view coords = "xyz";
    const auto srcText = fields.take("src");
    if (const auto& text = srcText) {
        src = splitFetchRegister(*text, "src");
        if (!src.swizzle.empty())
            coords = src.swizzle;
    }
    if (coords.size() > 3)
        fail(fmt::format("tfetch src swizzle '{}' takes 1 to 3 letters", coords));
    // Two bits per letter, six in all. "xyz" gives 1 << 2 | 2 << 4 = 0x24, and letters left out
    // read as x because their bits stay 0.
    uint32_t coordSwizzle = 0;
    for (size_t i = 0; i < coords.size(); ++i) {
        uint32_t component = componentIndex(coords[i]);
        if (component > 3)
            fail(
                fmt::format("tfetch src swizzle '{}': '{}' is not a component", coords, coords[i]));
        coordSwizzle |= component << (2 * i);
    }
    encodeFetchCommon(fields, w0, w1, w2, dst, src);
    w0 = setBits(w0, 0, 5, opcode);
    w0 = setBits(w0, 20, 5, parseRanged(fields.require("const"), "const", 0, 31));
    w0 = setBits(w0, 25, 1, fields.flag("unnorm") ? 1 : 0);
    w0 = setBits(w0, 26, 6, coordSwizzle);

    std::optional<std::string> dim = setter ? fields.take("dim") : fields.require("dim");
    if (dim)
        w2 = setBits(w2, 14, 2, nameOrNumber(textureDims(), *dim, 3));
    struct Filter {
        const char* key;
        unsigned at, width;
    };
    // The width also sets the accepted range, so aniso takes 0 to 7 and the two-bit filters take 0
    // to 3.
    constexpr Filter kFilters[] = {{"mag", 12, 2},   {"min", 14, 2},    {"mip", 16, 2},
                                   {"aniso", 18, 3}, {"volmag", 24, 2}, {"volmin", 26, 2}};
    for (const Filter& filter : kFilters)
        if (auto value = fields.take(filter.key))
            w1 = setBits(w1, filter.at, filter.width,
                         parseRanged(*value, filter.key, 0, (1 << filter.width) - 1));
    w1 = setBits(w1, 28, 1, fields.flag("computed_lod") ? 1 : 0);
    w1 = setBits(w1, 29, 1, fields.flag("register_lod") ? 1 : 0);
    w2 = setBits(w2, 0, 1, fields.flag("register_grad") ? 1 : 0);
    // Signed sixteenths in seven bits, from -4 to 3.9375: a bias of -0.5 becomes -8 and is stored
    // as 0x78.
    if (auto bias = fields.take("bias"))
        w2 = setBits(w2, 2, 7, static_cast<uint32_t>(scaledField(*bias, "bias", 16, -64, 63)));
    if (auto offset = fields.take("offset")) {
        std::string_view rest = *offset;
        // Up to three values in signed halves, five bits each at bits 16, 21 and 26. "1,-0.5"
        // stores 2 and then -1 as 31, and the third stays 0. A fourth value is left in rest and
        // reported after the loop.
        for (unsigned i = 0; i < 3 && !rest.empty(); ++i) {
            size_t comma = rest.find(',');
            std::string_view part = rest.substr(0, comma);
            int32_t value = scaledField(part, "offset", 2, -16, 15);
            w2 = setBits(w2, 16 + 5 * i, 5, static_cast<uint32_t>(value));
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            // Without this check a trailing comma would simply end the loop and go unnoticed.
            if (comma != std::string_view::npos && rest.empty())
                fail(fmt::format("tfetch offset '{}' ends with ','", *offset));
        }
        if (!rest.empty())
            fail(fmt::format("tfetch offset '{}' takes at most three values", *offset));
    }
    return {w0, w1, w2};
}

}  // namespace

RegisterRef parseRegister(std::string_view text, std::string_view what, bool allowRelative) {
    RegisterRef reg;
    if (text.size() < 2 || (text[0] != 'r' && text[0] != 'R'))
        fail(fmt::format("{} '{}' is not a register (r<n>{})", what, text,
                         allowRelative ? " or r[<n>+aL]" : ""));
    std::string_view body = text.substr(1);
    if (body[0] == '[') {
        if (!allowRelative)
            fail(fmt::format("{} '{}' cannot be relative", what, text));
        // This also catches a lone "[", so the body has at least two characters when the brackets
        // are cut off below.
        if (body.back() != ']')
            fail(fmt::format("{} '{}': missing ']'", what, text));
        // index and body become views into this local string, so the number has to be parsed and
        // returned inside this block.
        std::string inside = lower(body.substr(1, body.size() - 2));
        std::string_view index = inside;
        // r[aL] is short for r[0+aL].
        if (index == "al") {
            index = "0";
        } else if (index.size() > 3 && index.substr(index.size() - 3) == "+al") {
            index = index.substr(0, index.size() - 3);
        } else {
            fail(fmt::format("{} '{}': a relative register is written r[<n>+aL]", what, text));
        }
        reg.relative = true;
        body = index;
        reg.index =
            static_cast<uint32_t>(parseRanged(body, fmt::format("{} register", what), 0, 63));
        return reg;
    }
    reg.index = static_cast<uint32_t>(parseRanged(body, fmt::format("{} register", what), 0, 63));
    return reg;
}

bool isControlFlowKeyword(std::string_view keyword) {
    return cfOpcodeOf(keyword).has_value();
}

ControlFlowStatement encodeControlFlow(std::string_view keyword, Fields& fields) {
    ControlFlowStatement cf;
    // Dereferenced without a check, so the caller must have confirmed the keyword with
    // isControlFlowKeyword.
    uint32_t opcode = *cfOpcodeOf(keyword);
    // The number is the whole word, opcode bits included, so this form returns before the opcode
    // is written and before extra= is looked at.
    if (opcode == kCfRaw) {
        Token value = fields.arg("a 48-bit value");
        int64_t bits = parseInteger(value.text, "cfraw");
        if (bits < 0 || bits > 0xFFFFFFFFFFFF)
            fail(fmt::format("cfraw {} does not fit in 48 bits", value.text));
        cf.bits = static_cast<uint64_t>(bits);
        return cf;
    }
    cf.bits = setBits64(0, 44, 4, opcode);
    if (isExecFamily(opcode)) {
        auto addr = fields.take("addr");
        std::optional<Token> label;
        if (auto arg = fields.nextArg()) {
            // The only positional argument accepted here is a label; a plain slot number has to be
            // written as addr=.
            if (!labelName(arg->text))
                fail(
                    fmt::format("unexpected '{}' for {} (the clause address is @label or "
                                "addr=<slot>)",
                                arg->text, keyword));
            label = arg;
        }
        if (addr && label)
            fail(fmt::format("{} takes either @label or addr=, not both", keyword));
        // Exec clauses record their label in slotLabel, as an instruction address, while jumps use
        // cfLabel. The address bits stay 0 until the label is resolved.
        if (label)
            cf.slotLabel = *labelName(label->text);
        if (addr)
            cf.bits = setBits64(cf.bits, 0, kCfAddressWidth, parseRanged(*addr, "addr", 0, 4095));
        uint32_t count = 0;
        uint32_t sequence = 0;
        auto seq = fields.take("seq");
        auto seqraw = fields.take("seqraw");
        if (seq && seqraw)
            fail(fmt::format("{} takes either seq= or seqraw=, not both", keyword));
        if (seq)
            sequence = parseSequence(*seq, count);
        if (seqraw)
            sequence = static_cast<uint32_t>(parseRanged(*seqraw, "seqraw", 0, 0xFFF));
        // Read after seq= so that an explicit count wins over the number of letters. With seqraw=
        // the count stays 0 unless it is given here.
        if (auto countText = fields.take("count"))
            count = static_cast<uint32_t>(parseRanged(*countText, "count", 0, 7));
        cf.bits = setBits64(cf.bits, 12, 3, count);
        cf.bits = setBits64(cf.bits, 16, 12, sequence);
        // These four opcodes depend on a boolean constant and need both its number and the
        // expected value; 5 and 6 need only the expected value.
        if (opcode == 3 || opcode == 4 || opcode == 13 || opcode == 14) {
            cf.bits = setBits64(cf.bits, 34, 8, parseRanged(fields.require("b"), "b", 0, 255));
            cf.bits = setBits64(cf.bits, 42, 1, parseRanged(fields.require("cond"), "cond", 0, 1));
        } else if (opcode == 5 || opcode == 6) {
            cf.bits = setBits64(cf.bits, 42, 1, parseRanged(fields.require("cond"), "cond", 0, 1));
        }
    } else if (opcode == 7 || opcode == 8) {
        jumpTarget(fields, cf);
        cf.bits = setBits64(cf.bits, 16, 5, parseRanged(fields.require("const"), "const", 0, 31));
        if (opcode == 7) {
            cf.bits = setBits64(cf.bits, 13, 1, fields.flag("keepal") ? 1 : 0);
        } else {
            cf.bits = setBits64(cf.bits, 21, 1, fields.flag("pbreak") ? 1 : 0);
            if (auto cond = fields.take("cond"))
                cf.bits = setBits64(cf.bits, 42, 1, parseRanged(*cond, "cond", 0, 1));
        }
    } else if (opcode == 9 || opcode == 11) {
        jumpTarget(fields, cf);
        // jumpTarget must run first: encodeCondition works on a copy of cf.bits, and its result
        // replaces the whole word.
        cf.bits = encodeCondition(fields, keyword, cf.bits);
    } else if (opcode == 12) {
        if (auto kind = fields.nextArg())
            cf.bits = setBits64(cf.bits, 41, 2, allocKinds().lookup(kind->text));
    }
    // Applied last and OR-ed in, so it can set bits on top of any field, but it cannot clear one.
    if (auto extra = fields.take("extra")) {
        int64_t bits = parseInteger(*extra, "extra");
        if (bits < 0 || bits > 0xFFFFFFFFFFFF)
            fail(fmt::format("extra {} does not fit in 48 bits", *extra));
        cf.bits |= static_cast<uint64_t>(bits);
    }
    return cf;
}

bool isInstructionKeyword(std::string_view keyword) {
    return std::find(std::begin(kInstructionKeywords), std::end(kInstructionKeywords), keyword) !=
           std::end(kInstructionKeywords);
}

// extra=<w0>,<w1>,<w2>: bits OR-ed into the encoded words (bits the fields do not name).
SlotWords withExtraBits(Fields& fields, SlotWords words) {
    // By the time this runs the words are already encoded, because they are passed in as an
    // argument. Like the control flow extra=, it can only add bits.
    auto extra = fields.take("extra");
    if (!extra)
        return words;
    std::vector<std::string_view> parts;
    std::string_view rest = *extra;
    for (size_t comma = rest.find(','); comma != std::string_view::npos; comma = rest.find(',')) {
        parts.push_back(rest.substr(0, comma));
        rest.remove_prefix(comma + 1);
    }
    // The text after the last comma, or the whole text when there is none, so two commas give the
    // three parts needed.
    parts.push_back(rest);
    if (parts.size() != words.size())
        fail(fmt::format("extra '{}' takes three words separated by ','", *extra));
    for (size_t i = 0; i < words.size(); ++i)
        words[i] |= parseWord(parts[i], "extra word");
    return words;
}

SlotWords encodeInstruction(std::string_view keyword, Fields& fields) {
    if (keyword == "alu")
        return withExtraBits(fields, encodeAlu(fields));
    if (keyword == "vfetch")
        return withExtraBits(fields, encodeVfetch(fields));
    if (keyword == "tfetch")
        return withExtraBits(fields, encodeTfetch(fields));
    // Any other keyword ends up here as three raw words, read in order, so callers should check
    // isInstructionKeyword first. extra= is not read for this form.
    SlotWords words{};
    for (uint32_t& word : words)
        word = parseWord(fields.arg("three words").text, "raw word");
    return words;
}

}  // namespace fxasm::detail
