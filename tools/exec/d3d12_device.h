// The Direct3D 12 host as the differential runner's device: DXIL.
#pragma once

#include "d3d12host/host.h"
#include "exec/host_device.h"

namespace zushaders::exec {

template <>
struct HostTraits<d3d12host::Host> {
    static constexpr CompileTarget kTarget = CompileTarget::Dxil;
    using Shaders = d3d12host::DrawShaders;
    static const std::vector<uint8_t>& code(const std::vector<uint8_t>& object) { return object; }
};

using Direct3D12Device = HostDevice<d3d12host::Host>;

}  // namespace zushaders::exec
