// The Vulkan host as the differential runner's device: SPIR-V.
#pragma once

#include <cstring>

#include "exec/host_device.h"
#include "vkhost/host.h"

namespace zushaders::exec {

// Adapts vkhost::Host for HostDevice: it names SPIR-V as the output to compile for and turns the
// compiled bytes into words.
template <>
struct HostTraits<vkhost::Host> {
    static constexpr CompileTarget kTarget = CompileTarget::Spirv;
    using Shaders = vkhost::DrawShaders;
    static std::vector<uint32_t> code(const std::vector<uint8_t>& object) {
        // Only whole words are kept: 10 bytes would give 2 words.
        std::vector<uint32_t> words(object.size() / 4);
        if (!words.empty())
            std::memcpy(words.data(), object.data(), words.size() * 4);
        return words;
    }
};

using VulkanDevice = HostDevice<vkhost::Host>;

}  // namespace zushaders::exec
