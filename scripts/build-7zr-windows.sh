#!/usr/bin/env bash
# Builds the 7-Zip reduced console archiver for Windows x86-64, 7zr.exe, from
# Debian's 7zip source package (the tree scripts/fetch-7zip-source.sh prints)
# with mingw-w64, with the source's own makefile: static, optimised (-O2) and
# stripped; with JWASM (scripts/build-jwasm.sh) also with the source's x86-64
# assembler parts (the LZMA decoder, the match finder, CRC and SHA-256), which
# packed a few per cent faster under Wine (bench/pack-wine.sh compares
# builds). The result is kept in $QUILLON_CACHE/7zr-<source version>-<recipe
# hash>/, so a machine builds it once per source version and recipe. Prints
# the path of 7zr.exe on the last line of stdout. Needs the packages of
# scripts/packages/build.txt and windows.txt.
#
#   scripts/build-7zr-windows.sh SOURCE_TREE [JWASM]
set -euo pipefail
cache="${QUILLON_CACHE:-$HOME/.cache/quillon}"
jobs="${QUILLON_7ZR_JOBS:-$(nproc)}"
log() { echo "7zr-windows: $*" >&2; }
mkdir -p "$cache"

source="${1:-}"
[ -n "$source" ] && [ -f "$source/CPP/7zip/Bundles/Alone7z/makefile.gcc" ] || {
    log "usage: build-7zr-windows.sh SOURCE_TREE (the 7-Zip source, scripts/fetch-7zip-source.sh)"
    exit 2
}
version="$(basename "$source")"
version="${version#7zip-}"
jwasm="${2:-}"
[ -z "$jwasm" ] || [ -x "$jwasm" ] || { log "$jwasm is no program"; exit 2; }

cross=x86_64-w64-mingw32-
make_args=(IS_MINGW=1 "CROSS_COMPILE=$cross" "RC=${cross}windres" "LFLAGS_STRIP=-s")
if [ -n "$jwasm" ]; then
    make_args=(-f ../../cmpl_gcc_x64.mak "${make_args[@]}" USE_JWASM=1)
    output=b/g_x64/7zr.exe
    assembler="$(sha256sum <"$jwasm")"
else
    make_args=(-f ../../cmpl_gcc.mak "${make_args[@]}")
    output=b/g/7zr.exe
    assembler=""
fi
compiler="$("${cross}g++" --version | head -n 1)"
recipe="$(printf '%s\n' "$version" "$compiler" "${make_args[@]}" $assembler | sha256sum | cut -c1-12)"
dest="$cache/7zr-$version-$recipe"
result() {
    echo "$dest/7zr.exe"
    exit 0
}
done_already() {
    if [ -f "$dest/.complete" ]; then
        log "using $dest/7zr.exe"
        result
    fi
}
done_already
exec 9>"$dest.lock"
flock 9
done_already

work="$dest.work"
rm -rf "$work" "$dest"
mkdir -p "$work"
cp -a "$source/C" "$source/CPP" "$source/Asm" "$work/"
bundle="$work/CPP/7zip/Bundles/Alone7z"
mkdir -p "$bundle/b"
start=$SECONDS
log "building 7zr.exe of 7zip $version"
make -C "$bundle" -j "$jobs" "${make_args[@]}" ${jwasm:+"MY_ASM=$jwasm"} >"$work/build.log" 2>&1 || {
    tail -n 30 "$work/build.log" >&2
    log "the build failed (log: $work/build.log)"
    exit 1
}
exe="$bundle/$output"
file -b "$exe" | grep -q '^PE32+ executable .*x86-64' || { log "$exe is no Windows x86-64 program"; exit 1; }
mkdir -p "$dest"
cp "$exe" "$dest/7zr.exe"
touch "$dest/.complete"
rm -rf "$work"
log "built in $((SECONDS - start)) s"
result
