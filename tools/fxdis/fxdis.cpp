// Container-level disassembly: header, register block, constant table, binding table, then the
// microcode; every part is checked against the assembler, and bytes that no statement names
// come out as raw words or byte patches.
#include "fxdis.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string_view>

#include "fxasm.h"
#include "fxdis_code.h"

namespace fxdis {

namespace {

// Three bytes of magic, one of flags and five big-endian words: 3 + 1 + 5 * 4 = 24.
constexpr uint32_t kHeaderSize = 24;

// A view of big-endian data that does not own it; the buffer has to outlive the view. Offsets are
// 64 bits wide, so sums of 32-bit fields from the input do not wrap before they are compared with
// the size.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t size() const { return size_; }
    // Reads past the end give 0, so that a short buffer can still be described.
    uint8_t at(uint64_t offset) const { return offset < size_ ? data_[offset] : 0; }
    uint32_t be32(uint64_t offset) const {
        return uint32_t{at(offset)} << 24 | uint32_t{at(offset + 1)} << 16 |
               uint32_t{at(offset + 2)} << 8 | at(offset + 3);
    }
    uint32_t be16(uint64_t offset) const { return uint32_t{at(offset)} << 8 | at(offset + 1); }

private:
    const uint8_t* data_;
    size_t size_;
};

std::string hexWord(uint32_t value) {
    return fmt::format("0x{:08X}", value);
}

// A string of the text form: printable ASCII as it is, the rest escaped.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Plain char may be signed, and a byte such as 0xE9 would then compare as negative and
        // print wrongly.
        auto byte = static_cast<unsigned char>(c);
        // Escapes have exactly two digits, the form tokenize reads, so a digit that follows in the
        // text is not taken into the escape. Line breaks are escaped too, which keeps a name on
        // its own line even inside a comment.
        if (c == '"' || c == '\\')
            out += fmt::format("\\{}", c);
        else if (byte < 0x20 || byte >= 0x7F)
            out += fmt::format("\\x{:02X}", byte);
        else
            out += c;
    }
    return out + "\"";
}

// A literal value as a float when the assembler reads it back to the same bits, else raw.
std::string floatWord(uint32_t bits) {
    float value = std::bit_cast<float>(bits);
    // The word nan stands for one bit pattern only, the quiet NaN that parseFloat produces. Any
    // other NaN is written raw, or its payload and sign would be lost.
    if (std::isnan(value))
        return bits == 0x7FC00000u ? "nan" : hexWord(bits);
    // The default format is the shortest decimal that reads back to the same float, and it keeps
    // the sign of -0.
    return fmt::format("{}", value);
}

std::string usageName(uint32_t usage) {
    return detail::nameOr(fxasm::detail::usages(), usage);
}

// Spreads all 32 bits of the word over the line, so nothing is lost: 0x1352 gives usage 5, the
// number 2, register 3 and spare=1. The spare and high parts appear only when they are not zero.
std::string interpolatorLine(uint32_t word, bool vertex) {
    std::string line = fmt::format("interpolator {} {} {}{}", usageName((word >> 4) & 15),
                                   word & 15, vertex ? "o" : "r", (word >> 8) & 15);
    if (uint32_t spare = (word >> 12) & 15; spare != 0)
        line += fmt::format(" spare={}", spare);
    if (uint32_t high = word >> 16; high != 0)
        line += fmt::format(" high=0x{:X}", high);
    return line;
}

// ---- constant table ----

struct ConstantEntry {
    std::string name;
    // The whole 16-bit field is kept, although constantLine uses only its low byte.
    uint32_t setWord = 0, reg = 0, count = 0;
    uint32_t typeClass = 0, type = 0, rows = 0, columns = 0, elements = 0;
};

