/*
 * Collects one shader as queued instructions and control-flow entries and prints it as assembler
 * text, while tracking which register components already hold values. Instructions wait in
 * pending_ until flush cuts them into clauses, each owned by one entry of program_. controlFlow
 * adds its entry at once and leaves the queue alone, so waiting instructions must be flushed first
 * if they belong before it. Operands draw their registers and swizzles from what was recorded as
 * written, so each result has to be recorded before later code can read it.
 */
#include "fxgen_program.h"

#include <algorithm>

#include <fmt/format.h>

namespace fxgen {

namespace {

constexpr char kComponents[] = "xyzw";

// Bit 0 is x and bit 3 is w, so the mask 0xB gives 0, 1 and 3 for x, y and w.
std::vector<int> componentsOf(uint8_t mask) {
    std::vector<int> out;
    for (int c = 0; c < 4; ++c) {
        if (mask & (1u << c))
            out.push_back(c);
    }
    return out;
}

}  // namespace

// Adds the components to those written before and moves the register to the end of recent_. That
// list holds each register once, ordered by last write, which the picks below depend on. Registers
// written directly, such as shader inputs, also push next_ past themselves so that they are not
// handed out as new.
void RegisterFile::write(int reg, uint8_t mask) {
    if (reg < 0 || reg >= 64 || mask == 0)
        return;
    masks_[reg] |= mask;
    recent_.erase(std::remove(recent_.begin(), recent_.end(), reg), recent_.end());
    recent_.push_back(reg);
    if (reg >= next_)
        next_ = reg + 1;
}

bool RegisterFile::anyWritten() const {
    return !recent_.empty();
}

// Prefers recent results: with 5 registers, 60 percent of picks take one of the last three, and
// the rest choose among all 5. Returns r0 when nothing is written.
int RegisterFile::pickSource(Rng& rng) const {
    if (recent_.empty())
        return 0;
    size_t n = recent_.size();
    if (n > 3 && rng.percent(60))
        return recent_[n - 1 - rng.below(3)];
    return recent_[rng.below(uint32_t(n))];
}

// Considers only registers that have all the wanted components written, with a leaning towards the
// last two. Returns -1 if there is none, which the caller must handle.
int RegisterFile::pickWithComponents(Rng& rng, uint8_t mask) const {
    std::vector<int> candidates;
    for (int reg : recent_) {
        if ((masks_[reg] & mask) == mask)
            candidates.push_back(reg);
    }
    if (candidates.empty())
        return -1;
    size_t n = candidates.size();
    if (n > 2 && rng.percent(60))
        return candidates[n - 1 - rng.below(2)];
    return candidates[rng.below(uint32_t(n))];
}

int RegisterFile::pickDestination(Rng& rng) {
    // next_ advances at once, so a register handed out is reserved even before its write is
    // recorded.
    if (next_ < limit_ && (recent_.size() < 3 || rng.percent(45)))
        return next_++;
    if (recent_.size() > 2) {
        // Reuse an older register, never one of the two values computed last.
        return recent_[rng.below(uint32_t(recent_.size() - 2))];
    }
    return next_ < limit_ ? next_++ : (recent_.empty() ? 0 : recent_.front());
}

// Gives an unused register while there is one below the limit. After that it reuses an older one,
// whose value is then lost.
int RegisterFile::fresh(Rng& rng) {
    if (next_ < limit_)
        return next_++;
    return pickDestination(rng);
}

void ProgramBuilder::alu(std::string fields) {
    pending_.push_back(Instruction{false, "alu " + fields, {}});
}

void ProgramBuilder::fetch(std::string text, std::string slotLabel) {
    pending_.push_back(Instruction{true, std::move(text), std::move(slotLabel)});
}

// Cuts the queue into clauses of at most 6 instructions, 55 percent of the time aiming at the full
// 6; 14 instructions may become 6, 6 and 2. With endLast, only the final clause gets the e suffix.
// An empty queue adds no entry, so no end is written either.
void ProgramBuilder::flush(std::string_view op, std::string_view fields, bool endLast) {
    size_t at = 0;
    while (at < pending_.size()) {
        size_t remaining = pending_.size() - at;
        size_t size = rng_.percent(55) ? 6 : size_t(rng_.between(1, 5));
        size = std::min(size, remaining);
        ControlFlowEntry entry;
        entry.op = std::string(op);
        if (endLast && at + size == pending_.size())
            entry.op += "e";
        entry.fields = std::string(fields);
        entry.clause.assign(pending_.begin() + long(at), pending_.begin() + long(at + size));
        addEntry(std::move(entry));
        at += size;
    }
    instructions_ += pending_.size();
    pending_.clear();
}

void ProgramBuilder::controlFlow(std::string op, std::string fields, std::string jump) {
    ControlFlowEntry entry;
    entry.op = std::move(op);
    entry.fields = std::move(fields);
    entry.jump = std::move(jump);
    addEntry(std::move(entry));
}

// Labels that were waiting are attached to this entry, which makes it the target of jumps to them.
void ProgramBuilder::addEntry(ControlFlowEntry entry) {
    entry.labels = std::move(waitingLabels_);
    waitingLabels_.clear();
    program_.push_back(std::move(entry));
}

std::string ProgramBuilder::newLabel() {
    return fmt::format("L{}", labels_++);
}

std::string ProgramBuilder::newSlotLabel() {
    return fmt::format("s{}", slotLabels_++);
}

std::vector<ProgramBuilder::Instruction> ProgramBuilder::takePending() {
    std::vector<Instruction> taken = std::move(pending_);
    // A moved-from vector has no specified content, so it is cleared before new instructions are
    // queued.
    pending_.clear();
    return taken;
}

void ProgramBuilder::appendPending(std::vector<Instruction> instructions) {
    for (Instruction& i : instructions)
        pending_.push_back(std::move(i));
}

// Index 37 sets bit 5 of word 1. The word is marked as used even for false, so that text prints
// it. The index must lie within 0 to 255, as there are 8 words.
void ProgramBuilder::setBoolLiteral(int index, bool value) {
    int word = index / 32;
    uint32_t bit = 1u << (index % 32);
    boolWordsUsed_ |= 1u << word;
    if (value)
        boolWords_[word] |= bit;
    else
        boolWords_[word] &= ~bit;
}

// Picks letters only from written components; a mask of 0 counts as all four. The ordered form
// wraps around: with x, y and z written, start 1 and three letters it gives .yzx. The identity
// xyzw is returned as an empty string.
std::string ProgramBuilder::swizzle(uint8_t written, int letters) {
    std::vector<int> comps = componentsOf(written == 0 ? kAllComponents : written);
    std::string text;
    if (letters <= 1) {
        text.push_back(kComponents[rng_.pick(comps)]);
    } else if (rng_.percent(55)) {
        // In order, as most compiled reads are.
        size_t start = rng_.below(uint32_t(comps.size()));
        for (int i = 0; i < letters; ++i)
            text.push_back(kComponents[comps[(start + size_t(i)) % comps.size()]]);
    } else {
        for (int i = 0; i < letters; ++i)
            text.push_back(kComponents[rng_.pick(comps)]);
    }
    if (text == "xyzw")
        return {};
    return "." + text;
}

std::string ProgramBuilder::registerOperand(int reg, bool allowModifiers) {
    uint8_t written = regs_.written(reg);
    int letters;
    if (written == kAllComponents)
        letters = int(rng_.weighted({30, 15, 15, 40})) + 1;
    else
        letters =
            int(componentsOf(written).size()) == 1 ? 1 : int(rng_.weighted({40, 30, 20, 10})) + 1;
    std::string swz = swizzle(written, letters);
    if (allowModifiers && rng_.percent(4))
        return fmt::format("{}|r{}|{}", rng_.percent(30) ? "-" : "", reg, swz);
    return fmt::format("{}r{}{}", allowModifiers && rng_.percent(12) ? "-" : "", reg, swz);
}

std::string ProgramBuilder::constantOperand(int reg) {
    int letters = int(rng_.weighted({35, 20, 10, 35})) + 1;
    return fmt::format("{}c{}{}", rng_.percent(8) ? "-" : "", reg,
                       swizzle(kAllComponents, letters));
}

// Falls back to a constant when no register is written yet, and to a register when there are no
// constants.
std::string ProgramBuilder::sourceOperand(int constantChance) {
    if (!constants_.registers.empty() &&
        (rng_.percent(uint32_t(constantChance)) || !regs_.anyWritten()))
        return constantOperand(constants_.pick(rng_));
    return registerOperand(regs_.pickSource(rng_));
}

std::string ProgramBuilder::scalarOperand(int reg, int values) {
    uint8_t written = regs_.written(reg);
    std::string text = fmt::format("r{}", reg);
    std::string swz = swizzle(written, 1);
    // substr drops the second dot, so .x and .w join to .xw. A single letter never gives the empty
    // identity swizzle, so the dot is there.
    if (values > 1)
        swz += swizzle(written, 1).substr(1);
    return text + swz;
}

std::string ProgramBuilder::writeMask() {
    static const std::vector<std::string> kMasks = {"x", "xy", "xyz", "xyzw", "w",  "y",
                                                    "z", "xz", "zw",  "yz",   "xw", "yzw"};
    // The weights match kMasks by position and add up to 100.
    size_t i = rng_.weighted({20, 15, 22, 25, 5, 3, 3, 2, 2, 1, 1, 1});
    return kMasks[i];
}

// Prints entries already in program_ only, so the queue must be flushed before this call.
std::string ProgramBuilder::text(std::string_view header) {
    // Labels need an entry to stand on, so leftover ones get a closing nop.
    if (!waitingLabels_.empty())
        controlFlow("nop");
    std::string out(header);
    for (const std::string& line : declarations_)
        out += line + "\n";
    for (int word = 0; word < 8; ++word) {
        if (boolWordsUsed_ & (1u << word))
            out += fmt::format("boolword {} 0x{:08X}\n", word, boolWords_[word]);
    }
    out += "\ncode\n";
    for (ControlFlowEntry& entry : program_) {
        for (const std::string& label : entry.labels)
            out += "@" + label + ":\n";
        out += "    " + entry.op;
        if (!entry.clause.empty()) {
            // The clause's first instruction carries the label that links both passes: the
            // control-flow line names it here, and the second loop prints it in front of the
            // instruction.
            if (entry.clause.front().label.empty())
                entry.clause.front().label = newSlotLabel();
            std::string seq;
            // One letter per instruction in order: two fetches and an alu give ffa.
            for (const Instruction& i : entry.clause)
                seq.push_back(i.fetch ? 'f' : 'a');
            out += fmt::format(" @{} seq={}", entry.clause.front().label, seq);
        }
        if (!entry.jump.empty())
            out += " jump=@" + entry.jump;
        if (!entry.fields.empty())
            out += " " + entry.fields;
        out += "\n";
    }
    out += "\n";
    for (const ControlFlowEntry& entry : program_) {
        for (const Instruction& i : entry.clause) {
            if (!i.label.empty())
                out += "@" + i.label + ":\n";
            out += "    " + i.text + "\n";
        }
    }
    return out;
}

}  // namespace fxgen
