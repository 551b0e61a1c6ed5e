#!/usr/bin/env bash
# Checks programs as shipped, on the host, without Windows: the PE headers read byte by byte
# (ASLR with a relocation table and high entropy, no-execute data), and the stack protector in
# functions of our own code as the unstripped build's disassembly shows it.
#
#   check_hardening.sh OBJDUMP PROGRAM.exe...
set -euo pipefail

objdump="${1:?usage: check_hardening.sh OBJDUMP PROGRAM.exe...}"
shift
(($#)) || { echo "no program to check"; exit 1; }

# Functions of ours that keep a character array on the stack: -fstack-protector-strong guards
# each of them, so each calls __stack_chk_fail on its way out when the cookie was overwritten.
guarded_functions=(VantrelCatchUnhandledExceptionFilter CreateDirectoryTree)

IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA=0x0020
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE=0x0040
IMAGE_DLLCHARACTERISTICS_NX_COMPAT=0x0100
IMAGE_FILE_RELOCS_STRIPPED=0x0001

# Little-endian unsigned number of $3 bytes at offset $2 of file $1.
read_le() { od -An -tu"$3" -j "$2" -N "$3" --endian=little "$1" | tr -d ' '; }

failures=0
fail() { echo "FAIL: $1"; failures=$((failures + 1)); }

for program in "$@"; do
    name="$(basename "$program")"
    [[ -f "$program" ]] || { fail "$name: no such file $program"; continue; }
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
