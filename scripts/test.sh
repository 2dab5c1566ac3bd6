#!/usr/bin/env bash
# Builds the project in ./build when needed, then runs every test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$ZU_ROOT"

zu_build build
ctest --test-dir build --output-on-failure "$@"
