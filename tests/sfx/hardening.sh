#!/usr/bin/env bash
# The memory protections of our programs, as the system loader reads them:
#   hardening.sh elf READELF PROGRAM|FOLDER...
#       every ELF program (each file named, every ELF file in each folder
#       named) keeps a non-executable stack: GNU_STACK without E
#   hardening.sh pe OBJDUMP PROGRAM...
#       every Windows program keeps DEP and ASLR: NX_COMPAT, DYNAMIC_BASE,
#       HIGH_ENTROPY_VA and base relocations to move it with
# Prints one line per program and fails on the first that lacks one.
set -euo pipefail
kind="$1"
tool="$2"
shift 2
checked=0
fail() { echo "FAIL: $*"; exit 1; }

elf_stack() {
    local program="$1" stack
    stack="$("$tool" -lW "$program" | awk '$1 == "GNU_STACK" { print $(NF - 1) }')" ||
        fail "$tool cannot read $program"
    [ -n "$stack" ] || fail "$program has no GNU_STACK header (the stack is executable)"
    [[ "$stack" != *E* ]] || fail "$program has an executable stack (GNU_STACK $stack)"
    echo "ok: $program: GNU_STACK $stack"
    checked=$((checked + 1))
}

pe_protections() {
    local program="$1" headers sections flags flag
    headers="$("$tool" -p "$program")"
    sections="$("$tool" -h "$program")"
    flags="$(awk '
        /^DllCharacteristics/ { on = 1; next }
        on && /^[ \t]+[A-Z_]+[ \t]*$/ { print $1; next }
        { on = 0 }' <<<"$headers")"
    for flag in NX_COMPAT DYNAMIC_BASE HIGH_ENTROPY_VA; do
        grep -qx "$flag" <<<"$flags" || fail "$program lacks $flag (has: $(echo $flags))"
    done
    grep -q ' \.reloc ' <<<"$sections" || fail "$program has no base relocations"
    echo "ok: $program: $(echo $flags), .reloc"
    checked=$((checked + 1))
}

for item in "$@"; do
    case "$kind" in
        elf)
            if [ -d "$item" ]; then
                while IFS= read -r -d '' file; do
                    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] && elf_stack "$file"
                done < <(find "$item" -maxdepth 1 -type f -perm -u+x -print0 | sort -z)
            else
                elf_stack "$item"
            fi
            ;;
        pe) pe_protections "$item" ;;
        *) echo "usage: hardening.sh elf|pe TOOL PROGRAM..." >&2; exit 2 ;;
    esac
done
[ "$checked" -gt 0 ] || fail "no program checked"
echo "$checked program(s) checked"
