#!/usr/bin/env bash
# Packing speed of Windows 7zr.exe builds under Wine: each 7zr.exe given packs
# the same generated folder (bench/pack-gendata.sh) with the job's default
# switches (LZMA, level 5, 16M dictionary), runs alternating. Prints each
# one's median wall time and CPU time (user + system of the Wine process tree,
# the steadier figure on a busy machine), the archive size and the ratios to
# the first.
#   bench/pack-wine.sh 7ZR.EXE [7ZR.EXE...]
#   SIZE_MB=100 RUNS=5 METHOD=LZMA                (defaults)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: bench/pack-wine.sh 7ZR.EXE [7ZR.EXE...]" >&2; exit 2; }
size_mb="${SIZE_MB:-100}"
runs="${RUNS:-5}"
method="${METHOD:-LZMA}"
export WINEPREFIX="${WINEPREFIX:-$root/build/wine}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work="$(mktemp -d "${TMPDIR:-/tmp}/quillon-bench-packwine.XXXXXX")"
trap 'rm -rf "$work"' EXIT

"$root/bench/pack-gendata.sh" "$work/src" "$size_mb" >/dev/null
echo "folder: $(du -sm "$work/src" | cut -f1) MB; switches: -mx=5 -m0=$method -md=16M; $runs runs each"
wine "$1" >/dev/null 2>&1 || true # starts the Wine server outside the timed runs

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for round in $(seq "$runs"); do
    i=0
    for exe in "$@"; do
        i=$((i + 1))
        rm -f "$work/out.7z"
        /usr/bin/time -f "%e %U %S" -o "$work/time.txt" \
            wine "$exe" a -t7z "Z:$work/out.7z" "Z:$work/src/*" -r -mx=5 "-m0=$method" -md=16M \
            -bsp0 -bso0 -ssc </dev/null >/dev/null 2>&1
        awk '{ print $1 }' "$work/time.txt" >>"$work/times.$i"
        awk '{ printf "%.2f\n", $2 + $3 }' "$work/time.txt" >>"$work/cpu.$i"
        stat -c %s "$work/out.7z" >"$work/size.$i"
    done
done
first=""
first_cpu=""
i=0
for exe in "$@"; do
    i=$((i + 1))
    t=$(median <"$work/times.$i")
    c=$(median <"$work/cpu.$i")
    [ -n "$first" ] || { first=$t; first_cpu=$c; }
    echo "$exe"
    awk -v t="$t" -v f="$first" -v c="$c" -v fc="$first_cpu" -v s="$(cat "$work/size.$i")" \
        -v all="$(tr '\n' ' ' <"$work/times.$i")" 'BEGIN {
        printf "  wall %7.3f s (runs: %s), %.3f x the first\n", t, all, t / f
        printf "  cpu  %7.2f s, %.3f x the first; archive %d bytes\n", c, c / fc, s }'
done
