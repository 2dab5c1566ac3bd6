// Shared by the Vulkan host's tests: one device for the whole test program (pipeline creation
// on a software device is slow, so pipelines are cached on it), and shaders compiled by the
// real compiler from HLSL or from assembler text.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fxasm.h"
#include "real_dxc.h"
#include "vkhost/host.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace vkhosttest {

// The program's device, or null with the reason in why.
inline zushaders::vkhost::Host* sharedHost(std::string* why) {
    static std::string reason;
    static std::unique_ptr<zushaders::vkhost::Host> host = zushaders::vkhost::Host::create(&reason);
    if (host == nullptr && why != nullptr)
        *why = reason;
    return host.get();
}

inline std::vector<uint32_t> wordsOf(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> words(bytes.size() / 4);
    if (!words.empty())
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

inline std::vector<uint8_t> bytesOf(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes(words.size() * 4);
    if (!bytes.empty())
        std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

// SPIR-V of an HLSL program, compiled exactly as the tool compiles; empty with a test failure
// when it does not compile.
inline std::vector<uint32_t> spirvFromHlsl(const std::string& hlsl, zushaders::ShaderStage stage,
                                           const std::string& name) {
    const zutest::TargetResult result =
        zutest::compileWithRealDxc(hlsl, stage, zutest::DxcTarget::Spirv, name);
    EXPECT_TRUE(result.ok) << name << ": " << result.step << ": " << result.messages;
    return result.ok ? wordsOf(result.object) : std::vector<uint32_t>{};
}

inline std::string translateFxasm(const std::string& text, const std::string& name) {
    const fxasm::AssembleResult assembled = fxasm::assemble(text);
    EXPECT_TRUE(assembled.ok) << name << ": " << assembled.error;
    const zushaders::ContainerParseResult parsed =
        zushaders::parseShaderContainer(assembled.bytes.data(), assembled.bytes.size());
    EXPECT_TRUE(parsed.ok) << name << ": " << parsed.error;
    const zushaders::TranslationResult translated =
        zushaders::translateShader(parsed.container, false);
    EXPECT_TRUE(translated.ok) << name << ": " << translated.error;
    return translated.hlsl;
}

// The assembler text of one of the sample shaders in examples/.
inline std::string exampleText(const std::string& name) {
    std::ifstream in(std::string(ZU_SOURCE_DIR) + "/examples/" + name + ".fxasm");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<uint32_t> exampleSpirv(const std::string& name, zushaders::ShaderStage stage) {
    return spirvFromHlsl(translateFxasm(exampleText(name), name), stage, name);
}

inline void appendBigEndian(std::vector<uint8_t>& bytes, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<uint8_t>(bits >> shift));
}

}  // namespace vkhosttest

// Skips the test, naming the reason, when this machine has no suitable Vulkan device.
#define ZU_REQUIRE_VULKAN(host)                                                \
    std::string zuVulkanReason;                                                \
    zushaders::vkhost::Host* host = ::vkhosttest::sharedHost(&zuVulkanReason); \
    if (host == nullptr) {                                                     \
        GTEST_SKIP() << zuVulkanReason;                                        \
    }
