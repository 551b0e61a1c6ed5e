#!/usr/bin/env bash
# The one script behind the README's commands and CI: installs what is missing, builds with
# MinGW-w64, prepares a project-local Wine prefix and a virtual display, and then either runs
# every test (ctest under Wine) or the demo. It stops only what it started.
#
#   tools/testbed.sh test        build, build again with clang (warnings as errors), run all tests
#   tools/testbed.sh demo        build, start the prompt and walk it through a realistic sequence
#   tools/testbed.sh build       build only
#   tools/testbed.sh release     build, then the release folder build/release (cmake --install)
#   tools/testbed.sh screenshots build, then picture the prompt in every language it carries
#   tools/testbed.sh shell CMD…  run CMD with the prepared Wine environment (for developers)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MODE="${1:-test}"
shift || true
BUILD_DIR="${VANTREL_BUILD_DIR:-$ROOT/build}"
DEPS_DIR="${VANTREL_DEPS_DIR:-$ROOT/.deps}"
export WINEPREFIX="$BUILD_DIR/wineprefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;wtsapi32=n,b"
export WINEARCH=win64

log() { printf '[testbed] %s\n' "$*" >&2; }

# ---------------------------------------------------------------- packages
PACKAGES=(cmake make g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 xvfb xauth xz-utils imagemagick
          googletest dpkg-dev x11-utils xdotool clang lld)
# The prompt's languages under Wine: the Unix locales that give a process its UI language, and the
# fonts that draw their scripts (Wine takes the system's fonts through fontconfig; see link_fonts):
# DejaVu Sans has Latin, Greek, Cyrillic, Arabic and Hebrew, Noto Sans CJK the Chinese, Japanese and
# Korean texts, Lohit Devanagari the Hindi ones.
PACKAGES+=(locales-all fonts-dejavu-core fonts-noto-cjk fonts-lohit-deva)

