#!/usr/bin/env bash
# vantrel-logs show over a full log folder (one live 10 MiB log and nine 10 MiB archives) against
# the floor of the host's own tools doing the same work: xz --format=lzma -dc of the archives plus
# iconv -f UTF-16LE -t UTF-8 of the whole. All measured side by side in this run, medians of RUNS;
# then the peak memory of show over 1 archive and over 9, which should not differ by much.
# Then summary over a fleet (20 folders of 10 archives each) with one worker and with one a core,
# side by side. Figures only, no verdict.
#   bash bench/logs_bench.sh [fleet] [RUNS] [VANTREL_LOGS]
#                             fleet: the fleet's summary alone. VANTREL_LOGS by default from
#                             build-host-release/, made by tools/testbed.sh release.
# Run through `tools/testbed.sh shell` and it also times vantrel-logs.exe under Wine.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${VANTREL_BUILD_DIR:-$ROOT/build}"
only_fleet=no
if [[ "${1:-}" == fleet ]]; then only_fleet=yes; shift; fi
RUNS="${1:-3}"
tool="${2:-$BUILD_DIR-host-release/vantrel-logs/vantrel-logs}"
[[ -x "$tool" ]] || { echo "no $tool: run tools/testbed.sh release first, or name the tool" >&2; exit 1; }
for c in xz iconv python3 /usr/bin/time; do command -v "$c" >/dev/null || { echo "$c is missing" >&2; exit 1; }; done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

