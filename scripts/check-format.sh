#!/usr/bin/env bash
# Fails when a tracked C or C++ source is not as clang-format (the repository's .clang-format)
# leaves it, naming each file and line; `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run -Werror
