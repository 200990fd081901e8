#!/usr/bin/env bash
# Start-up cost of the self-extractor launcher: a tiny program started
# directly against the same program packed into an output (launcher + block +
# 7z archive), under Wine for the Windows module and natively for the host
# launcher. Prints the module size and the mean wall time per start.
# Then, under Wine, a large mixed folder (bench/pack-gendata.sh, SIZE_MB;
# 0 skips it): the time from starting its output to the first moment of its
# main program, against extracting it with 7zz x and starting the program
# directly (medians of RUNS, at most 5); the same for a folder of 24,000 small
# files (bench/gen-manyfiles.py). Both are also extracted by the Windows
# 7zr.exe under the same Wine, the program then started directly: the
# like-for-like Windows comparison (QUILLON_WIN32_7ZR, by default the 7zr.exe
# BUILD_DIR was configured with). An encrypted output (7zz -p -mhe=on, the
# module given its run options by the test tool qsfx-runoptions, as the packer
# writes them) against the same output in clear, started alternately: the
# tiny program and the SIZE_MB folder, medians of RUNS. Kept extraction (the
# module given --keep-extracted run options), for the SIZE_MB and the
# many-files folders: its first start (no kept folder) against today's
# output, alternating; its later starts against starting the extracted
# program directly, alternating; medians of RUNS (at most 10).
# Each timed start follows a sync, so that no start pays for the writes of
# the one before. QSFX_BENCH_ONLY=kept runs the kept extraction's figures only.
#   bench/launcher.sh [BUILD_DIR] [RUNS] [SIZE_MB]     (defaults: build, 20, 200)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${2:-20}"
size_mb="${3:-200}"
only="${QSFX_BENCH_ONLY:-}"
# True when section $1 is to run.
wanted() { [ -z "$only" ] || [ "$only" = "$1" ]; }
module="$build/sfx/module/quillon-sfx.exe"
host="$build/bin/quillon-sfx-host"
for f in "$module" "$host"; do
    [ -f "$f" ] || { echo "missing $f: build quillon_sfx_module and quillon-sfx-host" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Packs folder $1 (main program $2) behind launcher $3 into $4, with the
# archiver switches in pack_switches besides the job's own.
pack_switches=()
pack() {
    7zz a -t7z "$work/a.7z" "$1/*" -r -mx=5 -m0=LZMA2 -md=16M -bsp1 -ssc \
        ${pack_switches[@]+"${pack_switches[@]}"} >/dev/null
    local title="${2%.*}"
    { cat "$3"
      printf ';!@Install@!UTF-8!\nTitle="%s"\nProgress="no"\nExecuteFile="%s"\n;!@InstallEnd@!\n' \
          "$title" "$2"
      cat "$work/a.7z"; } > "$4"
    chmod +x "$4"
    mv "$work/a.7z" "${4%.exe}-a.7z"
}

# "wall_ms cpu_ms" per run of "$@" (mean; cpu = user + system of the whole
# process tree, meaningful even on a loaded machine).
mean_ms() {
    local t
    "$@" >/dev/null 2>&1 </dev/null || true # warm-up
    t=$( { TIMEFORMAT='%R %U %S'; time (for ((i = 0; i < runs; i++)); do
        "$@" >/dev/null 2>&1 </dev/null || true; done); } 2>&1)
    awk -v t="$t" -v n="$runs" 'BEGIN { split(t, a, " ");
        printf "%d %d", a[1] * 1000 / n, (a[2] + a[3]) * 1000 / n }'
}

# Prints one result line: label, direct and packed "wall cpu" pairs.
report() {
    local label=$1 d=($2) p=($3)
    echo "$label direct ${d[0]} ms wall / ${d[1]} ms cpu; packed ${p[0]} ms wall / ${p[1]} ms cpu;" \
        "launcher cost $((p[0] - d[0])) ms wall / $((p[1] - d[1])) ms cpu per start ($runs runs)"
}

echo "module: $(stat -c %s "$module") bytes ($module)"

# Host launcher: a tiny shell program.
mkdir -p "$work/host-app"
printf '#!/bin/sh\nexit 0\n' > "$work/host-app/tiny.sh"
chmod +x "$work/host-app/tiny.sh"
pack "$work/host-app" tiny.sh "$host" "$work/tiny-host"
wanted launcher && report "host:" "$(mean_ms "$work/host-app/tiny.sh")" "$(mean_ms "$work/tiny-host")"

