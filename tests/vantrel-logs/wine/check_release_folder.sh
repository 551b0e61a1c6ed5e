#!/usr/bin/env bash
# The release folder as cmake --install makes it, in a scratch prefix: every program stripped
# with its NAME.debug beside it and a debug link to it, the debug file still placing code by
# function and line, and the stripped programs still running and answering --version.
#   check_release_folder.sh BUILD_DIR VERSION
set -euo pipefail
build="$1"
version="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
say() { echo "$*"; }
bad() { echo "FAILED: $*"; fail=1; }

[[ -f "$prefix/README.txt" ]] || bad "no README.txt"
for program in VantrelAgentUI.exe vantrel-agent-sim.exe vantrel-logs.exe; do
    exe="$prefix/$program"
    [[ -f "$exe" && -f "$exe.debug" ]] || { bad "$program or its .debug missing"; continue; }
    sections="$(x86_64-w64-mingw32-objdump -h "$exe")"
    grep -q '\.debug_' <<<"$sections" && bad "$program still carries DWARF sections"
    grep -q '\.gnu_debuglink' <<<"$sections" || bad "$program has no debug link"
    x86_64-w64-mingw32-objdump -h "$exe.debug" | grep -q '\.debug_info' || bad "$program.debug has no .debug_info"
    link="$(x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink=/dev/stdout "$exe" /dev/null 2>/dev/null | tr -d '\0' | head -c 200 || true)"
    [[ "$link" == "$program.debug"* ]] || bad "$program links to '$link'"
    say "$program: stripped, $(stat -c %s "$exe") bytes; debug file $(stat -c %s "$exe.debug") bytes"
done

# addr2line through the stripped program's debug link finds the window procedure's source.
address="$(x86_64-w64-mingw32-nm "$prefix/VantrelAgentUI.exe.debug" | awk '/ T _ZN7vprompt16PromptWindowProc/ {print $1}')"
where="$(x86_64-w64-mingw32-addr2line -f -C -e "$prefix/VantrelAgentUI.exe" "0x$address" | tr '\n' ' ')"
[[ "$where" == vprompt::PromptWindowProc*WindowProc.cpp:* ]] || bad "addr2line through the debug link gave '$where'"
say "addr2line via the debug link: $where"

# The stripped programs still run.
for program in vantrel-logs.exe vantrel-agent-sim.exe; do
    name="${program%.exe}"
    answer="$(wine "$prefix/$program" --version 2>/dev/null | tr -d '\r')"
    [[ "$answer" == "$name $version" ]] || bad "$program --version answered '$answer'"
done
if [[ -f "$prefix/vantrel-logs" ]]; then
    readelf -S "$prefix/vantrel-logs" | grep -q '\.debug_info' && bad "host vantrel-logs still carries DWARF"
    answer="$("$prefix/vantrel-logs" --version)"
    [[ "$answer" == "vantrel-logs $version" ]] || bad "host vantrel-logs --version answered '$answer'"
fi
exit "$fail"
