#!/usr/bin/env bash
# Configures and builds Vellumark into build/ (Release with debug information).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
launcher=()
# ccache, when installed, makes rebuilds in several checkouts cheap.
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# VELLUMARK_WERROR=ON (as CI runs it) makes every warning an error.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMARK_WERROR="${VELLUMARK_WERROR:-OFF}" \
    "${launcher[@]}" >/dev/null
cmake --build build -j"$(nproc)"