seconds() { local start end; start=$(date +%s.%N); "$@" >/dev/null 2>&1; end=$(date +%s.%N); awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# summary over a fleet as support collects it: 20 machines' folders, each with ten archives of
# FLEET_LOG_MIB MiB (default 2) and a live log. One worker against one a core, run alternately,
# RUNS times; the ratio of each pair and of the medians; then the peak memory of each.
fleet_bench() {
    local mib="${FLEET_LOG_MIB:-2}" fleet="$work/fleet" cores
    cores="$(nproc)"
    python3 - "$work" "$mib" <<'PY'
import random, sys
work, mib = sys.argv[1], int(sys.argv[2])
tokens = ["00c", "9j9", "1p7", "0uo", "01m", "00u", "01x", "1uv"]
levels = ["Information", "Verbose", "Warning", "Error", "Information"]
texts = ["IPC control flag: %d - ReadyStartPatching", "Set a registry value ActiveUserApproveOrDefer : %d",
         "UserResponseTimeout g_numDefermentsRemaining: %d, Approve/Defer response: 3.",
         "Window position x=%d y=480 after DPI change."]
for n in range(11):
    rnd = random.Random(100 + n)
    parts, size, i = ["\ufeff"], 2, 0
    while size < mib * 1024 * 1024:
        line = "12/%02d/2026 %d:%02d:%02d.%04d [%X]\"%s\": %s: %s\r\n" % (
            1 + n * 2 + i // 40000, i // 3600 % 24, i // 60 % 60, i % 60, i % 1000, 0x1A2C + rnd.randrange(4) * 16,
            rnd.choice(tokens), rnd.choice(levels), rnd.choice(texts) % rnd.randrange(1000))
        parts.append(line)
        size += 2 * len(line)
        i += 1
    open("%s/fleetlog%d.txt" % (work, n), "wb").write("".join(parts).encode("utf-16-le"))
PY
    for n in 0 1 2 3 4 5 6 7 8 9; do
        xz --format=lzma --lzma1=preset=5,dict=16MiB -T1 -c "$work/fleetlog$n.txt" > "$work/fleet-archive$n"
    done
    local folders=()
    for m in $(seq -w 1 20); do
        mkdir -p "$fleet/pc-$m"
        for n in 0 1 2 3 4 5 6 7 8 9; do cp "$work/fleet-archive$n" "$fleet/pc-$m/Archive.12$(printf %02d $((1 + n * 2)))260900.txt.7z"; done
        cp "$work/fleetlog10.txt" "$fleet/pc-$m/VAgentUiLog.txt"
        folders+=("$fleet/pc-$m")
    done
    "$tool" summary --json-lines --jobs 1 "${folders[@]}" >/dev/null 2>&1 || true  # the files into the page cache
    # Wall seconds, and the processor seconds per wall second: the cores the run was given (on a
    # machine shared with other work, what it got, whatever it asked for).
    local one=() all=() pairs=() one_cores=() all_cores=() t c
    timed() {
        /usr/bin/time -f '%e %U %S' -o "$work/time" "$tool" summary --json-lines --jobs "$1" "${folders[@]}" >/dev/null 2>&1
        awk '{ printf "%.4f %.2f\n", $1, ($2 + $3) / $1 }' "$work/time"
    }
    for _ in $(seq "$RUNS"); do
        read -r t c < <(timed 1); one+=("$t"); one_cores+=("$c")
        read -r t c < <(timed "$cores"); all+=("$t"); all_cores+=("$c")
        pairs+=("$(ratio "${one[-1]}" "${all[-1]}")")
    done
    local same=NO
    cmp -s <("$tool" summary --json-lines --jobs 1 "${folders[@]}" 2>&1) \
        <("$tool" summary --json-lines --jobs "$cores" "${folders[@]}" 2>&1) && same=yes
    echo "== vantrel-logs summary over 20 folders of 10 archives ($mib MiB of UTF-16LE each) and a live log, $RUNS runs, median seconds; $cores cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
    echo "fleet.jobs_1.seconds $(median "${one[@]}")"
    echo "fleet.jobs_$cores.seconds $(median "${all[@]}")"
    echo "fleet.speed_up $(ratio "$(median "${one[@]}")" "$(median "${all[@]}")")   (one worker's time over $cores workers')"
    echo "fleet.speed_up.pairs ${pairs[*]}   (median $(median "${pairs[@]}"))"
    echo "fleet.cores_used.jobs_1 $(median "${one_cores[@]}")   fleet.cores_used.jobs_$cores $(median "${all_cores[@]}")   (processor seconds per wall second)"
    echo "fleet.same_output $same"
    rss() { /usr/bin/time -f %M "$tool" summary --json-lines --jobs "$1" "${folders[@]}" 2>&1 >/dev/null | tail -n1; }
    echo "== peak memory of summary over the fleet (max RSS, KiB): each worker holds one decoder window"
    echo "fleet.max_rss_kib.jobs_1 $(rss 1)"
    echo "fleet.max_rss_kib.jobs_2 $(rss 2)"
    echo "fleet.max_rss_kib.jobs_4 $(rss 4)"
}
if [[ "$only_fleet" == yes ]]; then fleet_bench; exit 0; fi
full="$work/full"
one="$work/one"
mkdir -p "$full" "$one"

# Ten logs of 10 MiB each in the writer's format, each with its own lines (varied tokens, threads,
# levels and texts, the way the prompt writes them).
python3 - "$work" <<'PY'
import random, sys
work = sys.argv[1]
tokens = ["00c", "9j9", "1p7", "0uo", "2ab", "7kq", "01m", "00u", "026"]
levels = ["Information", "Verbose", "Warning", "Error", "Information", "Information"]
texts = ["Control event: %s;  Application state: %s", "Patch: Agent flag changed to %d, reading request parameters.",
         "Deferment %d of 3 used, next reminder in %d minutes.", "Window position x=%d y=%d after DPI change.",
         "Set a registry value ActiveUserApproveOrDefer : %d", "IPC control flag: %d - ReadyStartPatching"]
limit = 10 * 1024 * 1024
for n in range(10):
    rnd = random.Random(n)
    parts, size, i = ["\ufeff"], 2, 0
    while size < limit:
        t = rnd.choice(texts)
        text = t % (("TimedOutWaitingOnUserDialogResponse", "ShowOkDefer") if t.count("%s") else (rnd.randrange(1000), rnd.randrange(600))[: t.count("%d")])
        line = "%02d/%02d/2024 %d:%02d:%02d.%04d [%X]\"%s\": %s: %s\r\n" % (
            1 + n, 1 + i // 50000 % 28, i // 3600 % 24, i // 60 % 60, i % 60, i % 1000,
            0x1A2C + rnd.randrange(4) * 16, rnd.choice(tokens), rnd.choice(levels), text)
        parts.append(line)
        size += 2 * len(line)
        i += 1
    open("%s/log%d.txt" % (work, n), "wb").write("".join(parts).encode("utf-16-le"))
PY
# Archives with the writer's parameters (LZMA-alone, level 5, 16 MiB window).
for n in 1 2 3 4 5 6 7 8 9; do
    name="Archive.0${n}0124090${n}.txt.7z"
    xz --format=lzma --lzma1=preset=5,dict=16MiB -T1 -c "$work/log$n.txt" > "$full/$name"
done
cp "$work/log0.txt" "$full/VAgentUiLog.txt"
cp "$full/Archive.0101240901.txt.7z" "$one/"
cp "$work/log0.txt" "$one/VAgentUiLog.txt"
archives=("$full"/Archive.*.txt.7z)
decoded_bytes=$(( $(cat "$work"/log*.txt | wc -c) ))

floor_pipe() { { for a in "${archives[@]}"; do xz --format=lzma -dc "$a"; done; cat "$full/VAgentUiLog.txt"; } | iconv -f UTF-16LE -t UTF-8 >/dev/null; }
floor_steps() {
    { for a in "${archives[@]}"; do xz --format=lzma -dc "$a"; done; cat "$full/VAgentUiLog.txt"; } > "$work/decoded"
    iconv -f UTF-16LE -t UTF-8 "$work/decoded" >/dev/null
}
ours=() pipe=() steps=()
for _ in $(seq "$RUNS"); do
    ours+=("$(seconds "$tool" show "$full")")
    pipe+=("$(seconds floor_pipe)")
    steps+=("$(seconds floor_steps)")
done
"$tool" show "$full" | cmp -s - <({ for a in "${archives[@]}"; do xz --format=lzma -dc "$a"; done; cat "$full/VAgentUiLog.txt"; } | iconv -f UTF-16LE -t UTF-8 | tr -d '\r' | sed 's/^\xEF\xBB\xBF//') \
    && same=yes || same=NO

echo "== vantrel-logs show over 1 live log + 9 archives ($(( decoded_bytes / 1048576 )) MiB of UTF-16LE), $RUNS runs, median seconds"
echo "show.seconds $(median "${ours[@]}")"
echo "floor.pipelined.seconds $(median "${pipe[@]}")   (xz -dc | iconv, both at once)"
echo "floor.sequential.seconds $(median "${steps[@]}")   (xz -dc to a file, then iconv)"
echo "show_over_pipelined_floor $(ratio "$(median "${ours[@]}")" "$(median "${pipe[@]}")")"
echo "show_over_sequential_floor $(ratio "$(median "${ours[@]}")" "$(median "${steps[@]}")")"
echo "show.same_text_as_floor $same"
rss() { /usr/bin/time -f %M "$tool" show "$1" 2>&1 >/dev/null | tail -n1; }
echo "== peak memory of show (max RSS, KiB)"
echo "show.max_rss_kib.1_archive $(rss "$one")"
echo "show.max_rss_kib.9_archives $(rss "$full")"

# The same ten logs as nine machines' folders (each one archive, the first also the live log),
# merged by show into one timeline by time, against the same floor over the same files.
machines=()
for n in 1 2 3 4 5 6 7 8 9; do
    mkdir -p "$work/pc$n"
    cp "$full/Archive.0${n}0124090${n}.txt.7z" "$work/pc$n/"
    machines+=("$work/pc$n")
done
cp "$work/log0.txt" "$work/pc1/VAgentUiLog.txt"
merged=()
for _ in $(seq "$RUNS"); do merged+=("$(seconds "$tool" show "${machines[@]}")"); done
merged_lines=$("$tool" show "${machines[@]}" | wc -l)
floor_lines=$({ for a in "${archives[@]}"; do xz --format=lzma -dc "$a"; done; cat "$full/VAgentUiLog.txt"; } | iconv -f UTF-16LE -t UTF-8 | wc -l)
echo "== vantrel-logs show over the same files as 9 folders merged by time, $RUNS runs, median seconds"
echo "merge.seconds $(median "${merged[@]}")"
echo "merge_over_pipelined_floor $(ratio "$(median "${merged[@]}")" "$(median "${pipe[@]}")")"
echo "merge_over_show_of_one_folder $(ratio "$(median "${merged[@]}")" "$(median "${ours[@]}")")"
echo "merge.same_line_count_as_floor $([[ "$merged_lines" == "$floor_lines" ]] && echo yes || echo "NO ($merged_lines, $floor_lines)")"
echo "== peak memory of show merging folders (max RSS, KiB)"
echo "merge.max_rss_kib.1_source $(rss "$work/pc1")"
echo "merge.max_rss_kib.9_sources $(/usr/bin/time -f %M "$tool" show "${machines[@]}" 2>&1 >/dev/null | tail -n1)"

exe="$BUILD_DIR/tools/vantrel-logs/vantrel-logs.exe"
if [[ -n "${WINEPREFIX:-}" && -f "$exe" ]] && command -v wine >/dev/null; then
    folder="$(winepath -w "$full" 2>/dev/null)"
    wine "$exe" --version >/dev/null 2>&1 || true  # Wine's own start-up, once, outside the figures
    under_wine=()
    for _ in $(seq "$RUNS"); do under_wine+=("$(seconds wine "$exe" show "$folder")"); done
    echo "== vantrel-logs.exe show under Wine, same folder"
    echo "show.wine.seconds $(median "${under_wine[@]}")"
    echo "show.wine_over_pipelined_floor $(ratio "$(median "${under_wine[@]}")" "$(median "${pipe[@]}")")"
fi

fleet_bench
