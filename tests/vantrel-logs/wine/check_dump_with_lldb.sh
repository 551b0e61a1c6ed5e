#!/usr/bin/env bash
# The minidump that vantrel_logs_wine_tests made and read, read again by independent tools on
# the host: LLDB must find the same exception code, faulting thread and module bases as
# `vantrel-logs dump` printed (dump.txt), the same stack frames (address and function) for the
# frames both print, and addr2line must place the printed faulting offset in the function that
# crashes.
#   check_dump_with_lldb.sh ARTIFACT_FOLDER CRASH_CHILD_EXE
set -euo pipefail
folder="$1"
exe="$2"
dump="$folder/crash.mdmp"
ours="$folder/dump.txt"
[[ -f "$dump" && -f "$ours" ]] || { echo "no dump or no tool output in $folder"; exit 1; }

lldb_out="$(lldb-14 -b -c "$dump" -o 'thread list' -o 'image list' 2>&1)"
printf '%s\n' "$lldb_out" > "$folder/lldb.txt"
fail=0
check() { if [[ "$1" != "$2" ]]; then echo "MISMATCH $3: vantrel-logs '$1', lldb '$2'"; fail=1; else echo "agree on $3: $1"; fi; }

# Exception code: "exception  0xC0000005 ..." against LLDB's "stop reason = Exception 0xc0000005".
our_code="$(sed -n 's/^exception  0x\([0-9A-F]*\) .*/\1/p' "$ours" | tr 'A-F' 'a-f')"
lldb_code="$(grep -o 'Exception 0x[0-9a-f]*' <<<"$lldb_out" | head -n1 | sed 's/Exception 0x//')"
check "$our_code" "$lldb_code" "exception code"

# Faulting thread: ours in hex; LLDB marks the stopped thread with '*' and prints its tid.
our_thread="$(sed -n 's/^thread     \(0x[0-9A-F]*\) .*/\1/p' "$ours")"
lldb_thread="$(grep -E '^\* thread' <<<"$lldb_out" | grep -o 'tid = 0x[0-9a-f]*' | sed 's/tid = //')"
check "$((our_thread))" "$((lldb_thread))" "faulting thread"

# Faulting address: ours as module + offset after the full address, LLDB's "encountered at address".
our_address="$(sed -n 's/^address    \(0x[0-9A-F]*\) .*/\1/p' "$ours")"
lldb_address="$(grep -o 'encountered at address 0x[0-9a-f]*' <<<"$lldb_out" | head -n1 | awk '{print $NF}')"
check "$((our_address))" "$((lldb_address))" "faulting address"

# Module bases: every base LLDB lists is one we list, and as many.
our_bases="$(grep -E '^  0x[0-9A-F]{16} ' "$ours" | awk '{print tolower($1)}' | sed 's/^0x0*/0x/' | sort)"
lldb_bases="$(grep -E '^\[ *[0-9]+\] ' <<<"$lldb_out" | grep -o '0x[0-9a-f]\{8,16\}' | head -n 999 | sed 's/^0x0*/0x/' | sort -u)"
check "$(wc -l <<<"$our_bases")" "$(wc -l <<<"$lldb_bases")" "number of modules"
missing="$(comm -13 <(printf '%s\n' "$our_bases") <(printf '%s\n' "$lldb_bases") || true)"
check "" "$missing" "module bases (bases only LLDB lists)"

# The printed addr2line command names the function that faults.
command="$(sed -n "s/^addr2line  //p" "$ours")"
address="$(awk '{print $NF}' <<<"$command")"
function="$(x86_64-w64-mingw32-addr2line -f -C -e "$exe" "$address" | head -n1)"
# The child's read of address zero is in its main.
check "$function" "main" "function of the faulting offset (addr2line)"
# The stack: LLDB unwinds with the program file as its target. Frame by frame, for the frames both
# print, the same address, and the same function where both name one (LLDB adds the arguments).
lldb_bt="$(lldb-14 -b "$exe" -c "$dump" -o bt 2>&1)"
printf '%s\n' "$lldb_bt" > "$folder/lldb-bt.txt"
mapfile -t lldb_frames < <(grep -E '^ *\*? *frame #[0-9]+: 0x' <<<"$lldb_bt" |
    sed -E 's/^ *\*? *frame #[0-9]+: (0x[0-9a-f]+) ([^`]*`)?([^( ]*).*/\1 \3/')
mapfile -t our_frames < <(grep -E '^  #[0-9]+ +0x' "$ours" |
    sed -E 's/^  #[0-9]+ +(0x[0-9A-F]+) [^ ]+( ([^ (]+)(\(.*\))?\+0x[0-9A-F]+)?( guess)?$/\1 \3/')
both=$(( ${#lldb_frames[@]} < ${#our_frames[@]} ? ${#lldb_frames[@]} : ${#our_frames[@]} ))
check "$(( both >= 2 ))" "1" "at least two frames printed by both (lldb ${#lldb_frames[@]}, ours ${#our_frames[@]})"
for ((i = 0; i < both; i++)); do
    read -r lldb_pc lldb_function <<<"${lldb_frames[i]}"
    read -r our_pc our_function <<<"${our_frames[i]}"
    check "$((our_pc))" "$((lldb_pc))" "frame $i address"
    if [[ -n "$lldb_function" && -n "$our_function" ]]; then check "$our_function" "$lldb_function" "frame $i function"; fi
done
exit "$fail"
