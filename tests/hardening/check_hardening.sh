#!/usr/bin/env bash
# Checks programs as shipped, on the host, without Windows: the PE headers read byte by byte
# (ASLR with a relocation table and high entropy, no-execute data), and the stack protector in
# functions of our own code as the unstripped build's disassembly shows it; for the support
# tool of Linux (ELF) what readelf shows: PIE, RELRO with BIND_NOW, no executable stack, the
# stack protector and FORTIFY's checked functions among its imports.
#
#   check_hardening.sh OBJDUMP PROGRAM[:FUNCTION,...]...
#
# FUNCTION: a function of ours in a Windows program that keeps an array on the stack;
# -fstack-protector-strong guards each, so each calls __stack_chk_fail on its way out.
set -euo pipefail

objdump="${1:?usage: check_hardening.sh OBJDUMP PROGRAM[:FUNCTION,...]...}"
shift
(($#)) || { echo "no program to check"; exit 1; }

IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA=0x0020
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE=0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT=0x0100
IMAGE_FILE_RELOCS_STRIPPED=0x0001

# Little-endian unsigned number of $3 bytes at offset $2 of file $1.
read_le() { od -An -tu"$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '; }

failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }

check_elf() {
    local program="$1" name="$2"
    local header segments dynamic symbols
    header="$(readelf -h "$program")"
    segments="$(readelf -lW "$program")"
    dynamic="$(readelf -d "$program")"
    symbols="$(readelf --dyn-syms -W "$program")"
    grep -q 'Type:[[:space:]]*DYN' <<<"$header" || fail "$name: not position independent (PIE)"
    grep -q 'GNU_RELRO' <<<"$segments" || fail "$name: no RELRO"
    grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$name: RELRO without BIND_NOW (-z now)"
    grep -E 'GNU_STACK' <<<"$segments" | grep -q 'RWE' && fail "$name: executable stack"
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$name: no stack protector"
    # FORTIFY: a checked function among the imports, or the level in the compiler's recorded
    # command line (a check the compiler proves needless leaves no import).
    local recorded
    recorded="$(readelf --debug-dump=info "$program" 2>/dev/null | grep -Ec -- '-D ?_FORTIFY_SOURCE=2' || true)"
    if ! grep -v __stack_chk <<<"$symbols" | grep -Eq '__[a-z_]+_chk' && ((recorded == 0)); then
        fail "$name: not built with -D_FORTIFY_SOURCE=2"
    fi
    echo "checked $name: ELF, PIE, RELRO, BIND_NOW, stack protector, FORTIFY"
}

for argument in "$@"; do
    program="${argument%%:*}"
    guarded_functions=()
    [[ "$argument" == *:* ]] && IFS=, read -r -a guarded_functions <<<"${argument#*:}"
    name="$(basename "$program")"
    [[ -f "$program" ]] || { fail "$name: no such file $program"; continue; }
    if [[ "$(head -c4 "$program" | od -An -tx1 | tr -d ' ')" == "7f454c46" ]]; then
        check_elf "$program" "$name"
        continue
    fi
    if [[ "$(head -c2 "$program")" != "MZ" ]]; then fail "$name: not an MZ image"; continue; fi
    pe=$(read_le "$program" 60 4)
    if [[ "$(dd if="$program" bs=1 skip="$pe" count=4 status=none | od -An -tx1 | tr -d ' ')" != "50450000" ]]; then
        fail "$name: no PE signature"; continue
    fi
    file_characteristics=$(read_le "$program" $((pe + 22)) 2)
    optional=$((pe + 24))
    magic=$(read_le "$program" "$optional" 2)
    if ((magic != 0x20b)); then fail "$name: not a PE32+ image (magic $(printf 0x%x "$magic"))"; continue; fi
    dll_characteristics=$(read_le "$program" $((optional + 70)) 2)
    # Data directory 5 (base relocations) of a PE32+ optional header: its size.
    relocation_size=$(read_le "$program" $((optional + 112 + 5 * 8 + 4)) 4)

    ((dll_characteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE)) || fail "$name: no ASLR (DYNAMIC_BASE)"
    ((dll_characteristics & IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA)) || fail "$name: no high-entropy ASLR"
    ((dll_characteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT)) || fail "$name: no NX (NX_COMPAT)"
    # Without its relocations the loader cannot move the image, whatever the flag says.
    ((file_characteristics & IMAGE_FILE_RELOCS_STRIPPED)) && fail "$name: relocations stripped"
    ((relocation_size > 0)) || fail "$name: no base relocation table"

    disassembly="$("$objdump" -d -C --no-show-raw-insn "$program")"
    ((${#guarded_functions[@]})) || fail "$name: no function named to look for the stack protector in"
    for function in "${guarded_functions[@]}"; do
        body="$(awk -v f="$function" '
            /^[0-9a-f]+ <.*>:$/ { inside = index($0, "<" f "(") > 0 }
            inside' <<<"$disassembly")"
        if [[ -z "$body" ]]; then
            fail "$name: no symbol for $function (a stripped build?)"
        elif ! grep -q "call.*<__stack_chk_fail" <<<"$body"; then
            fail "$name: $function has no stack protector"
        fi
    done
    echo "checked $name: DllCharacteristics $(printf 0x%04x "$dll_characteristics"), relocations $relocation_size bytes"
done

((failures == 0)) || { echo "$failures hardening check(s) failed"; exit 1; }
echo "every program is hardened"
