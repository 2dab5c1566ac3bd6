/*
 * Gives the differential runner a Vulkan device adapter and a compiler of its own, and supplies an
 * edit that strips the float-preservation modes from compiled SPIR-V.
 */
#include "exec/vulkan_device.h"

#include <cstring>

#include "vkhost/spirv_float_modes.h"

namespace zushaders::exec {

DifferentialRunner::DifferentialRunner(vkhost::Host& host)
    : owned_(std::make_unique<VulkanDevice>(host)),
      device_(*owned_),
      compiler_(std::make_unique<ShaderCompiler>()) {}

TargetEdits withoutFloatPreservation() {
    TargetEdits edits;
    edits.object = [](std::vector<uint8_t>& object, std::string* error) {
        std::vector<uint32_t> words(object.size() / 4);
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (!words.empty())
            std::memcpy(words.data(), object.data(), words.size() * 4);
        std::vector<uint32_t> stripped;
        std::string why;
        if (!vkhost::removeFloatPreservation(words, stripped, &why)) {
            if (error != nullptr)
                *error = "float-preservation mode: " + why;
            return false;
        }
        // The object is rewritten only after the removal succeeded, so a failure leaves its bytes
        // as they were.
        object.resize(stripped.size() * 4);
        if (!stripped.empty())
            std::memcpy(object.data(), stripped.data(), object.size());
        return true;
    };
    return edits;
}

}  // namespace zushaders::exec
