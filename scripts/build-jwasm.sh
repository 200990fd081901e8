#!/usr/bin/env bash
# Builds JWasm, the MASM-compatible assembler that assembles the LZMA SDK's
# x86-64 decoder (Asm/x86/LzmaDecOpt.asm of the 7-Zip source), from its source
# archive with gcc and the archive's own makefile (GccUnix.mak). No Debian
# package has such an assembler: the archive is named by QUILLON_JWASM_SOURCE
# (CI's .ci/run sets it) and must match the checksum below. The program is
# kept in $QUILLON_CACHE/jwasm-<version>-<recipe hash>/ (default cache
# ~/.cache/quillon), so a machine builds it once per version and recipe; then
# the archive is not needed any more. Prints the path of the program on the
# last line of stdout. Needs the packages of scripts/packages/build.txt.
#
#   QUILLON_JWASM_SOURCE=.../jwasm-eef6867.tar.xz scripts/build-jwasm.sh
set -euo pipefail
cache="${QUILLON_CACHE:-$HOME/.cache/quillon}"
version=eef6867
sha256=f86bcfe7d2462af575f995f9165afde1c049ef5ba42c7d94d813fd132d808676
jobs="$(nproc)"
[ "$jobs" -le 2 ] || jobs=2
log() { echo "jwasm: $*" >&2; }

make_args=(-f GccUnix.mak)
compiler="$(gcc --version | head -n 1)"
recipe="$(printf '%s\n' "$version" "$sha256" "$compiler" "${make_args[@]}" | sha256sum | cut -c1-12)"
dest="$cache/jwasm-$version-$recipe"
mkdir -p "$cache"
done_already() {
    if [ -f "$dest/.complete" ]; then
        log "using $dest/jwasm"
        echo "$dest/jwasm"
        exit 0
    fi
}
done_already
exec 9>"$dest.lock"
flock 9
done_already

archive="${QUILLON_JWASM_SOURCE:-}"
if [ -z "$archive" ] || [ ! -f "$archive" ]; then
    log "QUILLON_JWASM_SOURCE names no archive: point it at jwasm-$version.tar.xz"
    exit 1
fi
echo "$sha256  $archive" | sha256sum --quiet -c - 2>/dev/null || {
    log "$archive is not jwasm-$version.tar.xz (its SHA-256 differs)"
    exit 1
}

work="$dest.work"
rm -rf "$work" "$dest"
mkdir -p "$work"
tar -xJf "$archive" -C "$work" --strip-components=1
start=$SECONDS
log "building JWasm $version"
make -C "$work" -j "$jobs" "${make_args[@]}" >"$work/build.log" 2>&1 || {
    tail -n 30 "$work/build.log" >&2
    log "the build failed (log: $work/build.log)"
    exit 1
}
mkdir -p "$dest"
cp "$work/build/GccUnixR/jwasm" "$dest/jwasm"
banner="$("$dest/jwasm" -h 2>&1 || true)"
grep -q JWasm <<<"$banner" || { log "$dest/jwasm does not run"; rm -rf "$dest"; exit 1; }
touch "$dest/.complete"
rm -rf "$work"
log "built in $((SECONDS - start)) s"
echo "$dest/jwasm"
