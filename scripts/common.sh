# Shared by the scripts in this folder and by .ci/run; source it, do not run it.

ZU_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What a build with tests and benchmarks needs on Debian 12.
ZU_BUILD_PACKAGES=(cmake ninja-build g++ libfmt-dev libxxhash-dev libgtest-dev libgmock-dev
    libbenchmark-dev)

# Installs the Debian packages among the arguments that are not installed yet.
zu_ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        return 0
    fi
    echo "installing ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Configures the build folder (first time only) and builds everything in it.
# Further arguments are extra CMake cache settings for the first configuration.
zu_build() {
    local build="$1"
    shift
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$ZU_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    fi
    cmake --build "$build"
}