# Windows module under Wine: a tiny GUI program of ours.
if command -v wine >/dev/null && command -v x86_64-w64-mingw32-gcc >/dev/null; then
    export WINEPREFIX="${WINEPREFIX:-$build/wine}" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY
    [ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1 </dev/null; wineserver -w; }
    mkdir -p "$work/win-app"
    printf 'int main(void) { return 0; }\n' > "$work/tiny.c"
    x86_64-w64-mingw32-gcc -O2 -s -mwindows -o "$work/win-app/tiny.exe" "$work/tiny.c"
    pack "$work/win-app" tiny.exe "$module" "$work/tiny-out.exe"
    wineserver -p 60 </dev/null >/dev/null 2>&1 & # keep one server for every run
    sleep 1
    runs=$((runs < 10 ? runs : 10))
    wanted launcher && report "wine:" "$(mean_ms wine "$work/win-app/tiny.exe")" "$(mean_ms wine "$work/tiny-out.exe")"

    # Start of an output to the main program's first moment.
    x86_64-w64-mingw32-gcc -O2 -s -mwindows -o "$work/first.exe" "$root/bench/first-moment.c"
    export QSFX_BENCH_MARK="$work/mark.txt"
    # Seconds from now to the moment the program wrote.
    since() { awk -v s="$1" -v m="$(cat "$QSFX_BENCH_MARK")" 'BEGIN { printf "%.3f\n", m - s }'; }
    med() { sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "nan" }'; }

    # Folder $2 packed encrypted and in clear, started alternately.
    runoptions="$build/bin/qsfx-runoptions"
    encrypted_vs_clear() {
        wanted encrypted || return 0
        local label=$1 folder=$2 password kind clear aes
        if [ ! -x "$runoptions" ]; then
            echo "wine, $label: encrypted output skipped (no $runoptions: build the tests)"
            return
        fi
        cp "$work/first.exe" "$folder/app.exe"
        pack "$folder" app.exe "$module" "$work/clear-out.exe"
        password=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
        "$runoptions" record "$work/run-options" --encrypt "$password"
        "$runoptions" add "$module" "$work/run-options" "$work/module-aes.exe"
        pack_switches=("-p$password" -mhe=on)
        pack "$folder" app.exe "$work/module-aes.exe" "$work/aes-out.exe"
        pack_switches=()
        : >"$work/clear.txt" && : >"$work/aes.txt"
        for ((i = 0; i < runs; i++)); do
            for kind in clear aes; do
                rm -f "$QSFX_BENCH_MARK"
                start=$(date +%s.%N)
                wine "$work/$kind-out.exe" </dev/null >/dev/null 2>&1 || true
                [ -f "$QSFX_BENCH_MARK" ] && since "$start" >>"$work/$kind.txt"
            done
        done
        clear=$(med "$work/clear.txt") && aes=$(med "$work/aes.txt")
        echo "wine, $label: encrypted output $aes s, in clear $clear s to the first moment" \
            "($(awk -v a="$aes" -v c="$clear" 'BEGIN { printf "%+d", (a - c) * 1000 }') ms;" \
            "medians of $runs, alternating)"
        rm -f "$work"/clear-out* "$work"/aes-out* "$work/module-aes.exe" "$work/run-options"
    }
    encrypted_vs_clear "tiny program" "$work/win-app"

    # A large folder: start of the output to the main program's first moment.
    if [ "$size_mb" -gt 0 ]; then
        big_runs=$((runs < 5 ? runs : 5))
        # Output of folder $2 (app.exe its main program) against 7zz x + start.
        first_moment() {
            wanted first || return 0
            local label=$1 folder=$2
            cp "$work/first.exe" "$folder/app.exe"
            pack "$folder" app.exe "$module" "$work/big-out.exe"
            echo "output: $(( $(stat -c %s "$work/big-out.exe") >> 20 )) MB"
            : >"$work/packed.txt" && : >"$work/direct.txt" && : >"$work/7zr.txt"
            for ((i = 0; i < big_runs; i++)); do
                rm -f "$QSFX_BENCH_MARK"
                sync
                start=$(date +%s.%N)
                wine "$work/big-out.exe" </dev/null >/dev/null 2>&1 || true
                [ -f "$QSFX_BENCH_MARK" ] && since "$start" >>"$work/packed.txt"
                rm -rf "$work/x" "$QSFX_BENCH_MARK"
                sync
                start=$(date +%s.%N)
                7zz x -y "-o$work/x" "$work/big-out-a.7z" -bso0 -bsp0 &&
                    wine "$work/x/app.exe" </dev/null >/dev/null 2>&1 || true
                [ -f "$QSFX_BENCH_MARK" ] && since "$start" >>"$work/direct.txt"
                rm -rf "$work/x" "$QSFX_BENCH_MARK"
                if [ -n "$sevenzr" ]; then
                    sync
                    start=$(date +%s.%N)
                    wine "$sevenzr" x -y "-o$work/x" "$work/big-out-a.7z" -bso0 -bsp0 \
                        </dev/null >/dev/null 2>&1 &&
                        wine "$work/x/app.exe" </dev/null >/dev/null 2>&1 || true
                    [ -f "$QSFX_BENCH_MARK" ] && since "$start" >>"$work/7zr.txt"
                    rm -rf "$work/x"
                fi
            done
            local packed
            packed=$(med "$work/packed.txt")
            echo "wine, $label: output to first moment $packed s;" \
                "7zz x + start $(med "$work/direct.txt") s (median of $big_runs)"
            if [ -n "$sevenzr" ]; then
                local z
                z=$(med "$work/7zr.txt")
                echo "wine, $label: 7zr.exe x under Wine + start $z s; output against it" \
                    "$(awk -v a="$packed" -v b="$z" 'BEGIN { printf "%.3f", a / b }')x" \
                    "(median of $big_runs, alternating)"
            fi
            rm -rf "$folder" "$work/big-out.exe" "$work/big-out-a.7z"
        }
        # Kept extraction of folder $2: first and later starts.
        kept_starts() {
            wanted kept || return 0
            local label=$1 folder=$2 kind
            if [ ! -x "$runoptions" ]; then
                echo "wine, $label: kept extraction skipped (no $runoptions: build the tests)"
                return
            fi
            local kept_runs=$((runs < 10 ? runs : 10))
            local quillon
            quillon="$(to_unix "$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')")/Quillon"
            cp "$work/first.exe" "$folder/app.exe"
            "$runoptions" record "$work/run-options" --keep-extracted
            "$runoptions" add "$module" "$work/run-options" "$work/module-kept.exe"
            pack "$folder" app.exe "$work/module-kept.exe" "$work/kept-out.exe"
            pack "$folder" app.exe "$module" "$work/temp-out.exe"
            rm -rf "$work/x" && 7zz x -y "-o$work/x" "$work/temp-out-a.7z" -bso0 -bsp0
            timed() { # file to append to, then the command
                local out=$1 start
                shift
                rm -f "$QSFX_BENCH_MARK"
                sync
                start=$(date +%s.%N)
                "$@" </dev/null >/dev/null 2>&1 || true
                [ -f "$QSFX_BENCH_MARK" ] && since "$start" >>"$out"
            }
            : >"$work/first-kept.txt" && : >"$work/first-temp.txt"
            : >"$work/later-kept.txt" && : >"$work/direct.txt"
            for ((i = 0; i < kept_runs; i++)); do
                rm -rf "$quillon"
                timed "$work/first-kept.txt" wine "$work/kept-out.exe"
                timed "$work/first-temp.txt" wine "$work/temp-out.exe"
            done
            for ((i = 0; i < kept_runs; i++)); do
                timed "$work/later-kept.txt" wine "$work/kept-out.exe"
                timed "$work/direct.txt" wine "$work/x/app.exe"
            done
            local fk ft lk d
            fk=$(med "$work/first-kept.txt") ft=$(med "$work/first-temp.txt")
            lk=$(med "$work/later-kept.txt") d=$(med "$work/direct.txt")
            echo "wine, $label, kept extraction: first start $fk s against today's output $ft s" \
                "($(awk -v a="$fk" -v b="$ft" 'BEGIN { printf "%.2f", a / b }')x);" \
                "later starts $lk s against the program started directly $d s" \
                "($(awk -v a="$lk" -v b="$d" 'BEGIN { printf "%.2f", a / b }')x) (medians of $kept_runs, alternating)"
            rm -rf "$quillon" "$work/x" "$work"/kept-out* "$work"/temp-out* "$work/module-kept.exe"
        }
        to_unix() { # a Windows path under the prefix's C: drive
            local p=${1//\\//}
            echo "$WINEPREFIX/drive_c${p#C:}"
        }

        # The Windows 7zr.exe: as given, or the one BUILD_DIR was configured with.
        sevenzr="${QUILLON_WIN32_7ZR:-$(sed -n 's/^QUILLON_WIN32_7ZR_FOUND:INTERNAL=//p' \
            "$build/CMakeCache.txt" 2>/dev/null || true)}"
        if [ -n "$sevenzr" ] && [ ! -f "$sevenzr" ]; then
            echo "no $sevenzr: the 7zr.exe comparison is skipped"
            sevenzr=""
        fi
        echo "generating ${size_mb} MB of mixed data..."
        bash "$root/bench/pack-gendata.sh" "$work/big-app" "$size_mb" >/dev/null
        encrypted_vs_clear "${size_mb} MB folder" "$work/big-app"
        kept_starts "${size_mb} MB folder" "$work/big-app"
        first_moment "${size_mb} MB folder" "$work/big-app"
        echo "generating the many-files folder (bench/gen-manyfiles.py)..."
        python3 "$root/bench/gen-manyfiles.py" "$work/many-app"
        kept_starts "many-files folder (24,000 files)" "$work/many-app"
        first_moment "many-files folder (24,000 files)" "$work/many-app"
    fi
    wineserver -k </dev/null >/dev/null 2>&1 || true
fi
