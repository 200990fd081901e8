#!/usr/bin/env bash
# Installs what the tests need and runs the stages named (all of them, in this
# order, when none is):
#   host      the formatting check, Quillon built into build/ (warnings as
#             errors), its Qt-free parts cross-built for Windows, and every
#             test of build/ with ctest
#   fuzz      each fuzz target briefly (scripts/fuzz.sh, build-fuzz/)
#   sanitize  the plain C++ tests under ASan + UBSan and ThreadSanitizer
#             (scripts/sanitize.sh, build-asan/ and build-tsan/)
#   windows   Quillon cross-built for Windows (scripts/build-windows.sh,
#             build-win/) and its tests run under Wine
#
#   scripts/test.sh [host] [fuzz] [sanitize] [windows]
#
# Everything the builds take from outside is installed, fetched or built here
# first (packages, the 7-Zip source, JWasm from the archive named by
# QUILLON_JWASM_SOURCE, the Windows 7zr.exe, Qt for Windows); the builds only
# read it. LZMA is decoded by the LZMA SDK's x86-64 assembler decoder, by its
# C decoder in the sanitizer builds; the reader's tests and its fuzz target run
# on both.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
all=(host fuzz sanitize windows)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all[@]}")
for stage in "${stages[@]}"; do
    [[ " ${all[*]} " == *" $stage "* ]] || { echo "test: no stage '$stage' (${all[*]})" >&2; exit 2; }
done
want() { [[ " ${stages[*]} " == *" $1 "* ]]; }
# The time of each step since the start, for the set-up's figures.
took() { echo "test: $1 done after $SECONDS s" >&2; }

groups=(build sources test)
want host && groups+=(package windows)
want windows && groups+=(windows qt-windows)
"$root/scripts/setup-deps.sh" "${groups[@]}"
# Source indexes for apt-get source, before anything below runs apt at once.
"$root/scripts/apt-sources.sh"
source="$("$root/scripts/fetch-7zip-source.sh" | tail -n 1)"
jwasm="$("$root/scripts/build-jwasm.sh" | tail -n 1)"
took "set-up"
prerequisites=(-DQUILLON_7Z_SOURCE_DIR="$source" -DQUILLON_JWASM="$jwasm")

# Qt for Windows is built once into $QUILLON_CACHE (15 to 30 minutes). On a
# machine without it the build starts now, beside the Linux steps, whose
# single-threaded stretches (fuzzing, tests under Wine) leave a processor
# free; the windows stage below waits for it.
mkdir -p "$root/build"
qt_build=""
if want windows; then
    "$root/scripts/build-qt-windows.sh" >"$root/build/qt-windows.log" 2>&1 &
    qt_build=$!
fi
archiver=""
if want host || want windows; then
    archiver="$("$root/scripts/build-7zr-windows.sh" "$source" "$jwasm" | tail -n 1)"
fi

# One Wine prefix for the tests that run Windows programs, made once.
export WINEPREFIX="$root/build/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if want host || want windows; then
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        timeout 300 wineboot -i >/dev/null 2>&1 || true
        timeout 60 wineserver -w || true
    fi
fi

if want host; then
    "$root/scripts/format-check.sh"
    "$root/scripts/build.sh" -DQUILLON_WERROR=ON "${prerequisites[@]}" -DQUILLON_LZMA_ASM=ON \
        -DQUILLON_WIN32_7ZR="$archiver"
    # The Qt-free parts built for Windows with mingw-w64, warnings as errors.
    QUILLON_CROSS_DIR="$root/build/cross" "$root/scripts/cross-build.sh" "${prerequisites[@]}"
    took "host build"
fi
if want fuzz; then
    "$root/scripts/fuzz.sh" "${prerequisites[@]}"
    took "fuzz"
fi
if want sanitize; then
    "$root/scripts/sanitize.sh" "${prerequisites[@]}"
    took "sanitize"
fi
if want host; then
    ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)" --timeout 900
    took "host tests"
fi

if want windows; then
    if ! wait "$qt_build"; then
        tail -n 40 "$root/build/qt-windows.log" >&2
        echo "test: the Qt for Windows build failed (log: build/qt-windows.log)" >&2
        exit 1
    fi
    took "Qt for Windows"
    qt="$(tail -n 1 "$root/build/qt-windows.log")"
    QUILLON_QT_PREFIX="$qt" QUILLON_WINDOWS_7ZR="$archiver" \
        "$root/scripts/build-windows.sh" "${prerequisites[@]}"
    took "Windows build"
    # Every Windows test, under Wine.
    ctest --test-dir "$root/build-win" --output-on-failure --timeout 900
    took "Windows tests"
fi
