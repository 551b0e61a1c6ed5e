#!/usr/bin/env bash
# The prompt in a realistic sequence, driven by the agent simulator. Called by
# `tools/testbed.sh demo` once the build, the Wine prefix and a display are up (VANTREL_BUILD_DIR,
# WINEPREFIX and DISPLAY are set). Prints every response the agent receives and saves a
# screenshot of every step under the build folder. Stops everything it started when it ends or
# is interrupted.
#
# On a real display the prompt waits VANTREL_DEMO_PAUSE seconds (10 by default) at each step for
# you to click; when nobody clicks, the demo clicks for you.
set -euo pipefail

BUILD_DIR="${VANTREL_BUILD_DIR:?run through tools/testbed.sh demo}"
SHOTS="$BUILD_DIR/demo"
PROMPT_EXE="$BUILD_DIR/prompt/VantrelAgentUI.exe"
SIM_EXE="$(find "$BUILD_DIR/tools" -name 'vantrel-agent-sim.exe' -print -quit 2>/dev/null || true)"
TITLE="Vantrel Patch Management"

# On a virtual display nobody can click: the demo answers after a short look.
if pgrep -f "Xvfb ${DISPLAY:-none}( |\$)" >/dev/null 2>&1; then
    PAUSE="${VANTREL_DEMO_PAUSE:-2}"
else
    PAUSE="${VANTREL_DEMO_PAUSE:-10}"
fi

say() { printf '\n[demo] %s\n' "$*"; }
[[ -f "$PROMPT_EXE" ]] || { echo "demo: $PROMPT_EXE is missing (build first)" >&2; exit 1; }
[[ -n "$SIM_EXE" ]] || { echo "demo: the agent simulator vantrel-agent-sim.exe is missing (build first)" >&2; exit 1; }

PROMPT_PID=""
WATCH_PID=""
PRINT_PID=""
stop_all() {
    # Only what this script started, by its process id.
    local pid
    for pid in "$WATCH_PID" "$PRINT_PID" "$PROMPT_PID"; do
        if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    done
    WATCH_PID=""
    PRINT_PID=""
    PROMPT_PID=""
}
trap stop_all EXIT
trap 'exit 130' INT TERM

sim() { wine "$SIM_EXE" "$@" </dev/null 2>>"$SHOTS/sim.log"; }

# The prompt's X window (Wine draws its frame itself), empty while it is hidden.
prompt_window() { xdotool search --onlyvisible --name "^$TITLE\$" 2>/dev/null | head -n1 || true; }

wait_for_prompt() {
    local want="$1" i
    for i in $(seq 60); do
        if [[ "$want" == shown && -n "$(prompt_window)" ]]; then return 0; fi
        if [[ "$want" == hidden && -z "$(prompt_window)" ]]; then return 0; fi
        sleep 0.1
    done
    return 1
}

shot() {
    local name="$1"
    import -window root "$SHOTS/$name.png" 2>/dev/null || xwd -root -silent | convert xwd:- "$SHOTS/$name.png"
    echo "[demo] screenshot $SHOTS/$name.png"
}

# Clicks a button of the prompt at its place in the 96-DPI layout, the way a user would, unless
# the user has already answered and the prompt is gone.
click_button() {
    local label="$1" cx="$2" cy="$3" window
    sleep "$PAUSE"
    window="$(prompt_window)"
    if [[ -z "$window" ]]; then return 0; fi
    eval "$(xdotool getwindowgeometry --shell "$window")"
    # The frame Wine draws: a 2-pixel edge and the caption (its height from the window's size).
    local caption=$((HEIGHT - 330 - 4)) x y
    x=$((X + 2 + cx))
    y=$((Y + 2 + caption + cy))
    echo "[demo] the user presses \"$label\""
    xdotool mousemove "$x" "$y" click 1
    sleep 1
}

mkdir -p "$SHOTS"
: >"$SHOTS/sim.log"

say "The agent creates its keys; no request yet."
# A machine that never ran a patch job: nothing of an earlier run (or of the tests) is left.
wine reg delete 'HKLM\SOFTWARE\Vantrel\VantrelAgent\Patch' /f </dev/null >/dev/null 2>&1 || true
sim init
sim clear

say "Starting the prompt: $PROMPT_EXE"
wine "$PROMPT_EXE" </dev/null >>"$SHOTS/prompt.log" 2>&1 &
PROMPT_PID=$!
sleep 3

say "The agent watches for responses (each line below is one response it received)."
: >"$SHOTS/responses.jsonl"
wine "$SIM_EXE" watch </dev/null >>"$SHOTS/responses.jsonl" 2>>"$SHOTS/sim.log" &
WATCH_PID=$!
(tail -n +1 -f --pid="$WATCH_PID" "$SHOTS/responses.jsonl" | while IFS= read -r line; do
    echo "[agent received] $line"
done) &
PRINT_PID=$!
sleep 2

say "Step 1: patches are ready to install; the user may defer three times, 30 minutes each."
sim request --flag ReadyStartPatching \
    --message "Security updates are ready to install on this computer." \
    --description "Your administrator has scheduled 4 updates. Installing them takes about 10 minutes; you can defer them up to three times." \
    --deferments 3 --minutes-to-defer 30
wait_for_prompt shown || say "(the prompt did not appear)"
sleep 1
shot 01-ready-start-patching
click_button "Defer [3]" 292 298
wait_for_prompt hidden || true
shot 01b-after-defer

say "Step 2: patching is in progress (no buttons; on Windows a shutdown is now refused)."
sim request --flag PatchingInProgress \
    --message "Updates are being installed." \
    --description "Please keep the computer on until the installation has finished."
wait_for_prompt shown || say "(the prompt did not appear)"
sleep 2
shot 02-patching-in-progress

say "Step 3: a reboot countdown of 15 minutes."
sim request --flag RebootCountdown \
    --message "Your computer restarts in 15 minutes to finish installing updates." \
    --description "Save your work. Press Reboot Now to restart at once." \
    --reboot-minutes 15
wait_for_prompt shown || say "(the prompt did not appear)"
sleep 2
shot 03-reboot-countdown
sleep 2
shot 03b-reboot-countdown-ticking
click_button "Reboot Now" 280 292
sleep 2

say "Step 4: patching finished, with a message (OK closes it; no response is sent)."
sim request --flag PatchingIsFinishedDisplayMesssage \
    --message "All updates were installed successfully." \
    --description "Thank you for keeping your computer up to date."
wait_for_prompt shown || say "(the prompt did not appear)"
sleep 2
shot 04-patching-finished
click_button "OK" 174 298
wait_for_prompt hidden || true

say "The agent has no request any more."
sim clear
sleep 2
shot 05-no-request

say "Done. Screenshots are in $SHOTS."
