// The program under construction: container statements, the instruction stream grouped into
// exec clauses, the control-flow program, and what the generator knows about register contents.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fxgen_random.h"

namespace fxgen {

inline constexpr uint8_t kAllComponents = 0xF;

// Which components of each temporary register hold a value, so that reads only name
// components written before, the way compiled shaders do.
class RegisterFile {
public:
    // Registers first..limit-1 are free temporaries; lower ones are inputs set by the caller.
    RegisterFile(int first, int limit) : next_(first), limit_(limit) {}

    void write(int reg, uint8_t mask);
    uint8_t written(int reg) const { return masks_[reg]; }
    bool anyWritten() const;
    // A register holding a value, recently written ones favoured.
    int pickSource(Rng& rng) const;
    // A register holding at least these components, or -1.
    int pickWithComponents(Rng& rng, uint8_t mask) const;
    // A destination for a new value: a fresh register while the budget lasts, else a reused one.
    int pickDestination(Rng& rng);
    // A fresh register, or a reused one when the budget is spent.
    int fresh(Rng& rng);
    int limit() const { return limit_; }
    // Registers holding a value, the most recently written last.
    const std::vector<int>& recent() const { return recent_; }
    void setLimit(int limit) { limit_ = limit < 64 ? limit : 64; }

private:
    uint8_t masks_[64] = {};
    std::vector<int> recent_;  // most recent last
    int next_;
    int limit_;
};

// Float constants the shader may read: named ones from its constant table and literals.
struct ConstantPool {
    std::vector<int> registers;
    int pick(Rng& rng) const { return rng.pick(registers); }
};

class ProgramBuilder {
public:
    ProgramBuilder(Rng& rng, bool pixel, RegisterFile registers)
        : rng_(rng), pixel_(pixel), regs_(std::move(registers)) {}

    Rng& rng() { return rng_; }
    bool pixel() const { return pixel_; }
    RegisterFile& regs() { return regs_; }
    ConstantPool& constants() { return constants_; }

    // A container statement (constant, literal, interpolator, ...), written in order.
    void declare(std::string line) { declarations_.push_back(std::move(line)); }

    // One ALU or fetch instruction appended to the pending stream.
    void alu(std::string fields);
    void fetch(std::string text, std::string slotLabel = {});
    size_t pendingCount() const { return pending_.size(); }
    size_t instructionCount() const { return instructions_ + pending_.size(); }

    // Turns the pending stream into exec clauses. Every clause gets `op` and `fields`; with
    // `endLast` the last one becomes the ending form of op (exec -> exece).
    void flush(std::string_view op = "exec", std::string_view fields = {}, bool endLast = false);
    // One control-flow instruction without a clause; `jump` is a control-flow label or empty.
    void controlFlow(std::string op, std::string fields = {}, std::string jump = {});
    // A fresh control-flow label; place() makes it name the next control-flow instruction.
    std::string newLabel();
    void place(const std::string& label) { waitingLabels_.push_back(label); }
    std::string newSlotLabel();

    // Operand texts.
    std::string swizzle(uint8_t written, int letters);
    // A register read for a vector operand (with swizzle, maybe negated or absolute).
    std::string registerOperand(int reg, bool allowModifiers = true);
    std::string sourceOperand(int constantChance = 25);
    std::string constantOperand(int reg);
    // A one- or two-component read for the scalar operand.
    std::string scalarOperand(int reg, int values);
    // A write mask of 1-4 components.
    std::string writeMask();

    // Bool constant `index` (0-255) gets a literal value in the register block.
    void setBoolLiteral(int index, bool value);

    // The whole assembler text (finishes the program: call once).
    std::string text(std::string_view header);

    struct Instruction {
        bool fetch = false;
        std::string text;
        std::string label;
    };
    // Moves the pending stream out (for a subroutine placed later) and back in.
    std::vector<Instruction> takePending();
    void appendPending(std::vector<Instruction> instructions);

private:
    struct ControlFlowEntry {
        std::string op;
        std::string fields;
        std::string jump;
        std::vector<Instruction> clause;
        std::vector<std::string> labels;
    };
    void addEntry(ControlFlowEntry entry);

    Rng& rng_;
    bool pixel_;
    RegisterFile regs_;
    ConstantPool constants_;
    std::vector<std::string> declarations_;
    std::vector<Instruction> pending_;
    std::vector<ControlFlowEntry> program_;
    std::vector<std::string> waitingLabels_;
    size_t instructions_ = 0;
    uint32_t boolWords_[8] = {};
    uint32_t boolWordsUsed_ = 0;
    int labels_ = 0;
    int slotLabels_ = 0;
};

}  // namespace fxgen
