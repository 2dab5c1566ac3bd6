# Shared by the scripts in this folder and by .ci/run; source it, do not run it.

ZU_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# What a build with tests and benchmarks needs on Debian 12.
ZU_BUILD_PACKAGES=(cmake ninja-build g++ libfmt-dev libxxhash-dev libgtest-dev libgmock-dev libpng-dev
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

# The Vulkan host: loader and headers, and glslangValidator for its built-in shaders.
ZU_VULKAN_PACKAGES=(libvulkan-dev glslang-tools)

# The URI of the system's own Debian archive: the first deb822 stanza in sources.list.d that
# serves the bookworm suite, else the first matching line of sources.list.
zu_debian_uri() {
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk '
            function flush() { if (uri != "" && suites ~ /(^| )bookworm( |$)/) { print uri; found = 1; exit } }
            /^[[:space:]]*$/ { flush(); uri = ""; suites = ""; next }
            /^URIs:/ { uri = $2 }
            /^Suites:/ { suites = $0; sub(/^Suites:[[:space:]]*/, "", suites) }
            END { if (!found) flush() }
        ' "$file" | head -n 1 | grep . && return 0
    done
    if [ -f /etc/apt/sources.list ]; then
        awk '$1 == "deb" && $0 ~ / bookworm / { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
            /etc/apt/sources.list | head -n 1 | grep . && return 0
    fi
    return 1
}

# A Vulkan device the host can use on Debian 12: Mesa's software device (lavapipe) from
# bookworm-backports, whose Mesa has the runtime descriptor arrays that bookworm's own lacks.
# Adds the backports suite (on the system's own Debian archive) when no source has it yet.
# Does nothing when the backports Mesa and the tools are installed already.
zu_ensure_vulkan_device() {
    zu_ensure_packages "${ZU_VULKAN_PACKAGES[@]}"
    local mesa
    mesa="$(dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null || true)"
    if [[ "$mesa" == *bpo12* ]] && dpkg-query -W -f='${Status}' vulkan-tools 2>/dev/null |
        grep -q 'install ok installed'; then
        return 0
    fi
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    if ! grep -rqsE '(^|[[:space:]])bookworm-backports([[:space:]]|$)' /etc/apt/sources.list \
        /etc/apt/sources.list.d/; then
        local uri
        if ! uri="$(zu_debian_uri)"; then
            echo "no Debian bookworm source in /etc/apt to take the backports URI from" >&2
            return 1
        fi
        echo "adding bookworm-backports from $uri"
        printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
            "$uri" | "${sudo[@]}" tee /etc/apt/sources.list.d/zushaders-backports.sources >/dev/null
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends -t bookworm-backports \
        mesa-vulkan-drivers vulkan-tools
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

# Asks the tool (its path the first argument) which DXC its commands would use: the tool's own
# search, --dxc aside: the system's library search, WBSHADERS_DXC, /opt/dxc, $VULKAN_SDK, and a dxc
# on PATH with its library beside it. Sets dxc_line to the tool's "DXC: LIBRARY (from ORIGIN)"
# line; returns 1, with dxc_line holding the places tried and why each failed, when there is none.
zu_find_dxc() {
    local tool="$1"
    dxc_line="$("$tool" --version | sed -n '/^DXC: /,$p')"
    [[ "$dxc_line" == "DXC: "*" (from "*")"* ]]
}
