#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Vellumark need, when they are
# missing. Quick when everything is present; safe to run again.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev libgl-dev
    libpugixml-dev libicu-dev libdeflate-dev libcli11-dev libgtest-dev nlohmann-json3-dev
    libexpat1-dev libssl-dev libfreetype-dev libfontconfig-dev
    python3 python3-openpyxl python3-xlrd python3-olefile python3-yaml python3-odf parallel
    xvfb xauth fonts-dejavu-core
    # the Debian package and the desktop integration: dpkg-shlibdeps, the validators, the
    # manual pages and the completion checks, the icon renderer of packaging/icons/make-icons.sh
    dpkg-dev desktop-file-utils appstream shared-mime-info man-db groff-base bash-completion
    librsvg2-bin
    # the fuzz targets CI runs: clang with its libFuzzer and sanitizer runtimes
    clang libclang-rt-14-dev
    # the benchmark: peak memory from GNU time, and zlib for its zlib-based floor
    time zlib1g-dev
)
# LibreOffice headless lets the tests check results with a second independent reader; it is
# large, so VELLUMARK_NO_LIBREOFFICE=1 leaves it out (those checks are then skipped).
if [ "${VELLUMARK_NO_LIBREOFFICE:-0}" != "1" ]; then
    packages+=(libreoffice-calc-nogui python3-uno)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -q
    $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Two independent npm tools serve the tests as fixture makers and readers: officecrypto-tool
# (encrypts and decrypts password-protected packages) and SheetJS xlsx (writes and reads .xlsb).
# They are pinned in tests/tools/package-lock.json; where npm cannot reach its registry the
# tests that need them are skipped.
tools="$(dirname "$0")/../tests/tools"
if command -v npm >/dev/null && [ ! -d "$tools/node_modules/officecrypto-tool" ]; then
    npm ci --prefix "$tools" --no-audit --no-fund --loglevel=error || echo "npm tools not installed; the tests that need them are skipped"
fi
