#!/usr/bin/env bash
# Pictures of the main window and the report window on a 1280x800 screen under a window manager,
# at scale factors 1, 1.5 and 2 and in a dark palette. Usage: shoot.sh BUILD_DIR OUTPUT_DIR
set -euo pipefail
build=${1:?build folder}
out=${2:?output folder}
mkdir -p "$out"
tool="$build/bin/window_screenshot"
[ -x "$tool" ] || tool=$(find "$build" -name window_screenshot -type f -perm -u+x | head -1)
shot() {  # name, scale, extra arguments
    local name=$1 scale=$2
    shift 2
    local fdfile
    fdfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fdfile" &
    local xvfb=$!
    for _ in $(seq 50); do [ -s "$fdfile" ] && break; sleep 0.1; done
    local display=":$(cat "$fdfile")"
    DISPLAY=$display openbox >/dev/null 2>&1 &
    local wm=$!
    sleep 1
    DISPLAY=$display QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale timeout 60 "$tool" "$out/$name" "$@" || true
    kill "$wm" "$xvfb" 2>/dev/null || true
    wait "$wm" "$xvfb" 2>/dev/null || true
    rm -f "$fdfile"
}
shot scale1 1
shot scale1.5 1.5
shot scale2 2
shot dark 1 --dark
ls -1 "$out"
