#!/usr/bin/env bash
# Builds Vellumark and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# The engine's layers: every include points down (docs/ARCHITECTURE.md).
python3 scripts/check-layers.py
# Every source as clang-format leaves it.
bash scripts/check-format.sh
# Warnings are errors here; scripts/build.sh alone leaves them warnings.
export VELLUMARK_WERROR=${VELLUMARK_WERROR:-ON}
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600

# The engine-level tests once more, built with AddressSanitizer and UndefinedBehaviorSanitizer
# (no desktop program, to keep the time down). VELLUMARK_SKIP_SANITIZE=1 leaves this out.
# Warnings are judged by the build above: with the sanitizers GCC warns falsely inside the
# standard library (maybe-uninitialized in <regex>), so they stay warnings here. Two command-line
# tests fake a file system with a preloaded library, which the sanitizer runtime does not let in
# first; they run in the build above.
if [ "${VELLUMARK_SKIP_SANITIZE:-0}" != 1 ]; then
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMARK_SANITIZE=ON \
        -DVELLUMARK_BUILD_GUI=OFF -DVELLUMARK_TEST_AREAS="spreadsheet;ooxml;odf;biff;xlsb;crypto;replace;cli;damaged;noteboxes" >/dev/null
    cmake --build build-asan -j"$(nproc)"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan --output-on-failure -j"$(nproc)" --timeout 900 \
        -E 'SafeguardsTest\.(ASecondSignalLeavesNoNamedTemporary|AResultFromAnotherWorkbookIsNeitherReplacedNorTakenAsDone)'
fi

# The fuzz targets built with clang and each run for 10 seconds on its seeds; a finding fails CI.
# VELLUMARK_SKIP_FUZZ=1 leaves this out.
if [ "${VELLUMARK_SKIP_FUZZ:-0}" != 1 ]; then
    bash scripts/fuzz-ci.sh 10
fi
