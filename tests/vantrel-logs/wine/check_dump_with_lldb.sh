#!/usr/bin/env bash
# The minidump that vantrel_logs_wine_tests made and read, read again by independent tools on
# the host: LLDB must find the same exception code, faulting thread and module bases as
# `vantrel-logs dump` printed (dump.txt), and addr2line must place the printed faulting offset in
# the function that crashes.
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
exit "$fail"