std::string constantLine(const ConstantEntry& entry) {
    // Bits above the low byte have no place in the statement. If they are set, the byte comparison
    // in constantTable is what notices it.
    const uint32_t set = entry.setWord & 0xFF;
    static constexpr char kRegisterLetters[] = "bics";
    // Sets 0 to 3 pick their register letter by position, so set 2 with register 5 gives c5. For
    // any other set the bare number is written.
    std::string reg =
        set < 4 ? fmt::format("{}{}", kRegisterLetters[set], entry.reg) : std::to_string(entry.reg);
    std::string line =
        fmt::format("constant {} {} {} count={}", quoted(entry.name),
                    detail::nameOr(fxasm::detail::constantSets(), set), reg, entry.count);
    // Type fields are written only where they differ from the defaults for this set, so a line
    // without them stands for exactly those defaults.
    const fxasm::ConstantTypeFields d = fxasm::constantTypeDefaults(set);
    if (entry.typeClass != d.typeClass)
        line += " class=" + detail::nameOr(fxasm::detail::constantClasses(), entry.typeClass);
    if (entry.type != d.type)
        line += " type=" + detail::nameOr(fxasm::detail::constantTypes(), entry.type);
    if (entry.rows != d.rows)
        line += fmt::format(" rows={}", entry.rows);
    if (entry.columns != d.columns)
        line += fmt::format(" columns={}", entry.columns);
    if (entry.elements != d.elements)
        line += fmt::format(" elements={}", entry.elements);
    return line;
}

// ---- the disassembler ----

struct Header {
    uint32_t magic = 0, flags = 0, virtualSize = 0, physicalSize = 0;
    uint32_t regblock = 0, consttable = 0, bindings = 0;
};

// On a short buffer the missing fields read as 0; microcodeUsable checks the size before the
// fields are relied on.
Header readHeader(const Bytes& in) {
    Header h;
    h.magic = uint32_t{in.at(0)} << 16 | uint32_t{in.at(1)} << 8 | in.at(2);
    h.flags = in.at(3);
    h.virtualSize = in.be32(4);
    h.physicalSize = in.be32(8);
    h.regblock = in.be32(12);
    h.consttable = in.be32(16);
    h.bindings = in.be32(20);
    return h;
}

struct Section {
    std::vector<std::string> lines;
};

// Builds the text in parts and tests it against the assembler as it goes. run first decodes the
// microcode, then the tables, and falls back to raw words when the tables cannot be expressed.
// settleBytes then adds what still differs, and a last assembly decides whether the result is
// good. The steps share the line lists and depend on this order.
class Disassembler {
public:
    explicit Disassembler(Bytes in) : in_(in), header_(readHeader(in)) {}
    DisassembleResult run();

private:
    bool microcodeUsable() const;
    bool structuredTables();
    bool registerBlock(uint32_t begin, uint32_t end);
    bool constantTable(uint32_t begin, uint32_t end);
    bool bindingTable(uint32_t begin, uint32_t end);
    void rawFirstRegion();
    void decodeVertexBindingSlots();
    std::vector<uint32_t> bindingWords(uint32_t begin, uint32_t end) const;
    std::vector<std::string> constantComments(uint32_t begin, uint32_t end,
                                              std::vector<ConstantEntry>& entries,
                                              std::optional<std::string>& target) const;
    std::string compose() const;
    // Assembles the text as it stands at the moment of the call, so the result goes stale once a
    // line is added to one of the lists.
    fxasm::AssembleResult assembleText() const { return fxasm::assemble(compose()); }
    bool addBindingOverrides();
    void settleBytes();

    Bytes in_;
    Header header_;
    bool vertex_ = false;
    bool rawRegion_ = false;
    // Kept apart so that each step can add to its own part or throw it away; compose sets the
    // order in which they appear.
    std::vector<std::string> banner_, tables_, bindingLines_, fixes_;
    detail::MicrocodeText code_;
    // The low 12 bits of the fetch words in a vertex binding table, collected before the microcode
    // is decoded because the decoder takes them as input.
    std::vector<uint32_t> vfetchSlots_;
    // Offset in the container that binding_word indices count from. bindingTable or rawFirstRegion
    // sets it.
    uint32_t bindingBegin_ = 0;
};

