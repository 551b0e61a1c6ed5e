#!/usr/bin/env bash
# Checks the archives that diagnostics_rotation_archive_tests left, on the host side, with an
# independent LZMA decoder (liblzma through xz):
#  - every archive X.7z with a file X.7z.source beside it decodes to exactly that file;
#  - in a folder with expected_main.txt / expected_patch.txt, the decoded archives plus the
#    current log of each family (and its fallback log, fallback-<log name>, when there is one)
#    hold well-formed lines only, and their messages are exactly the expected ones, each once
#    (nothing lost, torn or doubled).
set -euo pipefail

root="${1:?usage: check_rotation_archives.sh ARTIFACT_FOLDER}"
[[ -d "$root" ]] || { echo "no artifact folder $root"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
checked=0

# UTF-16LE log (or decoded archive) -> UTF-8 lines, without byte order mark or CR.
log_text() { iconv -f UTF-16LE -t UTF-8 "$1" | sed '1s/^\xEF\xBB\xBF//' | tr -d '\r'; }

while IFS= read -r -d '' source; do
    archive="${source%.source}"
    if xz --format=lzma -dc "$archive" >"$work/decoded" && cmp -s "$work/decoded" "$source"; then
        checked=$((checked + 1))
    else
        echo "FAIL: $archive does not decode to $(basename "$source")"
        failures=$((failures + 1))
    fi
done < <(find "$root" -name '*.7z.source' -print0)

line_re='^[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{1,2}:[0-9]{2}:[0-9]{2}\.[0-9]{4} \[[0-9A-F]+\]"[0-9a-z]{3}": (None|System|Error|Warning|Information|Verbose|Debug): (.*)$'

check_family() {  # folder, archive glob prefix, current log, expected list
    local folder="$1" prefix="$2" current="$3" expected="$4"
    : >"$work/all"
    for archive in "$folder/$prefix".*.txt.7z; do
        [[ -e "$archive" ]] || continue
        xz --format=lzma -dc "$archive" >"$work/one"
        log_text "$work/one" >>"$work/all"
    done
    [[ -e "$folder/$current" ]] && log_text "$folder/$current" >>"$work/all"
    [[ -e "$folder/fallback-$current" ]] && log_text "$folder/fallback-$current" >>"$work/all"
    local torn
    torn="$(grep -Evc "$line_re" "$work/all" || true)"
    if [[ "$torn" != 0 ]]; then
        echo "FAIL: $folder: $torn malformed $prefix lines, e.g.:"
        grep -Ev "$line_re" "$work/all" | head -n 3
        failures=$((failures + 1))
        return
    fi
    # threads.txt, where present, names the only writers whose lines are checked (the log is one
    # that other programs of the user may write to as well).
    if [[ -e "$folder/threads.txt" ]]; then
        local threads_re
        threads_re="$(paste -sd'|' "$folder/threads.txt")"
        grep -E "^[^[]* \\[($threads_re)\\]" "$work/all" >"$work/own" || true
        mv "$work/own" "$work/all"
    fi
    sed -E "s#$line_re#\\2#" "$work/all" | LC_ALL=C sort >"$work/got"
    LC_ALL=C sort "$folder/$expected" >"$work/want"
    if cmp -s "$work/got" "$work/want"; then
        checked=$((checked + 1))
        echo "ok: $(wc -l <"$work/want") $prefix messages in $(basename "$folder")"
    else
        echo "FAIL: $folder: $prefix messages differ from $expected (< missing, > extra or doubled):"
        diff "$work/want" "$work/got" | head -n 10
        failures=$((failures + 1))
    fi
}

while IFS= read -r -d '' expected; do
    folder="$(dirname "$expected")"
    check_family "$folder" Archive VAgentUiLog.txt expected_main.txt
    check_family "$folder" Patch.Archive PatchLog.txt expected_patch.txt
done < <(find "$root" -name expected_main.txt -print0)

echo "$checked checked, $failures failed"
[[ $checked -gt 0 && $failures -eq 0 ]]
