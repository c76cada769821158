#!/usr/bin/env bash
# Pictures of an in-place run and "Undo last run" on a 1280x800 screen under a window manager.
# Usage: shoot_undo.sh BUILD_DIR OUTPUT_DIR
set -euo pipefail
build=${1:?build folder}
out=${2:?output folder}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
fdfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fdfile" &
xvfb=$!
for _ in $(seq 50); do [ -s "$fdfile" ] && break; sleep 0.1; done
display=":$(cat "$fdfile")"
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb timeout 120 "$build/bin/undo_screenshot" "$out/undo" "$here/../../fixtures/app" || true
kill "$wm" "$xvfb" 2>/dev/null || true
wait "$wm" "$xvfb" 2>/dev/null || true
rm -f "$fdfile"
ls -1 "$out"
