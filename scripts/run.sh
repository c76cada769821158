#!/usr/bin/env bash
# Builds Vellumark when needed and starts the desktop program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Vellumark on a virtual display (Xvfb); close it with Ctrl+C." >&2
    exec xvfb-run -a -s "-screen 0 1280x1024x24" build/bin/vellumark "$@"
fi
exec build/bin/vellumark "$@"