std::string Disassembler::compose() const {
    std::string text;
    auto add = [&](const std::vector<std::string>& lines) {
        for (const std::string& line : lines)
            text += line + "\n";
    };
    add(banner_);
    text += fmt::format("shader {}\n", vertex_ ? "vertex" : "pixel");
    add(tables_);
    add(bindingLines_);
    // The corrections follow the table statements and come before the code, whatever the order in
    // which the steps produced them.
    add(fixes_);
    if (!code_.lines.empty())
        text += "\n";
    add(code_.lines);
    return text;
}

bool Disassembler::microcodeUsable() const {
    const Header& h = header_;
    // The sum is formed in 64 bits, since two large sizes could wrap in 32 bits and pass the test.
    // A slot takes 12 bytes, hence the second remainder. A physical size of 0 is accepted and
    // gives no code.
    return in_.size() >= kHeaderSize && h.virtualSize >= kHeaderSize && h.virtualSize % 4 == 0 &&
           h.physicalSize % 12 == 0 && uint64_t{h.virtualSize} + h.physicalSize <= in_.size();
}

std::vector<uint32_t> Disassembler::bindingWords(uint32_t begin, uint32_t end) const {
    std::vector<uint32_t> words;
    // The counter is 64 bits wide so that p + 4 cannot wrap near the top of the range. One to
    // three bytes left over at the end are not returned.
    for (uint64_t p = begin; p + 4 <= end; p += 4)
        words.push_back(in_.be32(p));
    return words;
}

// Runs before the microcode is decoded and reads the table on its own, without the stricter layout
// checks of bindingTable. If the table is missing or too short the list stays empty.
void Disassembler::decodeVertexBindingSlots() {
    const Header& h = header_;
    if (!vertex_ || h.bindings < kHeaderSize || h.bindings >= h.virtualSize)
        return;
    std::vector<uint32_t> b = bindingWords(h.bindings, h.virtualSize);
    if (b.size() < 11)
        return;
    // Word 6 shifts the start and word 7 is the count: with 2 and 3 the fetch words are 12, 13 and
    // 14. The loop also stops at the end of the table, so a huge count does no harm.
    uint64_t start = uint64_t{b[6]} + 10, v = b[7];
    for (uint64_t l = 0; l < v && start + l < b.size(); ++l)
        vfetchSlots_.push_back(b[start + l] & 0xFFF);
}