install_missing() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if ((${#missing[@]})); then
        log "installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
}

# The LZMA SDK as Debian ships it in the source package 7zip (never committed here).
fetch_lzma_sdk() {
    if [[ -n "${VANTREL_LZMA_SDK_DIR:-}" && -f "$VANTREL_LZMA_SDK_DIR/C/LzmaEnc.c" ]]; then return; fi
    local found
    found="$(ls -d "$DEPS_DIR"/7zip-*/ 2>/dev/null | head -n1 || true)"
    if [[ -z "$found" || ! -f "$found/C/LzmaEnc.c" ]]; then
        mkdir -p "$DEPS_DIR"
        if ! apt-get source --print-uris 7zip >/dev/null 2>&1 || \
           ! apt-get source --print-uris 7zip 2>/dev/null | grep -q "\.dsc"; then
            add_deb_src
        fi
        log "fetching the LZMA SDK (apt-get source 7zip)"
        (cd "$DEPS_DIR" && apt-get source -qq 7zip >/dev/null 2>&1) || { log "apt-get source 7zip failed"; exit 1; }
        found="$(ls -d "$DEPS_DIR"/7zip-*/ | head -n1)"
    fi
    export VANTREL_LZMA_SDK_DIR="${found%/}"
}

# A deb-src entry derived from the machine's own Debian sources.
add_deb_src() {
    local target=/etc/apt/sources.list.d/vantrel-deb-src.sources
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$target"
    elif [[ -f /etc/apt/sources.list ]]; then
        grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > /etc/apt/sources.list.d/vantrel-deb-src.list
    fi
    apt-get update -qq
}

# ---------------------------------------------------------------- build
build() {
    fetch_lzma_sdk
    # The host's release build of the support tool, when there is one, is checked with the
    # shipped programs.
    local host_tool=()
    [[ -x "$BUILD_DIR-host-release/vantrel-logs/vantrel-logs" ]] &&
        host_tool=(-DVANTREL_HOST_LOGS_TOOL="$BUILD_DIR-host-release/vantrel-logs/vantrel-logs")
    cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
          -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_LZMA_SDK_DIR="$VANTREL_LZMA_SDK_DIR" "${host_tool[@]}" >/dev/null
    cmake --build "$BUILD_DIR" -j"$(nproc)"
}

# ---------------------------------------------------------------- host build of the support tool
# vantrel-logs also runs natively on the host. Its tests and fuzz targets are built by the host's
# clang with AddressSanitizer, UBSan and libFuzzer, and run through ctest like the Wine tests;
# LLDB and python3 are the independent readers of the Wine tests' minidumps and of JSON output;
# sqlite3 loads summary's JSON rows as a fleet's engine would, with its JSON functions.
PACKAGES+=(clang libclang-rt-14-dev lldb-14 python3 binutils sqlite3)
HOST_BUILD_DIR="${VANTREL_HOST_BUILD_DIR:-$BUILD_DIR-host}"

host_build() {
    local dir="$1" tests="$2"
    CC=clang CXX=clang++ cmake -S "$ROOT/host" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DVANTREL_LZMA_SDK_DIR="$VANTREL_LZMA_SDK_DIR" -DVANTREL_HOST_TESTS="$tests" >/dev/null
    cmake --build "$dir" -j"$(nproc)"
}

# Host tests first: they take a minute, the fuzz targets a bounded few seconds each.
host_test() {
    host_build "$HOST_BUILD_DIR" ON
    (cd "$HOST_BUILD_DIR" && ctest --output-on-failure -j"${VANTREL_CTEST_JOBS:-$(nproc)}" "$@")
}

# The release folder: the Windows programs and a plain (uninstrumented) host vantrel-logs,
# stripped, each with its NAME.debug beside it.
release() {
    host_build "$BUILD_DIR-host-release" OFF
    cmake -S "$ROOT" -B "$BUILD_DIR" -DVANTREL_HOST_LOGS_TOOL="$BUILD_DIR-host-release/vantrel-logs/vantrel-logs" >/dev/null
    cmake --build "$BUILD_DIR" -j"$(nproc)"
    rm -rf "$BUILD_DIR/release"
    cmake --install "$BUILD_DIR" --prefix "$BUILD_DIR/release"
    log "release folder: $BUILD_DIR/release"
}

# The same sources through clang and lld (the "clang" preset), warnings as errors for our own code:
# it catches code that only GCC accepts. Built only; the tests run on the MinGW build.
build_clang() {
    cmake -S "$ROOT" --preset clang -B "$BUILD_DIR-clang" -DVANTREL_LZMA_SDK_DIR="$VANTREL_LZMA_SDK_DIR" >/dev/null
    cmake --build "$BUILD_DIR-clang" -j"$(nproc)"
}

# ---------------------------------------------------------------- display and Wine
STARTED_XVFB=""
STARTED_WINESERVER=""
STARTED_DESKTOP_HOLDER=""

start_display() {
    if [[ -n "${DISPLAY:-}" && "${VANTREL_FORCE_XVFB:-}" != 1 ]] && xdpyinfo >/dev/null 2>&1; then
        log "using display $DISPLAY"
        return
    fi
    local n=99
    while [[ -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp </dev/null >"$BUILD_DIR/xvfb.log" 2>&1 &
    STARTED_XVFB=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    log "started Xvfb on $DISPLAY"
}

wine_reg() { wine reg "$@" </dev/null >>"$BUILD_DIR/wine.log" 2>&1; }

start_wine() {
    mkdir -p "$WINEPREFIX"
    if [[ ! -f "$WINEPREFIX/.vantrel-ready" ]]; then
        log "preparing the Wine prefix $WINEPREFIX"
        wineboot -i </dev/null >>"$BUILD_DIR/wine.log" 2>&1
        # Without a window manager Wine must draw the frames itself, or no caption is drawn.
        wine_reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f
        # Unmanaged windows: with no window manager to answer, Wine waits 2 s on every hide of a
        # managed window before giving up, so each hidden prompt would be handled 2 s late.
        wine_reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f
        wine_reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f
        wineserver -w
        touch "$WINEPREFIX/.vantrel-ready"
    fi
    # A persistent wineserver, and Wine's services started now with their output in a file:
    # started later by a test they would inherit ctest's pipes, and ctest would hang.
    # If a server already runs for this prefix (another command of ours uses it), it is left alone.
    if wineserver -p </dev/null >>"$BUILD_DIR/wine.log" 2>&1; then STARTED_WINESERVER=1; fi
    wineboot </dev/null >>"$BUILD_DIR/wine.log" 2>&1
    link_fonts
    install_session_standin
}

# Wine draws the dialog font (Tahoma, which Debian's Wine lacks) with fontconfig's sans font, DejaVu
# Sans, and takes a character that font lacks from the fonts linked to it, as Windows does with its
# own fonts. The links name the files the packages above install; set once per prefix and whenever
# they change. The default font stays DejaVu Sans: the English prompt is drawn the same as without.
FONT_LINKS=('DejaVu Sans' 'NotoSansCJK-Regular.ttc,Noto Sans CJK JP\0Lohit-Devanagari.ttf,Lohit Devanagari'
            'DejaVu Sans Bold' 'NotoSansCJK-Bold.ttc,Noto Sans CJK JP\0Lohit-Devanagari.ttf,Lohit Devanagari')
link_fonts() {
    local marker="$WINEPREFIX/.vantrel-font-links"
    [[ "$(cat "$marker" 2>/dev/null)" == "${FONT_LINKS[*]}" ]] && return
    local i
    for ((i = 0; i < ${#FONT_LINKS[@]}; i += 2)); do
        wine_reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
            /v "${FONT_LINKS[i]}" /t REG_MULTI_SZ /d "${FONT_LINKS[i + 1]}" /f
    done
    printf '%s' "${FONT_LINKS[*]}" >"$marker"
}

# The program loads wtsapi32.dll from the system folder only: the test stand-in of Terminal
# Services (tests/support) goes there, and WINEDLLOVERRIDES wtsapi32=n,b makes Wine take it
# instead of its own. No Wine program imports wtsapi32.dll.
install_session_standin() {
    local standin="$BUILD_DIR/tests/support/wtsapi32.dll"
    [[ -f "$standin" ]] || return 0
    cp -f "$standin" "$WINEPREFIX/drive_c/windows/system32/wtsapi32.dll"
}

# Keeps Wine's desktop process up between test programs (tests/support/HoldDesktop.cpp).
hold_desktop() {
    wine "$BUILD_DIR/tests/support/vantrel_hold_desktop.exe" </dev/null >>"$BUILD_DIR/wine.log" 2>&1 &
    STARTED_DESKTOP_HOLDER=$!
}

cleanup() {
    if [[ -n "$STARTED_DESKTOP_HOLDER" ]]; then kill "$STARTED_DESKTOP_HOLDER" 2>/dev/null || true; fi
    if [[ -n "$STARTED_WINESERVER" ]]; then wineserver -k >/dev/null 2>&1 || true; fi
    if [[ -n "$STARTED_XVFB" ]]; then kill "$STARTED_XVFB" 2>/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------- modes
case "$MODE" in
    build)
        install_missing
        build
        ;;
    test)
        install_missing
        fetch_lzma_sdk
        host_build "$BUILD_DIR-host-release" OFF
        build
        build_clang
        host_status=0
        host_test "$@" || host_status=$?
        start_display
        start_wine
        hold_desktop
        export VANTREL_BUILD_DIR="$BUILD_DIR"
        # Tests that share state of the prefix hold a lock on it (tests/CMakeLists.txt), so the
        # rest run side by side: one job per core unless VANTREL_CTEST_JOBS says otherwise.
        (cd "$BUILD_DIR" && ctest --output-on-failure -j"${VANTREL_CTEST_JOBS:-$(nproc)}" "$@")
        exit "$host_status"
        ;;
    demo)
        install_missing
        build
        start_display
        start_wine
        export VANTREL_BUILD_DIR="$BUILD_DIR"
        "$ROOT/tools/demo.sh" "$@"
        ;;
    release)
        install_missing
        build
        release
        ;;
    screenshots)
        # Every state in every language, one program at a time on the screen's corner:
        # build/tests/prompt/screenshots/<language>/prompt-<request>-<dpi>.png
        install_missing
        build
        start_display
        start_wine
        shots="$BUILD_DIR/tests/prompt"
        rm -rf "$shots/screenshots"
        (cd "$shots" && VANTREL_SCREENSHOTS=all bash "$ROOT/tests/support/run-under-wine.sh" wine \
            ./prompt_screenshots.exe "$@")
        log "pictures: $(find "$shots/screenshots" -name '*.png' | wc -l) in $shots/screenshots"
        ;;
    shell)
        start_display
        start_wine
        "$@"
        ;;
    *)
        echo "usage: tools/testbed.sh test|demo|build|release|screenshots|shell CMD..." >&2
        exit 2
        ;;
esac
