#!/usr/bin/env bash
# The rotation benchmark: rotation_bench.exe (under Wine) compresses a realistic 10 MiB UTF-16LE
# log with the archive writer; the host's xz compresses the same log as LZMA-alone, preset 5,
# one thread. Both are printed side by side with their ratios. Figures only, no verdict.
#   bash tools/testbed.sh shell bash bench/rotation_bench.sh [RUNS]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${VANTREL_BUILD_DIR:-$ROOT/build}"
RUNS="${1:-3}"
exe="$BUILD_DIR/bench/rotation_bench.exe"
[[ -f "$exe" ]] || { echo "build first: $exe is missing" >&2; exit 1; }
command -v xz >/dev/null || { echo "xz is missing (apt-get install xz-utils)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "== archive writer under Wine ($RUNS runs, median)"
wine "$exe" "$(winepath -w "$work")" "$RUNS" </dev/null | tr -d '\r' | tee "$work/ours.txt"
value() { awk -v key="$1" '$1 == key { print $2 }' "$work/ours.txt"; }

log="$work/bench-log.txt"
if xz --format=lzma -dc "$work/Archive.bench.txt.7z" | cmp -s - "$log"; then
    echo "ours.decodes_with_xz yes"
else
    echo "ours.decodes_with_xz NO"
fi

echo "== host xz --format=lzma -5 -T1 ($RUNS runs, median)"
times=()
peak="n/a"
for ((run = 1; run <= RUNS; run++)); do
    if [[ -x /usr/bin/time ]]; then
        /usr/bin/time -f "%e %M" -o "$work/time.txt" xz --format=lzma -5 -T1 -c "$log" >"$work/xz.lzma"
        read -r seconds peak <"$work/time.txt"
    else
        start=$(date +%s.%N)
        xz --format=lzma -5 -T1 -c "$log" >"$work/xz.lzma"
        seconds=$(echo "$(date +%s.%N) - $start" | bc -l)
    fi
    echo "xz.run$run.seconds $seconds"
    times+=("$seconds")
done
xz_seconds=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
xz_bytes=$(stat -c %s "$work/xz.lzma")
echo "xz.seconds $xz_seconds"
echo "xz.bytes $xz_bytes"
echo "xz.peak_rss_kib $peak"

echo "== side by side"
ours_seconds=$(value ours.seconds)
ours_bytes=$(value ours.bytes)
awk -v os="$ours_seconds" -v xs="$xz_seconds" -v ob="$ours_bytes" -v xb="$xz_bytes" -v lb="$(value log.bytes)" 'BEGIN {
    printf "time   ours %.3f s   xz %.3f s   ratio %.2f\n", os, xs, os / xs
    printf "size   ours %d B   xz %d B   ratio %.4f\n", ob, xb, ob / xb
    printf "compression ratio   ours %.2f:1   xz %.2f:1\n", lb / ob, lb / xb
}'
echo "match finder threads: one $(value sdk.threads1.seconds) s, two $(value sdk.threads2.seconds) s"
echo "peak extra memory during the compression: ours $(value ours.peak_extra_working_set_kib) KiB (working set above the level before), xz $peak KiB (max RSS)"
echo "another thread's statement waited $(value rotation.other_thread_wait_seconds) s during a rotation" \
     "(the rotating statement took $(value rotation.statement_seconds) s; a statement normally $(value statement.median_ms) ms)"