// Register block entries, one statement each: literal, boolword and loopconst where the entry
// is exactly one of those, regwrite otherwise.
bool Disassembler::registerBlock(uint32_t begin, uint32_t end) {
    // The entries start after 24 bytes of block header. With the remainder a multiple of 4, at
    // least one whole word is left whenever p is below end, and the subtraction for available
    // cannot go below zero.
    if (uint64_t{begin} + 24 > end || (end - begin - 24) % 4 != 0)
        return false;
    std::vector<std::string> entries;
    uint64_t p = begin + 24;
    while (p < end) {
        uint32_t address = in_.be16(p), count = in_.be16(p + 2);
        uint64_t available = (end - p - 4) / 4;
        if (count == 0) {
            // A count of 0 has two forms, told apart by the next word. An ordinary entry begins
            // with its address in the upper half, so 0x23000001 is too large for a mask, while
            // 0x0000000F is taken as one. The test on p + 8 discards a word that lies beyond the
            // block.
            uint32_t mask = in_.be32(p + 4);
            bool masked = p + 8 <= end && mask != 0 && mask <= 0xFFFF;
            entries.push_back(masked
                                  ? fmt::format("regwrite_masked 0x{:04X} 0x{:04X}", address, mask)
                                  : fmt::format("regwrite 0x{:04X}", address));
            p += masked ? 8 : 4;
            continue;
        }
        // An entry longer than the block keeps its words to the end; its count is patched.
        uint64_t words = std::min<uint64_t>(count, available);
        std::vector<uint32_t> data;
        for (uint64_t k = 0; k < words; ++k)
            data.push_back(in_.be32(p + 4 + 4 * k));
        std::string line;
        // A shortened entry must not become a literal, boolword or loopconst, since those imply a
        // fixed count.
        const bool exact = words == count;
        // The range holds 512 registers of four words, the first 256 for vertex shaders and the
        // rest for pixel shaders. In a pixel shader address 0x1310 is (0x1310 - 0x0300) / 16 =
        // 257, written as c1. A register of the other half leaves the line empty and comes out as
        // regwrite.
        if (exact && count == 4 && address >= 0x0300 && address <= 0x22FF && address % 16 == 0) {
            uint32_t global = (address - 0x0300) / 16;
            bool ours = vertex_ ? global < 256 : global >= 256;
            if (ours)
                line = fmt::format("literal c{} {} {} {} {}", vertex_ ? global : global - 256,
                                   floatWord(data[0]), floatWord(data[1]), floatWord(data[2]),
                                   floatWord(data[3]));
        } else if (exact && count == 1 && address >= 0x2300 && address <= 0x231F &&
                   address % 4 == 0) {
            line = fmt::format("boolword {} {}", (address - 0x2300) / 4, hexWord(data[0]));
        } else if (exact && count == 1 && address >= 0x2320 && address <= 0x239F &&
                   address % 4 == 0) {
            line = fmt::format("loopconst {} {}", (address - 0x2320) / 4, hexWord(data[0]));
        }
        if (line.empty()) {
            line = fmt::format("regwrite 0x{:04X}", address);
            for (uint32_t word : data)
                line += " " + hexWord(word);
        }
        entries.push_back(line);
        p += 4 + 4 * words;
    }
    uint32_t listSize = in_.be32(begin + 16);
    tables_.push_back(fmt::format("; register block at {}: {} entries, list size {}", begin,
                                  entries.size(), listSize));
    // Without entries no other statement would show that the block exists, so regblock is written
    // alone. A list size that differs from the real length is stated as well, even when there are
    // entries.
    if (entries.empty() || listSize != end - begin - 24)
        tables_.push_back(listSize != end - begin - 24
                              ? fmt::format("regblock list_size={}", listSize)
                              : "regblock");
    tables_.insert(tables_.end(), entries.begin(), entries.end());
    return true;
}

// Reads the table as far as it makes sense and formats it, without judging whether the result is
// complete. constantTable finds that out by assembling the lines.
std::vector<std::string> Disassembler::constantComments(uint32_t begin, uint32_t end,
                                                        std::vector<ConstantEntry>& entries,
                                                        std::optional<std::string>& target) const {
    std::vector<std::string> lines;
    // Offsets inside the table count from the word after its size field, so t is added to each of
    // them.
    const uint64_t t = uint64_t{begin} + 4;
    if (t + 28 > end)
        return lines;
    auto readString = [&](uint64_t at) -> std::optional<std::string> {
        std::string text;
        // Gives up after 4096 characters or at the end of the input. An empty optional means that
        // no terminator was found, which differs from an empty string.
        for (uint64_t p = at; p < in_.size() && text.size() < 4096; ++p) {
            if (in_.at(p) == 0)
                return text;
            text += static_cast<char>(in_.at(p));
        }
        return std::nullopt;
    };
    const uint32_t count = in_.be32(t + 12), info = in_.be32(t + 16),
                   targetOffset = in_.be32(t + 24);
    if (targetOffset != 0)
        target = readString(t + targetOffset);
    for (uint64_t l = 0; l < count; ++l) {
        uint64_t e = t + info + 20 * l;
        // Ends the loop for a count larger than the table can hold; without it a damaged count
        // could run through billions of rounds.
        if (e + 20 > end)
            break;
        ConstantEntry entry;
        auto name = readString(t + in_.be32(e));
        // A name without a terminator is shown as a question mark, so the rest of the entry can
        // still be read.
        entry.name = name.value_or("?");
        entry.setWord = in_.be16(e + 4);
        entry.reg = in_.be16(e + 6);
        entry.count = in_.be16(e + 8);
        // The type record is reached through its own offset, which may point outside the input;
        // its fields then read as 0.
        uint64_t y = t + in_.be32(e + 12);
        entry.typeClass = in_.be16(y);
        entry.type = in_.be16(y + 2);
        entry.rows = in_.be16(y + 4);
        entry.columns = in_.be16(y + 6);
        entry.elements = in_.be16(y + 8);
        entries.push_back(entry);
        lines.push_back(constantLine(entry));
    }
    if (target)
        lines.push_back("target " + quoted(*target));
    return lines;
}

