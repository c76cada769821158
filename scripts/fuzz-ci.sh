#!/usr/bin/env bash
# The fuzz targets in CI: each built (clang, sanitizers) and run for a short time on its seeds
# (scripts/fuzz.sh), in a scratch folder. Any finding fails the run and is listed.
#   scripts/fuzz-ci.sh [SECONDS]   (10 by default)
# Warnings are judged by the main build (gcc, -Werror in CI), not again here.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
targets=(fuzz_open fuzz_cycle_ooxml fuzz_cycle_biff fuzz_cycle_odf fuzz_xlsb_records fuzz_xml_parts fuzz_readback)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMARK_FUZZ=ON \
    -DVELLUMARK_BUILD_GUI=OFF -DVELLUMARK_BUILD_TESTS=OFF \
    "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"
failed=0
for target in "${targets[@]}"; do
    VELLUMARK_FUZZ_WORK="$work" bash scripts/fuzz.sh "$target" "$seconds" >"$work/$target.log" 2>&1 || {
        echo "fuzz: $target did not run:" >&2
        tail -20 "$work/$target.log" >&2
        failed=1
        continue
    }
    findings=$(find "$work/$target-artifacts" -type f | sort)
    if [ -n "$findings" ]; then
        echo "fuzz: $target found:" >&2
        echo "$findings" >&2
        grep -m 5 -A 20 "ERROR:" "$work/$target.log" >&2 || true
        failed=1
    else
        # Fork mode reports its running total of inputs as "#N: cov: ...".
        echo "fuzz: $target: $(grep -oE '^#[0-9]+:' "$work/$target.log" | tail -1 | tr -dc '0-9' ||
            echo '?') inputs in ${seconds} s, no finding"
    fi
done
exit "$failed"
