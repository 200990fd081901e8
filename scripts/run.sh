#!/usr/bin/env bash
# Installs what Quillon needs, fetches the 7-Zip source into the cache, builds
# Quillon and starts the window.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup-deps.sh" build sources
"$root/scripts/apt-sources.sh"
source="$("$root/scripts/fetch-7zip-source.sh" | tail -n 1)"
"$root/scripts/build.sh" -DQUILLON_7Z_SOURCE_DIR="$source"
exec "$root/build/bin/quillon" "$@"
