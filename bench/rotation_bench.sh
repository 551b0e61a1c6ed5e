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
cpus=()
peak="n/a"
for ((run = 1; run <= RUNS; run++)); do
    if [[ -x /usr/bin/time ]]; then
        /usr/bin/time -f "%e %M %U %S" -o "$work/time.txt" xz --format=lzma -5 -T1 -c "$log" >"$work/xz.lzma"
        read -r seconds peak user system <"$work/time.txt"
        cpus+=("$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')")
    else
        start=$(date +%s.%N)
        xz --format=lzma -5 -T1 -c "$log" >"$work/xz.lzma"
        seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
    fi
    echo "xz.run$run.seconds $seconds cpu ${cpus[-1]:-n/a}"
    times+=("$seconds")
done
xz_seconds=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
xz_cpu="n/a"
((${#cpus[@]})) && xz_cpu=$(printf '%s\n' "${cpus[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
xz_bytes=$(stat -c %s "$work/xz.lzma")
echo "xz.seconds $xz_seconds"
echo "xz.cpu_seconds $xz_cpu"
echo "xz.bytes $xz_bytes"
echo "xz.peak_rss_kib $peak"

echo "== side by side"
ours_seconds=$(value ours.seconds)
ours_bytes=$(value ours.bytes)
awk -v os="$ours_seconds" -v xs="$xz_seconds" -v ob="$ours_bytes" -v xb="$xz_bytes" -v lb="$(value log.bytes)" \
    -v oc="$(value ours.cpu_seconds)" -v xc="$xz_cpu" 'BEGIN {
    printf "time   ours %.3f s   xz %.3f s   ratio %.2f\n", os, xs, os / xs
    if (xc + 0 > 0) printf "cpu    ours %.3f s   xz %.3f s   ratio %.2f (Wine server time on our behalf not included)\n", oc, xc, oc / xc
    printf "size   ours %d B   xz %d B   ratio %.4f\n", ob, xb, ob / xb
    printf "compression ratio   ours %.2f:1   xz %.2f:1\n", lb / ob, lb / xb
}'
echo "match finder threads: one $(value sdk.threads1.seconds) s (cpu $(value sdk.threads1.cpu_seconds) s)," \
     "two $(value sdk.threads2.seconds) s (cpu $(value sdk.threads2.cpu_seconds) s)"
echo "peak extra memory during the compression: ours $(value ours.peak_extra_working_set_kib) KiB (working set above the level before), xz $peak KiB (max RSS)"
echo "another thread's statement waited $(value rotation.other_thread_wait_seconds) s during a rotation" \
     "(the rotating statement took $(value rotation.statement_seconds) s; a statement normally $(value statement.median_ms) ms)"
echo "two processes on one log: the rotating statement took $(value two_processes.rotating_statement_seconds) s," \
     "the other process's longest statement waited $(value two_processes.other_process_longest_wait_seconds) s" \
     "($(value two_processes.archives) archive)"
