#!/usr/bin/env bash
# Installs what Quillon needs, fetches the 7-Zip source into the cache (and
# builds JWasm there when QUILLON_JWASM_SOURCE names its archive, for the
# assembler LZMA decoder), builds Quillon and starts the window.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup-deps.sh" build sources
"$root/scripts/apt-sources.sh"
source="$("$root/scripts/fetch-7zip-source.sh" | tail -n 1)"
prerequisites=(-DQUILLON_7Z_SOURCE_DIR="$source")
if [ -n "${QUILLON_JWASM_SOURCE:-}" ]; then
    prerequisites+=(-DQUILLON_JWASM="$("$root/scripts/build-jwasm.sh" | tail -n 1)")
fi
"$root/scripts/build.sh" "${prerequisites[@]}"
exec "$root/build/bin/quillon" "$@"