// The constant table as constant and target statements when the assembler lays it out the same
// way, else as its bytes with the constants shown in comments.
bool Disassembler::constantTable(uint32_t begin, uint32_t end) {
    if (uint64_t{begin} + 4 > end)
        return false;
    const uint32_t size = in_.be32(begin);
    std::vector<ConstantEntry> entries;
    std::optional<std::string> target;
    std::vector<std::string> statements = constantComments(begin, end, entries, target);
    tables_.push_back(fmt::format("; constant table at {}: {} bytes", begin, size));

    // The trial holds nothing but the constant table, so the table must start right after the
    // header, whatever its place in the input.
    std::string trial = fmt::format("shader {}\nconsttable\n", vertex_ ? "vertex" : "pixel");
    for (const std::string& line : statements)
        trial += line + "\n";
    fxasm::AssembleResult laid = fxasm::assemble(trial);
    const uint32_t length = end - begin;
    // Header offset 20 holds the start of the binding table. When it equals kHeaderSize + length,
    // the laid-out table is exactly as long as the original; the loop then compares the contents.
    bool same = laid.ok && laid.bytes.size() >= kHeaderSize + length &&
                Bytes(laid.bytes.data(), laid.bytes.size()).be32(20) == kHeaderSize + length;
    for (uint32_t i = 0; same && i < length; ++i)
        same = laid.bytes[kHeaderSize + i] == in_.at(begin + i);
    if (same) {
        // With no constants and no target there would be no line at all, and the empty table would
        // vanish from the output.
        if (statements.empty())
            tables_.push_back("consttable");
        tables_.insert(tables_.end(), statements.begin(), statements.end());
        return true;
    }
    for (const std::string& line : statements)
        tables_.push_back(";   " + line);
    // The size word itself is not among the bytes below, so a value other than the table's length
    // without that word has to be stated here.
    if (size != length - 4)
        tables_.push_back(fmt::format("consttable size={}", size));
    for (uint64_t p = begin + 4; p < end; p += 16) {
        std::string line = "consttable_bytes";
        std::string ascii;
        for (uint64_t q = p; q < std::min<uint64_t>(p + 16, end); q += 4) {
            line += " ";
            for (uint64_t r = q; r < std::min<uint64_t>(q + 4, end); ++r) {
                line += fmt::format("{:02x}", in_.at(r));
                char c = static_cast<char>(in_.at(r));
                ascii += (c >= 0x20 && c < 0x7F) ? c : '.';
            }
        }
        // A full line is 16 + 4 * 9 = 52 characters long, so padding to 54 lines up the comments,
        // also after a shorter last row.
        tables_.push_back(fmt::format("{:<54} ; {}", line, ascii));
    }
    return true;
}

