#!/usr/bin/env bash
# The prompt against its floor in one run: memory hidden, cold start and request latency, with the
# program the release folder ships (stripped), against the floor of its design and, for reference,
# the same-parts program, both built by the project and stripped the same way. Extra arguments go
# to bench_lean.exe (--map, --starts N, --requests N).
#   bash tools/testbed.sh release && bash tools/testbed.sh shell bash bench/lean.sh [--map]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${VANTREL_BUILD_DIR:-$ROOT/build}"
shipped="$BUILD_DIR/release/VantrelAgentUI.exe"
floor="$BUILD_DIR/bench/bench_design_floor.exe"
minimal="$BUILD_DIR/bench/bench_minimal_window.exe"
bench="$BUILD_DIR/bench/bench_lean.exe"
[[ -f "$shipped" && -f "$floor" && -f "$minimal" && -f "$bench" ]] || { echo "run tools/testbed.sh release first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for program in "$floor" "$minimal"; do
    cp "$program" "$work/"
    x86_64-w64-mingw32-objcopy --strip-all "$work/$(basename "$program")"
done
windows_path() { local p; p="$(realpath "$1")"; echo "Z:${p//\//\\}"; }
wine "$bench" "$@" "$(windows_path "$shipped")" "$(windows_path "$work/bench_design_floor.exe")" \
    "$(windows_path "$work/bench_minimal_window.exe")"
