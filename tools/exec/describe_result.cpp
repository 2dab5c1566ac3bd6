#include <bit>

#include <fmt/format.h>

#include "exec/differential.h"

namespace zushaders::exec {

const char* targetName(CompileTarget target) {
    return target == CompileTarget::Spirv ? "spirv" : "dxil";
}

std::string describeResult(const std::string& shaderName, const InputProfile& profile,
                           const DiffResult& result) {
    static constexpr const char* kStatus[] = {"agree", "DISAGREE", "refused", "FAILED"};
    std::string text =
        fmt::format("{} (seed {}, {}): {}", shaderName, profile.seed, targetName(result.target),
                    kStatus[static_cast<int>(result.status)]);
    if (!result.message.empty())
        text += ": " + result.message;
    text +=
        fmt::format("; {} values compared, {} tolerated, {} undefined, {} disagree\n",
                    result.compared, result.tolerated, result.notCompared, result.mismatchCount);
    for (const Mismatch& m : result.mismatches)
        text += fmt::format("  {}: console {} (0x{:08X}), device {} (0x{:08X}): {}\n", m.where,
                            m.expected, std::bit_cast<uint32_t>(m.expected), m.actual,
                            std::bit_cast<uint32_t>(m.actual), m.reason);
    if (result.mismatchCount > result.mismatches.size())
        text += fmt::format("  ... and {} more\n", result.mismatchCount - result.mismatches.size());
    return text;
}

}  // namespace zushaders::exec
