#!/usr/bin/env bash
# Runs a Windows test program under Wine with the screen's DPI (LogPixels) set to $1, and puts 96
# (the test bed's setting) back afterwards, whatever the program's outcome. New Wine processes read
# the setting when they start; no other test runs meanwhile (RUN_SERIAL).
#   run_at_logpixels.sh DPI PROGRAM [ARGS...]
set -u
dpi="$1"
shift
key='HKCU\Control Panel\Desktop'
set_dpi() { wine reg add "$key" /v LogPixels /t REG_DWORD /d "$1" /f </dev/null >/dev/null 2>&1; }
trap 'set_dpi 96' EXIT
set_dpi "$dpi" || { echo "could not set LogPixels to $dpi" >&2; exit 1; }
wine "$@" </dev/null
