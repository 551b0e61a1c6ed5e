#!/usr/bin/env bash
# The prompt's memory as built (debug information inside the exe) and as the release folder ships
# it (stripped, debug information in VantrelAgentUI.exe.debug): RssAnon of each Wine process,
# started one after the other and read once it has settled. Figures only, no verdict.
#   bash tools/testbed.sh release && bash tools/testbed.sh shell bash bench/release_memory.sh [SETTLE_SECONDS]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${VANTREL_BUILD_DIR:-$ROOT/build}"
settle="${1:-4}"
built="$BUILD_DIR/prompt/VantrelAgentUI.exe"
shipped="$BUILD_DIR/release/VantrelAgentUI.exe"
[[ -f "$built" && -f "$shipped" ]] || { echo "run tools/testbed.sh release first" >&2; exit 1; }

rss_anon() {
    local exe="$1" pid kib
    wine "$exe" </dev/null >/dev/null 2>&1 &
    pid=$!
    sleep "$settle"
    kib="$(awk '/^RssAnon:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo "?")"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$kib"
}
echo "prompt.exe_bytes.built $(stat -c %s "$built")"
echo "prompt.exe_bytes.shipped $(stat -c %s "$shipped")"
echo "prompt.rss_anon_kib.built $(rss_anon "$built")"
echo "prompt.rss_anon_kib.shipped $(rss_anon "$shipped")"
