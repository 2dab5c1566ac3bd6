#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds and runs a small project against it, the way
# a host renderer uses the library: find_package(zushaders) and zushaders::zushaders.
# Usage: tests/install/check.sh <build folder>
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:?usage: check.sh <build folder>}"

prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix/usr"
cmake -S "$here/consumer" -B "$prefix/consumer-build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix/usr" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$prefix/consumer-build"
"$prefix/consumer-build/consumer"
