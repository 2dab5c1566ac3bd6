#!/usr/bin/env bash
# From a fresh Debian 12 machine to translated sample shaders: installs the build and test
# dependencies, builds everything in ./build and runs the sample shaders in build/examples through
# `wbshaders run` (translation, and DXIL and SPIR-V when a DXC is found). With --d3d12 (or
# ZU_WITH_D3D12=1) it also makes the Debian sid chroot with vkd3d 2, builds the Direct3D 12 host
# there (build-sid/) and reports its device.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ZU_ROOT"

with_d3d12="${ZU_WITH_D3D12:-0}"
for arg in "$@"; do
    case "$arg" in
        --d3d12) with_d3d12=1 ;;
        *)
            echo "usage: scripts/quickstart.sh [--d3d12]" >&2
            exit 2
            ;;
    esac
done

build="$ZU_ROOT/build"
tool="$build/tools/wbshaders/wbshaders"
out="$build/quickstart-out"

# The whole batch: HLSL, DXIL and SPIR-V of every sample with results.tsv in out.
# Without a DXC the samples are translated only.
run_samples() {
    local targets=()
    if zu_find_dxc "$tool"; then
        echo "${dxc_line%%$'\n'*}"
    else
        echo "no DXC found (see \"Getting DXC\" in README.md); translating only"
        targets=(--no-dxil --no-spirv)
    fi
    # The tool finds the same DXC by itself.
    "$tool" run "$build/examples" --out "$out" --hlsl "${targets[@]}"
    echo "reports: $out/results.tsv and $out/interface.jsonl"
}

# spirv-tools: the tests check the SPIR-V of the real compiler with spirv-val.
zu_ensure_packages "${ZU_BUILD_PACKAGES[@]}" spirv-tools
zu_ensure_vulkan_device
zu_build "$build"

if [ "$with_d3d12" = 1 ]; then
    zu_ensure_sid_chroot
    zu_sid_build build-sid
    zu_in_sid "build-sid/tools/d3d12run/d3d12run info"
fi

shopt -s nullglob
samples=("$build"/examples/*.fxo)
if [ "${#samples[@]}" -eq 0 ]; then
    echo "no sample shaders in $build/examples"
    exit 0
fi
run_samples
