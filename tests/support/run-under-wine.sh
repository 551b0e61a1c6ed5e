#!/usr/bin/env bash
# ctest's runner for the Windows programs of the build: run-under-wine.sh WINE PROGRAM [ARGS...]
#
# Now and then, on a loaded machine, Wine fails to start a program at all: it exits at once with a
# non-zero code and the program has printed nothing. A test program always prints before its
# first case runs (GoogleTest flushes its header), so "failed with no output" means the program
# never ran; such a start is tried again, at most twice. A program that printed anything is never
# run again, so a failing test still fails, and every retry is reported on stderr.
set -u
wine="$1"
shift
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
rc=0
for attempt in 1 2 3; do
    "$wine" "$@" | tee "$out"
    rc=${PIPESTATUS[0]}
    if [[ $rc -eq 0 || -s "$out" ]]; then exit "$rc"; fi
    printf '[run-under-wine] %s exited with code %d before printing anything (start %d of 3)\n' \
        "$1" "$rc" "$attempt" >&2
    sleep 1
done
exit "$rc"
