#!/usr/bin/env bash
# The translations of one build, as a list of hashes to compare with another build's:
#
#   scripts/translation_digest.sh BUILD OUT [COUNT]
#
# translates the golden fixtures, the real shaders (WBSHADERS_REAL_SHADERS, else
# ../shared/real-shaders, when present) and COUNT generated shaders (fxgen seed 7, default
# 20000) with BUILD's wbshaders run, and writes OUT/digest.txt: the SHA-256 of every HLSL file
# and interface.jsonl, and of the name, kind, stage, size, error and warning columns of each
# results.tsv. Two builds translate alike when their digests are equal (cmp A/digest.txt
# B/digest.txt). OUT is emptied first.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [ "$#" -lt 2 ]; then
    echo "usage: $0 BUILD OUT [COUNT]" >&2
    exit 2
fi
build="$(cd "$1" && pwd)"
out="$2"
count="${3:-20000}"
real="${WBSHADERS_REAL_SHADERS:-$ZU_ROOT/../shared/real-shaders}"

rm -rf "$out"
mkdir -p "$out/in/fixtures" "$out/in/generated" "$out/in/real"
for source in "$ZU_ROOT"/tests/fixtures/translator/*.fxasm; do
    "$build/tools/fxasm/fxasm" "$source" -o "$out/in/fixtures/$(basename "$source" .fxasm).fxo"
done
"$build/tools/fxgen/fxgen" --seed 7 --count "$count" --out "$out/in/generated" >/dev/null
if [ -d "$real" ]; then
    cp "$real"/*.fxo "$out/in/real/"
else
    echo "no real shaders at $real (set WBSHADERS_REAL_SHADERS)" >&2
fi

export WBSHADERS_CACHE=off
for set in fixtures generated real; do
    "$build/tools/wbshaders/wbshaders" run "$out/in/$set" --hlsl --no-dxil --no-spirv \
        --out "$out/out/$set" >/dev/null 2>&1
done
(cd "$out/out" && find . -type f ! -name results.tsv | LC_ALL=C sort | xargs sha256sum) \
    >"$out/digest.txt"
for set in fixtures generated real; do
    # Columns 1-7, 11 and 12: the times change from run to run.
    echo "$(cut -f1-7,11,12 "$out/out/$set/results.tsv" | sha256sum | cut -d' ' -f1)  $set/results"
done >>"$out/digest.txt"
echo "$(wc -l <"$out/digest.txt") hashes in $out/digest.txt"
