#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ and runs one of them for a given time.
#   scripts/fuzz.sh TARGET SECONDS [extra libFuzzer options]
# TARGET: fuzz_open, fuzz_cycle_ooxml, fuzz_cycle_biff, fuzz_cycle_odf, fuzz_xlsb_records,
# fuzz_xml_parts or fuzz_readback. The
# corpus grows in
# ${VELLUMARK_FUZZ_WORK:-/tmp/vellumark-fuzz}/TARGET (seeded from the test fixtures and
# fuzz/seeds); crashes, hangs and leaks land in .../TARGET-artifacts. The run goes on after a
# finding (fork mode), so every finding of the time given is kept.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET SECONDS}
seconds=${2:?usage: scripts/fuzz.sh TARGET SECONDS}
shift 2
work=${VELLUMARK_FUZZ_WORK:-/tmp/vellumark-fuzz}
build=build-fuzz

if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVELLUMARK_FUZZ=ON -DVELLUMARK_BUILD_GUI=OFF -DVELLUMARK_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target "$target"

corpus="$work/$target"
artifacts="$work/$target-artifacts"
mkdir -p "$corpus" "$artifacts"
seeds=(fuzz/seeds)
case "$target" in
    *ooxml) seeds+=(tests/fixtures/ooxml tests/fixtures/xlsb tests/fixtures/app tests/fixtures/cli tests/fixtures/sets) ;;
    *xlsb_records) seeds=(fuzz/seeds/xlsb-parts) ;;
    *xml_parts) seeds=(fuzz/seeds/xml-parts) ;;
    *readback) seeds=(fuzz/seeds/readback) ;;
    *biff) seeds+=(tests/fixtures/biff) ;;
    *odf) seeds+=(tests/fixtures/ods) ;;
    *) seeds+=(tests/fixtures/ooxml tests/fixtures/xlsb tests/fixtures/biff tests/fixtures/ods tests/fixtures/app tests/fixtures/cli) ;;
esac
[ -d tests/fixtures/damaged ] && [ "$target" != fuzz_xlsb_records ] && [ "$target" != fuzz_xml_parts ] &&
    [ "$target" != fuzz_readback ] &&
    seeds+=(tests/fixtures/damaged)
find "${seeds[@]}" -type f \( -name '*.xls*' -o -name '*.xlt*' -o -name '*.bin' -o -name '*.ods' -o -name '*.fods' \) \
    -exec cp -n {} "$corpus"/ \; 2>/dev/null || true
# The protected legacy workbooks (the fuzz targets know their passwords); not the protected
# packages, whose key derivation alone takes longer than an input may.
case "$target" in
    *biff | fuzz_open) cp -n tests/fixtures/crypto/*.xls "$corpus"/ 2>/dev/null || true ;;
esac
# The parts targets take any bytes (they drive a generator, or are the part).
[ "$target" = fuzz_xml_parts ] && cp -n fuzz/seeds/xml-parts/* "$corpus"/
[ "$target" = fuzz_readback ] && cp -n fuzz/seeds/readback/* "$corpus"/

# Fork mode with the ignore options: a finding is written to the artifacts folder and the run
# goes on. A second of the input's time or 2 GiB of memory counts as a finding too.
"$build/bin/$target" "$corpus" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "$@"
