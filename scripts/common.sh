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

# ---------------------------------------------------------------------------------------------
# The Debian sid chroot in which the Direct3D 12 host is built and run. Debian 12's vkd3d (1.x)
# cannot run DXIL; sid has vkd3d 2 and a newer Mesa lavapipe. ZU_SID_ROOT names its folder.
# Whatever runs inside it is built inside it (build-sid/), from the same source tree, which is
# bind-mounted at the same path, as are the DXC folder and the real shaders.

ZU_SID_ROOT="${ZU_SID_ROOT:-/opt/wbshaders-sid}"
# The reproducer tests look for the same chroot.
export WBSHADERS_SID_CHROOT="${WBSHADERS_SID_CHROOT:-$ZU_SID_ROOT}"
ZU_SID_PACKAGES=(mesa-vulkan-drivers vulkan-tools libvkd3d-dev libvkd3d-utils1 g++ cmake
    ninja-build libfmt-dev libxxhash-dev libgtest-dev libgmock-dev glslang-tools libvulkan-dev
    spirv-tools pkg-config libpng-dev)
# What the execution tests on both targets need built inside the chroot, and nothing more.
ZU_SID_TARGETS=(exec_tests d3d12host_tests d3d12run wbcampaign)

zu_sudo() {
    if [ "$(id -u)" -ne 0 ]; then
        sudo "$@"
    else
        "$@"
    fi
}

# Whether `inner` (inside the chroot) already shows the folder `outer` of the host: the same
# device and inode.
zu_sid_sees() {
    local outer="$1" inner="$2"
    [ -e "$inner" ] && [ "$(stat -c %d:%i "$outer")" = "$(stat -L -c %d:%i "$inner" 2>/dev/null)" ]
}

# Binds a host folder at the same path inside the chroot, unless it is visible there already.
zu_sid_bind() {
    local folder
    folder="$(readlink -f "$1")"
    [ -d "$folder" ] || return 0
    local inner="$ZU_SID_ROOT$folder"
    zu_sid_sees "$folder" "$inner" && return 0
    zu_sudo mkdir -p "$inner"
    zu_sudo mount --bind "$folder" "$inner"
}

# Every mount point at or under the chroot, deepest first.
zu_sid_mounts() {
    local root
    root="$(readlink -f "$ZU_SID_ROOT")"
    # /proc/self/mounts writes a space in a path as \040.
    awk -v root="$root" '{ gsub(/\\040/, " ", $2); if ($2 == root || index($2, root "/") == 1) print $2 }' \
        /proc/self/mounts | sort -r
}

# Mounts what the chroot needs: /proc, /dev, the source tree, the DXC folder and the real
# shaders. Does nothing for what is mounted or visible already.
zu_sid_mount() {
    local root="$ZU_SID_ROOT"
    mountpoint -q "$root/proc" || zu_sudo mount -t proc proc "$root/proc"
    mountpoint -q "$root/dev" || zu_sudo mount --bind /dev "$root/dev"
    zu_sid_bind "$ZU_ROOT"
    # The DXC the tool finds (once the tool is built), with the folders around its library.
    local tool="${ZU_BUILD_DIR:-$ZU_ROOT/build}/tools/wbshaders/wbshaders"
    if [ -x "$tool" ] && zu_find_dxc "$tool" >/dev/null; then
        local library place
        library="${dxc_line#DXC: }"
        library="${library%%$'\n'*}"
        library="$(readlink -f "${library%% (from *}")"
        place="$(dirname "$library")"
        case "$(basename "$place")" in
            x64) place="$(dirname "$(dirname "$place")")" ;;
            lib | bin) place="$(dirname "$place")" ;;
        esac
        [ "$place" != / ] && zu_sid_bind "$place"
    elif [ -d /opt/dxc ]; then
        zu_sid_bind /opt/dxc
    fi
    local shaders="${WBSHADERS_REAL_SHADERS:-$ZU_ROOT/../shared/real-shaders}"
    if [ -d "$shaders" ]; then
        zu_sid_bind "$shaders"
    fi
}

# Unmounts everything at or under the chroot, deepest first.
zu_sid_unmount() {
    local point
    while IFS= read -r point; do
        [ -n "$point" ] && zu_sudo umount "$point"
    done < <(zu_sid_mounts)
}

# Removes the chroot: only after every mount under it is gone, and never across a file system
# boundary, so nothing bound into it (the source tree) can be deleted through it.
zu_remove_sid_chroot() {
    [ -d "$ZU_SID_ROOT" ] || return 0
    zu_sid_unmount
    if [ -n "$(zu_sid_mounts)" ]; then
        echo "not removing $ZU_SID_ROOT: still mounted: $(zu_sid_mounts | tr '\n' ' ')" >&2
        return 1
    fi
    zu_sudo rm -rf --one-file-system "$ZU_SID_ROOT"
}

# Whether the chroot exists with every package of ZU_SID_PACKAGES installed.
zu_sid_ready() {
    [ -x "$ZU_SID_ROOT/usr/bin/dpkg-query" ] || return 1
    local pkg
    for pkg in "${ZU_SID_PACKAGES[@]}"; do
        zu_sudo chroot "$ZU_SID_ROOT" dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null |
            grep -q 'install ok installed' || return 1
    done
}

# Makes the sid chroot with vkd3d, lavapipe and the build packages when it is missing or
# incomplete, and mounts what it needs. Idempotent: with everything in place it only checks.
zu_ensure_sid_chroot() {
    local root="$ZU_SID_ROOT"
    if [ ! -x "$root/usr/bin/apt-get" ]; then
        zu_ensure_packages debootstrap
        local uri
        if ! uri="$(zu_debian_uri)"; then
            echo "no Debian bookworm source in /etc/apt to take the archive URI from" >&2
            return 1
        fi
        # A half-made folder from an interrupted run is left to debootstrap, which resumes.
        echo "making the Debian sid chroot $root from $uri"
        zu_sudo mkdir -p "$root"
        zu_sudo debootstrap --variant=minbase sid "$root" "$uri"
    fi
    # The archive's Release file may be older than this machine's clock.
    echo 'Acquire::Check-Valid-Until "false";' |
        zu_sudo tee "$root/etc/apt/apt.conf.d/99no-valid-until" >/dev/null
    zu_sudo cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    zu_sid_mount
    if ! zu_sid_ready; then
        echo "installing into the sid chroot: ${ZU_SID_PACKAGES[*]}"
        zu_sudo chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get update -q
        zu_sudo chroot "$root" env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -q --no-install-recommends "${ZU_SID_PACKAGES[@]}"
    fi
}

# Runs a shell command inside the chroot, in the source tree, with the test environment
# variables of this shell passed on.
zu_in_sid() {
    local vars=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root)
    local name
    for name in WBSHADERS_CACHE WBSHADERS_DXC WBSHADERS_TEST_DXC WBSHADERS_REAL_SHADERS \
        WBSHADERS_EXEC_GENERATED WBSHADERS_JOBS; do
        if [ -n "${!name:-}" ]; then
            vars+=("$name=${!name}")
        fi
    done
    zu_sudo chroot "$ZU_SID_ROOT" env -i "${vars[@]}" bash -c "cd '$ZU_ROOT' && $1"
}

# Configures (first time only) and builds ZU_SID_TARGETS in the chroot's build folder.
zu_sid_build() {
    local build="${1:-build-sid}"
    zu_in_sid "if [ ! -f '$build/build.ninja' ]; then cmake -S . -B '$build' -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUSHADERS_BUILD_BENCH=OFF; fi && \
        cmake --build '$build' --target ${ZU_SID_TARGETS[*]}"
}
