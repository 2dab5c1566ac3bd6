// The host's descriptor layout against what translated shaders declare, and the names it gives
// Vulkan's results. Neither needs a device.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include "vkhost/layout.h"
#include "vkhost/vk_util.h"
#include "vkhost_test_support.h"

namespace {

using zushaders::vkhost::bindingLayout;
using zushaders::vkhost::LayoutBinding;

struct Declared {
    VkDescriptorType type;
    bool array;
};

// Every resource the HLSL declares, by (space, register).
std::map<std::pair<uint32_t, uint32_t>, Declared> declarations(const std::string& hlsl) {
    // Keys are compared as whole text with the declaration's first token, so a type spelled
    // differently, such as another template argument, counts as unknown and fails the test.
    static const std::map<std::string, Declared> kinds = {
        {"cbuffer", {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, false}},
        {"Texture2D<float4>", {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, true}},
        {"Texture3D<float4>", {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, true}},
        {"TextureCube<float4>", {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, true}},
        {"Texture2DArray<float4>", {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, true}},
        {"SamplerState", {VK_DESCRIPTOR_TYPE_SAMPLER, true}},
        {"ByteAddressBuffer", {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, true}},
    };
    // The groups are type, optional brackets, register number and space. A line starting "cbuffer
    // ZUPixelConstants : register(b1, space0)" gives "cbuffer", no brackets, 1 and 0. The register
    // letter is matched but not captured, so b1 and t1 of one space would share a key.
    static const std::regex declaration(
        R"(^(\S+) \w+(\[\])? : register\([bts](\d+), space(\d+)\))");
    std::map<std::pair<uint32_t, uint32_t>, Declared> found;
    std::istringstream lines(hlsl);
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_search(line, m, declaration))
            continue;
        const auto kind = kinds.find(m[1].str());
        EXPECT_NE(kind, kinds.end()) << "unknown declaration " << line;
        // EXPECT_NE records the failure but does not stop, so this check keeps the end iterator
        // from being dereferenced below.
        if (kind == kinds.end())
            continue;
        EXPECT_EQ(kind->second.array, m[2].matched) << line;
        // The space goes first, to line up with the (set, binding) keys of the layout. Assignment
        // lets the same declaration appear again in another shader's text without an error.
        found[{static_cast<uint32_t>(std::stoul(m[4])), static_cast<uint32_t>(std::stoul(m[3]))}] =
            kind->second;
    }
    return found;
}

TEST(HostLayout, MatchesWhatTranslatedShadersDeclare) {
    std::string hlsl;
    for (const char* name : {"textured_ps", "skinned_vs", "volume_texture_ps", "cube_map_ps"})
        hlsl += vkhosttest::translateFxasm(vkhosttest::exampleText(name), name);
    const auto declared = declarations(hlsl);
    // Without a minimum count, a pattern that matched nothing would leave the map empty and the
    // loop over it would pass unnoticed.
    ASSERT_GE(declared.size(), 9u);  // b0-b2 and the six arrays at least

    std::map<std::pair<uint32_t, uint32_t>, LayoutBinding> layout;
    // emplace returns false for a key already in the map, which is how a set and binding pair
    // listed twice is caught.
    for (const LayoutBinding& b : bindingLayout())
        EXPECT_TRUE(layout.emplace(std::pair{b.set, b.binding}, b).second)
            << "set " << b.set << " binding " << b.binding << " twice";
    for (const auto& [where, d] : declared) {
        const auto b = layout.find(where);
        ASSERT_NE(b, layout.end()) << "space " << where.first << " register " << where.second;
        EXPECT_EQ(b->second.type, d.type)
            << "space " << where.first << " register " << where.second;
        EXPECT_EQ(b->second.unboundedArray, d.array) << "space " << where.first;
    }
    // Every array the host lays out is one the shaders declare.
    for (const auto& [where, b] : layout) {
        // Only arrays are checked in this direction; a single buffer the host lays out may go
        // undeclared in these four shaders.
        if (b.unboundedArray) {
            EXPECT_TRUE(declared.count(where)) << "set " << where.first << " is not declared";
        }
    }
}

TEST(VulkanResults, NamedOrNumbered) {
    const std::pair<VkResult, const char*> cases[] = {
        {VK_ERROR_DEVICE_LOST, "VK_ERROR_DEVICE_LOST"},
        {VK_TIMEOUT, "VK_TIMEOUT"},
        {VK_ERROR_OUT_OF_POOL_MEMORY, "VK_ERROR_OUT_OF_POOL_MEMORY"},
        {VK_ERROR_UNKNOWN, "VK_ERROR_UNKNOWN"},
        {static_cast<VkResult>(-99), "VkResult -99"},
        {static_cast<VkResult>(1000268000), "VkResult 1000268000"},
    };
    for (const auto& [result, name] : cases)
        EXPECT_EQ(zushaders::vkhost::resultName(result), name);
    std::string error;
    // The call is given as its full expression text, and the message keeps only what comes before
    // the parenthesis.
    EXPECT_FALSE(zushaders::vkhost::vkCheck(
        static_cast<VkResult>(-99), "vkCreateBuffer(device, &info, nullptr, &buffer)", &error));
    EXPECT_EQ(error, "vkCreateBuffer failed: VkResult -99");
}

}  // namespace
