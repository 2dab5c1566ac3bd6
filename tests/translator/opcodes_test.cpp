// The translator's opcode and export tables against the assembler's own name tables: the two
// are written independently, so a slip in either shows up as a disagreement here.
#include <gtest/gtest.h>

#include <string_view>

#include "fxasm_names.h"
#include "translator/opcodes.h"

namespace zushaders {
namespace {

std::string_view nameOrEmpty(const char* name) {
    return name == nullptr ? std::string_view{} : std::string_view{name};
}

// Every number the translator names has that name in the assembler, and every assembler name
// belongs to the number the translator gives it; unnamed numbers are unnamed in both.
template <typename Table>
void expectSameNames(const Table& translator, const fxasm::detail::NameTable& assembler) {
    for (uint32_t op = 0; op < translator.size(); ++op) {
        EXPECT_EQ(nameOrEmpty(translator[op].name), assembler.nameOf(op))
            << assembler.what << " " << op;
    }
    for (const auto& [name, op] : assembler.entries) {
        ASSERT_LT(op, translator.size()) << name;
        EXPECT_EQ(nameOrEmpty(translator[op].name), name) << assembler.what << " " << op;
    }
}

TEST(Opcodes, VectorNamesAgreeWithTheAssembler) {
    expectSameNames(xenos::kVectorOpcodes, fxasm::detail::vectorOpcodes());
}

TEST(Opcodes, ScalarNamesAgreeWithTheAssembler) {
    expectSameNames(xenos::kScalarOpcodes, fxasm::detail::scalarOpcodes());
}

TEST(Opcodes, ControlFlowNamesAndClausesAgreeWithTheAssembler) {
    expectSameNames(xenos::kControlFlowOpcodes, fxasm::detail::controlFlowOpcodes());
    for (uint32_t op = 0; op < xenos::kControlFlowOpcodes.size(); ++op)
        EXPECT_EQ(xenos::cfIsExec(op), fxasm::detail::isExecFamily(op)) << op;
}

TEST(Opcodes, FetchNamesAgreeWithTheAssembler) {
    // The assembler names the vertex fetch by its statement and the others in its op= table.
    fxasm::detail::NameTable assembler = fxasm::detail::fetchOpcodes();
    assembler.entries.emplace_back("vfetch", xenos::kFetchVertex);
    expectSameNames(xenos::kFetchOpcodes, assembler);
}

// Only named opcodes carry an operation; the three-operand vector opcodes are exactly those
// whose result reads kv3, the constant-and-register scalar forms are the *_const_* names, and
// the exec forms are what their names say.
TEST(Opcodes, OperandFormsMatchTheTemplates) {
    for (const xenos::VectorOpcodeInfo& op : xenos::kVectorOpcodes) {
        const std::string_view result = op.result;
        EXPECT_EQ(op.operandCount == 3, result.find("kv3") != std::string_view::npos) << result;
        if (op.operandCount == 1) {
            EXPECT_EQ(result.find("kv2"), std::string_view::npos) << result;
        }
    }
    // The exec mnemonics say what each form does: c tests a bool constant, p the predicate,
    // and an e after "exec" ends the shader.
    for (const xenos::ControlFlowOpcodeInfo& op : xenos::kControlFlowOpcodes) {
        const std::string_view name = op.name;
        const size_t exec = name.find("exec");
        EXPECT_EQ(op.exec, exec != std::string_view::npos) << name;
        if (!op.exec)
            continue;
        const xenos::ExecCondition condition = name[0] == 'c'   ? xenos::ExecCondition::BoolConstant
                                               : name[0] == 'p' ? xenos::ExecCondition::Predicate
                                                                : xenos::ExecCondition::None;
        EXPECT_EQ(op.condition, condition) << name;
        EXPECT_EQ(op.endsShader, name.substr(exec + 4, 1) == "e") << name;
    }
    for (const xenos::ScalarOpcodeInfo& op : xenos::kScalarOpcodes) {
        const std::string_view name = nameOrEmpty(op.name);
        EXPECT_EQ(name.empty(), op.operands == xenos::ScalarOperands::Unknown) << name;
        EXPECT_EQ(name.find("_const_") != std::string_view::npos,
                  op.operands == xenos::ScalarOperands::ConstantAndRegister)
            << name;
    }
}

TEST(Opcodes, ExportRegistersAgreeWithTheAssembler) {
    struct ExportName {
        std::string_view name;
        uint32_t reg;
    };
    const ExportName kExports[] = {
        {"oC0", xenos::kExportColor0},
        {"oC3", xenos::kExportColor0 + xenos::kExportColorCount - 1},
        {"o15", xenos::kExportInterpolatorCount - 1},
        {"memexport32", xenos::kFirstMemoryExport},
        {"memexport37", xenos::kLastMemoryExport},
        {"oDepth", xenos::kExportDepth},
        {"oPos", xenos::kExportPosition},
        {"oMisc", xenos::kExportMisc},
    };
    for (const ExportName& e : kExports)
        EXPECT_EQ(fxasm::detail::exportRegister(e.name), e.reg) << e.name;
}

}  // namespace
}  // namespace zushaders
