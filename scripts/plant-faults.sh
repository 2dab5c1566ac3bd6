#!/usr/bin/env bash
# Plants single-point faults in a scratch copy of the translator and its prelude, one at a time,
# and tells which of them the execution tests catch: a measure of how much the net holds. Each
# fault changes a value the console defines (an operand order, a special value, a boundary of a
# comparison, an addressing mode, a rounding). Not part of CI: it rebuilds the tests once per
# fault and takes a while.
#
#   scripts/plant-faults.sh [--filter GTEST_FILTER] [--jobs N] [--keep DIR]
#
# The copy is the committed HEAD of this checkout; DIR (a fresh temporary folder by default)
# keeps its build between runs. Prints one line per fault and the score.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ZU_ROOT"

filter='ExecutionAgreement/*'
jobs=4
scratch=""
while [ $# -gt 0 ]; do
    case "$1" in
        --filter) filter="$2"; shift 2 ;;
        --jobs) jobs="$2"; shift 2 ;;
        --keep) scratch="$2"; shift 2 ;;
        *) echo "usage: $0 [--filter GTEST_FILTER] [--jobs N] [--keep DIR]" >&2; exit 2 ;;
    esac
done
if [ -z "$scratch" ]; then
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$scratch/src"
rm -rf "$scratch/src"/*
git archive HEAD | tar -x -C "$scratch/src"
export WBSHADERS_CACHE=off

build() {
    if [ ! -f "$scratch/build/CMakeCache.txt" ]; then
        cmake -S "$scratch/src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DZUSHADERS_BUILD_BENCH=OFF $(command -v ccache >/dev/null &&
                echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache) >/dev/null
    fi
    cmake --build "$scratch/build" -j "$jobs" --target exec_tests >/dev/null
}

# The faults: file, the text to change (its first occurrence), what it becomes, and what it
# breaks. "\n" and "\t" stand for a line break and a tab.
faults=(
    "src/translator/prelude.cpp|bool4 zero = or(abs(a) < 1.17549435e-38|bool4 zero = or(abs(a) == 0.0|vector product: a denormal factor no longer counts as zero"
    "src/translator/prelude.cpp|bool zero = or(abs(a) < 1.17549435e-38, abs(b) < 1.17549435e-38);\n\treturn select(zero, 0.0|bool zero = or(abs(a) == 0.0, abs(b) < 1.17549435e-38);\n\treturn select(zero, 0.0|scalar product: a denormal factor no longer counts as zero"
    "src/translator/prelude.cpp|select(a < 0.0, asfloat(0x7FC00000u), select(a == asfloat|select(a < -1.0, asfloat(0x7FC00000u), select(a == asfloat|log: NaN only below -1"
    "src/translator/prelude.cpp|return select(a == 1.0, 1.0, 1.0 / a);|return select(a == 0.0, 0.0, 1.0 / a);|rcp: zero gives zero, not infinity"
    "src/translator/prelude.cpp|asfloat(bits \& 0x80000000u), r);\n}\n\nfloat zu_RsqC|ZU_FLT_MAX, r);\n}\n\nfloat zu_RsqC|rcpf: an infinity clamps instead of flushing"
    "src/translator/prelude.cpp|return zu_ClampInf(zu_Rsq(a), ZU_FLT_MAX);|return zu_Rsq(a);|rsqc: no clamp of the infinity"
    "src/translator/prelude.cpp|float r = zu_Rsq(a);\n\tuint bits = asuint(r);\n\treturn select((bits \& 0x7FFFFFFFu) == 0x7F800000u, asfloat(bits \& 0x80000000u), r);|return zu_Rsq(a);|rsqf: no flush of the infinity"
    "src/translator/prelude.cpp|select(asuint(r) == 0xFF800000u, -ZU_FLT_MAX, r)|r|logc: no clamp of -infinity"
    "src/translator/prelude.cpp|b <= 0.0);|b < 0.0);|muls_prev2: b = 0 passes"
    "src/translator/prelude.cpp|min(max(v, 0.0), 1.0));\n}\n\nfloat zu_Saturate|min(max(v, 0.0), 0.99999994));\n}\n\nfloat zu_Saturate|vector saturate: 1 is not reached"
    "src/translator/prelude.cpp|case 4u: pass = alpha <= reference;|case 4u: pass = alpha < reference;|alpha test less-or-equal at equality"
    "src/translator/prelude.cpp|case 7u: pass = alpha >= reference;|case 7u: pass = alpha > reference;|alpha test greater-or-equal at equality"
    "src/translator/prelude.cpp|return float4(1.0, zu_Muls(a.y, b.y), a.z, b.w);|return float4(1.0, zu_Muls(a.y, b.y), b.z, a.w);|dst: operand order of z and w"
    "src/translator/opcodes.h|-256.0, 255.0) + 0.5));|-256.0, 255.0) + 0.49));|maxas: halves round down"
    "src/translator/opcodes.h|int ksa = int(floor(clamp(ka_, -256.0, 255.0)));|int ksa = int(trunc(clamp(ka_, -256.0, 255.0)));|maxasf: truncates negatives"
    "src/translator/opcodes.h|setPredicateCompare(\"setp_ge\", \">=\")|setPredicateCompare(\"setp_ge\", \">\")|setp_ge at equality"
    "src/translator/opcodes.h|killCompare(\"kills_ge\", \">=\")|killCompare(\"kills_ge\", \">\")|kills_ge at equality"
    "src/translator/opcodes.h|{\"sge\", 2, \"float4(zu_Ge(kv1, kv2))\"}|{\"sge\", 2, \"float4(kv1 > kv2)\"}|sge at equality"
    "src/translator/opcodes.h|{\"cndge\", 3, \"select(zu_Ge(kv1, 0.0), kv2, kv3)\"}|{\"cndge\", 3, \"select(kv1 > 0.0, kv2, kv3)\"}|cndge at zero"
    "src/translator/opcodes.h|general(\"subs_prev\", \"ka_ - ps\")|general(\"subs_prev\", \"ps - ka_\")|subs_prev: operand order"
    "src/translator/opcodes.h|\"bool ksp = ka_ == 1.0;\"|\"bool ksp = ka_ == 0.0;\"|setp_inv: the wrong value sets p0"
    "src/translator/opcodes.h|\"bool ksp = kst <= 0.0;\"|\"bool ksp = kst < 0.0;\"|setp_pop at zero"
    "src/translator/opcodes.h|general(\"floors\", \"floor(ka_)\")|general(\"floors\", \"round(ka_)\")|floors rounds"
    "src/translator/operands.cpp|aluAddressRegisterA0(words) ? \"a0\" : \"aL\"|aluAddressRegisterA0(words) ? \"aL\" : \"a0\"|relative constants: a0 and aL swapped"
    "src/translator/vector_alu.cpp|bool zu = any({});|bool zu = all({});|vector kills on all components instead of any"
    "src/translator/operands.cpp|return fmt::format(\"r[({} + aL) \& 63]\", reg);|return fmt::format(\"r[{}]\", reg);|relative registers read without aL"
    "src/translator/operands.cpp|isFirstConstant = aIsRegister;|isFirstConstant = true;|relative flag of the second constant operand"
    "src/translator/operands.cpp|text = fmt::format(\"abs({})\", text);|text = fmt::format(\"({})\", text);|absolute value modifier dropped"
    "src/translator/opcodes.h|general(\"muls_prev\", \"zu_Muls(ka_, ps)\")|general(\"muls_prev\", \"zu_Muls(ka_, kb_)\")|muls_prev reads b instead of ps"
    "src/translator/opcodes.h|general(\"mins\", \"select(ka_ < kb_, ka_, kb_)\")|general(\"mins\", \"select(ka_ < kb_, kb_, ka_)\")|mins: operand order"
    "src/translator/opcodes.h|{\"kill_ne\", 2, \"select(zu, 1.0, 0.0).xxxx\", VectorEffect::Kill, \"!=\"}|{\"kill_ne\", 2, \"select(zu, 1.0, 0.0).xxxx\", VectorEffect::Kill, \"==\"}|kill_ne compares equal"
    "src/translator/prelude.cpp|return p.x + p.y + c.x;|return p.x + p.y + c.y;|dp2add adds the wrong component"
)

apply() {  # file find replace: replaces the first occurrence, fails when there is none
    python3 - "$1" "$2" "$3" <<'PY'
import sys
path, find, replace = sys.argv[1], sys.argv[2], sys.argv[3]
unescape = lambda t: t.replace("\\n", "\n").replace("\\t", "\t").replace("\\&", "&")
find, replace = unescape(find), unescape(replace)
text = open(path).read()
if find not in text:
    sys.exit(f"not found in {path}: {find!r}")
open(path, "w").write(text.replace(find, replace, 1))
PY
}

echo "building the scratch copy in $scratch"
build
caught=0
total=0
missed=()
for fault in "${faults[@]}"; do
    IFS='|' read -r file find replace what <<<"$fault"
    cp "$scratch/src/$file" "$scratch/original"
    if ! apply "$scratch/src/$file" "$find" "$replace"; then
        echo "CANNOT PLANT  $what"
        continue
    fi
    total=$((total + 1))
    if ! build; then
        echo "BUILD FAILED  $what"
    elif ZU_BUILD_DIR="$scratch/build" "$scratch/build/tests/exec_tests" --gtest_filter="$filter" \
        >"$scratch/log" 2>&1; then
        echo "missed        $what"
        missed+=("$what")
    else
        caught=$((caught + 1))
        echo "caught        $what ($(grep -c '^\[  FAILED  \] ' "$scratch/log" | tr -d ' ') failed lines)"
    fi
    cp "$scratch/original" "$scratch/src/$file"
done
build
echo "caught $caught of $total planted faults"
