// What vertex and pixel shaders share: constant declarations, the ALU idioms of compiled
// shaders, predication, bool-conditional clauses, jumps, loops and subroutines.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fxgen_program.h"

namespace fxgen {

// How many sections of each optional kind a shader still gets.
struct Features {
    int loop = 0;
    int call = 0;
    int ifElse = 0;
    int skip = 0;
    int boolClause = 0;
    int predication = 0;
    int kill = 0;
    int lod = 0;
};

class ShaderWriter {
public:
    explicit ShaderWriter(ProgramBuilder& builder) : b_(builder), rng_(builder.rng()) {}

    // Constant table and register block.
    int declareFloat(const std::string& name, int count = 1, const std::string& extra = {});
    int literal(const std::string& values);
    int literal();
    int boolConstant();
    int loopConstant(int count, int start, int step);

    // One ALU instruction of the common mix; `extra` is added to its fields (pred=1, ...).
    void randomAlu(const std::string& extra = {});
    // An instruction whose scalar half is given (without destination) and whose vector
    // half is idle or random.
    void scalarWithVector(const std::string& scalarFields, const std::string& extra = {});
    void scalarOnly(const std::string& extra = {});
    void aluRun(int count, const std::string& extra = {});
    // Small recognisable sequences: normalize, power, interpolation, luminance, select.
    void idiom();
    // a0 loaded by one of its loading opcodes, then constants read relative to it.
    void addressSection();
    // Inside a loop: registers and constants relative to aL.
    void relativeRegisters();

    // Predicate set, then predicated instructions (and maybe a predicated clause).
    void predicatedSection(const std::function<void()>& predicatedWork);
    // One of the table's predicate opcodes, its scalar result written to a register.
    void setPredicate(const char* op);
    // The name of the kill opcode `which` of the vector (or scalar) table's kill opcodes.
    static const char* killOpcode(bool scalar, uint32_t which);
    static uint32_t killOpcodeCount(bool scalar);
    // Clauses run under a bool constant, maybe with the opposite clause after them.
    void boolSection(const std::function<void()>& work, bool withElse);
    // A forward conditional jump over some clauses.
    void skipSection(const std::function<void()>& work);
    // if / else made of a conditional and an unconditional jump.
    void ifElseSection(const std::function<void()>& thenWork,
                       const std::function<void()>& elseWork);
    // A counted loop; `body` receives the loop count. With `predicatedBreak` the body's last
    // instruction sets p0 and the loop end breaks on it.
    void loop(int count, bool runtimeCount, bool predicatedBreak,
              const std::function<void(int)>& body);
    // A call of a subroutine made of `work`; subroutines are placed after the main program.
    void callSection(const std::function<void()>& work);
    void placeSubroutines();

    // A register read as a scalar operand, or a constant.
    std::string scalarSource(int values);
    std::string destination(int reg, const std::string& mask);
    static uint8_t maskBits(const std::string& mask);
    static int maskCount(const std::string& mask);

protected:
    ProgramBuilder& b_;
    Rng& rng_;
    int nextConstant_ = 0;
    int nextLiteral_ = 255;
    int nextBool_ = 0;
    int nextLoop_ = 0;
    std::vector<int> bools_;
    std::vector<std::string> names_;
    struct Subroutine {
        std::string label;
        std::vector<ProgramBuilder::Instruction> body;
    };
    std::vector<Subroutine> subroutines_;

    std::string uniqueName(const std::string& base);
};

}  // namespace fxgen
