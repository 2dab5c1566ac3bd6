// What the tests of the hosts share: the reason the Direct3D 12 host's tests skip where it is
// not built, and a shader that never ends.
#pragma once

namespace zutest {

inline constexpr const char* kNoD3D12HostMessage =
    "the Direct3D 12 host is not built here: it needs vkd3d 2 (libvkd3d-dev, libvkd3d-utils1) "
    "and a dxc program at configure time, which the Debian sid chroot of scripts/common.sh has "
    "(zu_ensure_sid_chroot)";

// A pixel shader that never ends, for the tests of the hosts' timeouts: it counts by two until
// it meets c0.x's bits, which is never for odd bits. DXC's DXIL drops a loop whose end it can
// see cannot come (it may assume every loop ends), so the end depends on the counter.
inline constexpr const char* kEndlessPixelShader = R"(
void main(float4 iPos : SV_Position, out float4 oC0 : SV_Target0)
{
	uint i = 0;
	[loop] while (i != asuint(zu_PC[0].x))
		i += 2;
	oC0 = float(i);
}
)";

}  // namespace zutest
