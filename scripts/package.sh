#!/usr/bin/env bash
# Builds Quillon and makes the Debian package build/quillon_<version>_amd64.deb
# from the install rules. Install it with: apt-get install ./build/quillon_*.deb
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLON_BUILD_DIR:-$root/build}"
"$root/scripts/setup-deps.sh" build sources package
"$root/scripts/apt-sources.sh"
source="$("$root/scripts/fetch-7zip-source.sh" | tail -n 1)"
prerequisites=(-DQUILLON_7Z_SOURCE_DIR="$source")
if [ -n "${QUILLON_JWASM_SOURCE:-}" ]; then
    prerequisites+=(-DQUILLON_JWASM="$("$root/scripts/build-jwasm.sh" | tail -n 1)")
fi
"$root/scripts/build.sh" "${prerequisites[@]}"
cd "$build"
cpack -G DEB --config "$build/CPackConfig.cmake"
ls "$build"/quillon_*_amd64.deb