// Names the words it can and leaves the rest to addBindingOverrides, so a true result does not
// mean that every dword is covered. It needs code_ to be filled in already, for the labels.
bool Disassembler::bindingTable(uint32_t begin, uint32_t end) {
    if ((end - begin) % 4 != 0)
        return false;
    bindingBegin_ = begin;
    std::vector<uint32_t> b = bindingWords(begin, end);
    bindingLines_.push_back(fmt::format("; binding table at {}: {} dwords", begin, b.size()));
    if (!vertex_ && b.size() >= 8) {
        // Two places in the table hint at the number of interpolators and the larger one is used:
        // a mask of 0x0007 has three bits, so with a count byte of 2 three lines are written, from
        // words 8 to 10. More than 16, or more than the table holds, leads to the raw form.
        uint32_t count = std::max<uint32_t>(std::popcount(b[6] & 0xFFFF), (b[1] >> 8) & 0xFF);
        if (count <= 16 && 8 + count <= b.size()) {
            if (b[0] & (1u << 18))
                bindingLines_.push_back("reads_vpos");
            for (uint32_t k = 0; k < count; ++k)
                bindingLines_.push_back(interpolatorLine(b[8 + k], false));
            return true;
        }
    }
    if (vertex_ && b.size() >= 11 && b[6] == 0) {
        uint64_t v = b[7], o = b[8];
        // With two fetch words and three interpolators, words 10 and 11 are fetches and 12 to 14
        // interpolators, so at least 15 dwords are needed. The sum is 64 bits wide and cannot wrap
        // on large counts.
        if (o <= 16 && 10 + v + o <= b.size()) {
            for (uint64_t l = 0; l < v; ++l) {
                uint32_t w = b[10 + l];
                uint32_t slot = w & 0xFFF;
                auto label = code_.slotLabels.find(slot);
                // Where the microcode text has a label for this slot, the line refers to the label
                // and not to the number.
                std::string where =
                    label != code_.slotLabels.end() ? "@" + label->second : std::to_string(slot);
                // The fields are 12, 4, 4, 4 and 8 bits wide from the bottom: 0x00213005 is slot
                // 5, usage 3, the number 1 and spare=2.
                std::string line = fmt::format("vfetch_binding {} {} {}", where,
                                               usageName((w >> 12) & 15), (w >> 16) & 15);
                if (uint32_t spare = (w >> 20) & 15; spare != 0)
                    line += fmt::format(" spare={}", spare);
                if (uint32_t high = w >> 24; high != 0)
                    line += fmt::format(" high=0x{:X}", high);
                bindingLines_.push_back(line);
            }
            for (uint64_t k = 0; k < o; ++k)
                bindingLines_.push_back(interpolatorLine(b[10 + v + k], true));
            return true;
        }
    }
    // Reached when the counts do not fit the table or a vertex table has a non-zero word 6. The
    // dwords are then written out whole.
    std::string line = "binding_words";
    for (uint32_t word : b)
        line += " " + hexWord(word);
    bindingLines_.push_back(line);
    return true;
}

// The tables in the assembler's order (register block, constant table, binding table) with
// nothing between them; anything else is the raw first region.
bool Disassembler::structuredTables() {
    const Header& h = header_;
    uint32_t position = kHeaderSize;
    // Every table lies inside the first region, the binding table last.
    if (h.bindings < kHeaderSize || h.bindings >= h.virtualSize ||
        (h.consttable != 0 && h.consttable >= h.bindings) ||
        (h.regblock != 0 && h.regblock >= h.bindings))
        return false;
    // Gives the start of the next table, which is also the end of the current one. A constant
    // table offset of 0 means there is none, and it is passed over because 0 is not greater than
    // after.
    auto next = [&](uint32_t after) {
        for (uint32_t offset : {h.consttable, h.bindings})
            if (offset > after)
                return offset;
        return h.virtualSize;
    };
    if (h.regblock != 0) {
        if (h.regblock != position || !registerBlock(position, next(position)))
            return false;
        position = next(position);
    }
    if (h.consttable != 0) {
        if (h.consttable != position || h.bindings <= position ||
            !constantTable(position, h.bindings))
            return false;
        position = h.bindings;
    }
    return h.bindings == position && h.bindings < h.virtualSize &&
           bindingTable(position, h.virtualSize);
}

