// The interpreter's opcode tables against the assembler's own name tables: the two are written
// independently, so a slip in either shows up as a disagreement here.
#include <gtest/gtest.h>

#include <string_view>

#include "alu_opcodes.h"
#include "fxasm_names.h"

namespace zushaders::interp {
namespace {

std::string_view nameOrEmpty(const char* name) {
    return name == nullptr ? std::string_view{} : std::string_view{name};
}

// Every number the interpreter names has that name in the assembler, and the other way round.
template <typename Table>
void expectSameNames(const Table& interpreter, const fxasm::detail::NameTable& assembler) {
    for (uint32_t op = 0; op < interpreter.size(); ++op) {
        EXPECT_EQ(nameOrEmpty(interpreter[op].name), assembler.nameOf(op))
            << assembler.what << " " << op;
    }
    for (const auto& [name, op] : assembler.entries) {
        ASSERT_LT(op, interpreter.size()) << name;
        EXPECT_EQ(nameOrEmpty(interpreter[op].name), name) << assembler.what << " " << op;
    }
}

TEST(InterpreterOpcodes, NamesAgreeWithTheAssembler) {
    expectSameNames(kVectorOps, fxasm::detail::vectorOpcodes());
    expectSameNames(kScalarOps, fxasm::detail::scalarOpcodes());
}

// The enumerators stand at the numbers their table entries are named for.
TEST(InterpreterOpcodes, EnumeratorsMatchTheirNames) {
    const std::pair<VectorOp, std::string_view> vector[] = {
        {VectorOp::Mad, "mad"},        {VectorOp::CndGt, "cndgt"},
        {VectorOp::Dot2Add, "dp2add"}, {VectorOp::PredSetGePush, "setp_ge_push"},
        {VectorOp::KillNe, "kill_ne"}, {VectorOp::MaxA, "maxa"},
    };
    for (const auto& [op, name] : vector)
        EXPECT_EQ(nameOrEmpty(vectorOpInfo(op).name), name);
    const std::pair<ScalarOp, std::string_view> scalar[] = {
        {ScalarOp::MulsPrev2, "muls_prev2"},
        {ScalarOp::RcpFlushed, "rcpf"},
        {ScalarOp::MaxAsFloor, "maxasf"},
        {ScalarOp::PredSetRestore, "setp_rstr"},
        {ScalarOp::KillsOne, "kills_one"},
        {ScalarOp::SubConst1, "sub_const_1"},
        {ScalarOp::Cos, "cos"},
        {ScalarOp::RetainPrev, "retain_prev"},
    };
    for (const auto& [op, name] : scalar)
        EXPECT_EQ(nameOrEmpty(scalarOpInfo(op).name), name);
}

// Only the *_const_* forms read a constant and a register, and only named opcodes run.
TEST(InterpreterOpcodes, ScalarOperandFormsFollowTheNames) {
    for (const ScalarOpInfo& op : kScalarOps) {
        const std::string_view name = nameOrEmpty(op.name);
        EXPECT_EQ(name.find("_const_") != std::string_view::npos,
                  op.operands == ScalarOperands::ConstantAndRegister)
            << name;
        if (name.empty() || name == "retain_prev") {
            EXPECT_EQ(op.operands, ScalarOperands::Unused) << name;
        }
    }
}

}  // namespace
}  // namespace zushaders::interp
