#!/usr/bin/env bash
# After a ctest run in BUILD (default build): one line per reason tests were skipped, with how
# many it skipped. Fails when the execution tests were skipped although this machine has both a
# DXC and a Vulkan device, so they cannot vanish from CI unnoticed: their run of the translator
# fixtures needs nothing else, so its skip on any target means the tests did not run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ZU_ROOT"

build="${1:-build}"
log="$build/Testing/Temporary/LastTest.log"
if [ ! -f "$log" ]; then
    echo "no test log at $log"
    exit 1
fi

# GoogleTest writes "FILE:LINE: Skipped" and the reason on the next line; the test's name is on
# the "[ RUN      ]" line before.
summary="$(awk '
    /^\[ RUN      \] / { name = $4 }
    /: Skipped$/ { getline reason; count[reason]++; if (name ~ /^ExecutionAgreement\/OnTarget\.TranslatorFixtures\//) exec++ }
    END {
        for (r in count) printf "skipped %d: %s\n", count[r], r
        printf "execution tests skipped: %d\n", exec + 0
    }' "$log")"
grep '^skipped ' <<<"$summary" | sort -k2,2nr || echo "skipped: none"
exec_skipped="$(sed -n 's/^execution tests skipped: //p' <<<"$summary")"

if [ "$exec_skipped" -gt 0 ]; then
    have_device=0
    if [ -x "$build/tools/vkrun/vkrun" ]; then
        "$build/tools/vkrun/vkrun" info >/dev/null 2>&1 && have_device=1
    elif command -v vulkaninfo >/dev/null && vulkaninfo --summary 2>/dev/null | grep -q deviceName
    then
        have_device=1
    fi
    tool="$build/tools/wbshaders/wbshaders"
    if [ -x "$tool" ] && zu_find_dxc "$tool" >/dev/null && [ "$have_device" -eq 1 ]; then
        echo "the execution tests were skipped on a machine with a DXC (${dxc_line%%$'\n'*}) and a" \
            "Vulkan device"
        exit 1
    fi
fi