// Drops whatever the structured attempt has written and replaces it. The corrections need no
// clearing, because settleBytes has not run yet.
void Disassembler::rawFirstRegion() {
    tables_.clear();
    bindingLines_.clear();
    rawRegion_ = true;
    bindingBegin_ = kHeaderSize;
    tables_.push_back(
        "; the tables do not follow the assembler's layout: the bytes between the header and the "
        "microcode as raw words");
    std::string line = "binding_words";
    // Without a usable header there is no boundary to stop at, so the whole input after the header
    // is taken. Up to three bytes left over at the end are left to settleBytes.
    uint64_t end = microcodeUsable() ? header_.virtualSize : in_.size();
    for (uint64_t p = kHeaderSize; p + 4 <= end; p += 4)
        line += " " + hexWord(in_.be32(p));
    tables_.push_back(line);
}

// Dwords of the binding table that its statements do not produce, as binding_word overrides.
bool Disassembler::addBindingOverrides() {
    fxasm::AssembleResult laid = assembleText();
    if (!laid.ok)
        return false;
    Bytes out(laid.bytes.data(), laid.bytes.size());
    // Overrides are numbered from the start of the table, so they match only if the assembler puts
    // it at the same offset. A first region longer than the original could not be corrected by
    // overrides either.
    if (out.be32(20) != bindingBegin_ || out.be32(4) > header_.virtualSize)
        return false;
    std::vector<uint32_t> real = bindingWords(bindingBegin_, header_.virtualSize);
    std::vector<uint32_t> ours;
    for (uint64_t p = bindingBegin_; p + 4 <= out.be32(4); p += 4)
        ours.push_back(out.be32(p));
    if (ours.size() > real.size())
        return false;
    // Words past the end of the assembled table count as different, so a longer original table is
    // completed here. The index i is in dwords from the start of the table.
    for (size_t i = 0; i < real.size(); ++i)
        if (i >= ours.size() || ours[i] != real[i])
            bindingLines_.push_back(fmt::format("binding_word {} {}", i, hexWord(real[i])));
    return true;
}

// Serves only the comments beside the patches. The tests go from the outer regions inwards, so an
// offset that reaches the register block test already lies within the tables.
std::string regionName(const Header& h, uint64_t offset) {
    if (offset < kHeaderSize)
        return "header";
    if (offset >= uint64_t{h.virtualSize} + h.physicalSize)
        return "after the microcode";
    if (offset >= h.virtualSize)
        return "microcode";
    if (h.regblock != 0 && offset >= h.regblock && offset < uint64_t{h.regblock} + 24)
        return "register block header (not interpreted)";
    return "tables";
}

// Header fields, trailing bytes and byte patches: whatever still differs after the statements.
void Disassembler::settleBytes() {
    fxasm::AssembleResult laid = assembleText();
    if (!laid.ok)
        return;
    Header ours = readHeader(Bytes(laid.bytes.data(), laid.bytes.size()));
    const Header& real = header_;
    std::string header;
    // Here mine is the value from the assembled text and theirs the one from the input, which is
    // the one written. Equal fields are left out, and with no difference there is no header line
    // at all.
    auto field = [&](std::string_view key, uint32_t mine, uint32_t theirs) {
        if (mine != theirs)
            header += fmt::format(" {}={}", key, theirs);
    };
    field("magic", ours.magic, real.magic);
    field("flags", ours.flags, real.flags);
    field("virtual_size", ours.virtualSize, real.virtualSize);
    field("physical_size", ours.physicalSize, real.physicalSize);
    field("regblock", ours.regblock, real.regblock);
    field("consttable", ours.consttable, real.consttable);
    field("bindings", ours.bindings, real.bindings);
    if (!header.empty())
        fixes_.push_back("header" + header);
    if (laid.bytes.size() < in_.size())
        fixes_.push_back(fmt::format("trailing {}", in_.size() - laid.bytes.size()));

    // The lines just added change the output, so the earlier bytes are out of date. Comparing
    // against them would produce patches for places that are already right.
    laid = assembleText();
    if (!laid.ok)
        return;
    const size_t common = std::min(laid.bytes.size(), in_.size());
    std::vector<std::string> patches;
    for (size_t p = 0; p < common;) {
        if (laid.bytes[p] == in_.at(p)) {
            ++p;
            continue;
        }
        // One patch per run of differences (short equal gaps included), 16 bytes at most.
        size_t end = p + 1;
        // With differences at 100, 103 and 120 the first patch covers 100 to 103, including the
        // two equal bytes, and 120 gets its own. The window ends at p + 15, and end stops after
        // the last difference in it.
        for (size_t q = p + 1; q < common && q < p + 16; ++q)
            if (laid.bytes[q] != in_.at(q))
                end = q + 1;
        std::string line = fmt::format("raw_bytes_at {}", p);
        for (size_t q = p; q < end; ++q)
            line += fmt::format(" 0x{:02X}", in_.at(q));
        patches.push_back(fmt::format("{:<40} ; {}", line, regionName(header_, p)));
        p = end;
    }
    if (!patches.empty()) {
        fixes_.push_back("; bytes that the statements above do not produce");
        fixes_.insert(fixes_.end(), patches.begin(), patches.end());
    }
    // Written after the patches; these stay below common and so never touch the part that is cut
    // off.
    if (laid.bytes.size() > in_.size())
        fixes_.push_back(fmt::format("truncate {}", in_.size()));
}

// The order matters: the fetch slots feed the microcode decoder, its labels feed the binding
// table, the overrides need the complete text, and settleBytes corrects what is left over.
DisassembleResult Disassembler::run() {
    vertex_ = (header_.flags & 1u) != 0;
    banner_.push_back(fmt::format("; fxdis: {} shader container, {} bytes",
                                  vertex_ ? "vertex" : "pixel", in_.size()));
    if (microcodeUsable()) {
        banner_.push_back(fmt::format(
            "; tables {}-{} (virtualSize {}), microcode {}-{} ({} slots)", kHeaderSize,
            header_.virtualSize, header_.virtualSize, header_.virtualSize,
            uint64_t{header_.virtualSize} + header_.physicalSize, header_.physicalSize / 12));
        decodeVertexBindingSlots();
        std::vector<uint32_t> words;
        for (uint64_t p = header_.virtualSize;
             p < uint64_t{header_.virtualSize} + header_.physicalSize; p += 4)
            words.push_back(in_.be32(p));
        if (!words.empty())
            code_ = detail::disassembleMicrocode(words, vertex_, vfetchSlots_);
        // The overrides are tried only after the tables have been read, since they rely on
        // bindingBegin_. If either step fails, the tables become raw words, while the decoded
        // microcode is kept.
        if (!structuredTables() || !addBindingOverrides()) {
            rawFirstRegion();
        }
    } else {
        banner_.push_back("; the header does not describe a microcode region: raw bytes");
        rawFirstRegion();
    }
    settleBytes();

    DisassembleResult result;
    // The text is stored before the check, so a caller gets it together with the error when the
    // check fails.
    result.text = compose();
    fxasm::AssembleResult check = fxasm::assemble(result.text);
    if (!check.ok) {
        result.error = "the disassembly does not assemble: " + check.error;
        return result;
    }
    size_t mismatch = 0;
    // Counts the equal bytes from the start. The output matches only if that count equals both
    // lengths, so one being a mere prefix of the other is a mismatch too.
    while (mismatch < check.bytes.size() && mismatch < in_.size() &&
           check.bytes[mismatch] == in_.at(mismatch))
        ++mismatch;
    if (mismatch != check.bytes.size() || mismatch != in_.size()) {
        result.error = fmt::format(
            "the disassembly does not reassemble to the same bytes (first difference at byte {})",
            mismatch);
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace

DisassembleResult disassemble(const uint8_t* data, size_t size) {
    // A null pointer is treated as an empty input whatever size says. The view then has size 0, so
    // the substitute byte is not read.
    static const uint8_t kEmpty = 0;
    return Disassembler(Bytes(data != nullptr ? data : &kEmpty, data != nullptr ? size : 0)).run();
}

DisassembleResult disassemble(const std::vector<uint8_t>& bytes) {
    // An empty vector may give a null pointer here, which the overload above accepts.
    return disassemble(bytes.data(), bytes.size());
}

}  // namespace fxdis
