#!/usr/bin/env bash
# Checks that a shipped program imports at load time only DLLs that Windows never looks for in the
# program's folder: the known DLLs (mapped from the system's own section, HKLM\SYSTEM\
# CurrentControlSet\Control\Session Manager\KnownDLLs of Windows 10 and 11, and ntdll, which
# every process has) and the common controls, which the manifest takes side by side from WinSxS.
# Any other DLL imported at load time would be searched for beside the program first, before the
# program can restrict the search; such DLLs are loaded at run time from the system folder.
#
#   check_imports.sh OBJDUMP PROGRAM.exe...
set -euo pipefail

objdump="${1:?usage: check_imports.sh OBJDUMP PROGRAM.exe...}"
shift
(($#)) || { echo "no program to check"; exit 1; }

allowed=" advapi32.dll clbcatq.dll combase.dll comdlg32.dll coml2.dll difxapi.dll gdi32.dll gdiplus.dll
  imagehlp.dll imm32.dll kernel32.dll msctf.dll msvcrt.dll normaliz.dll nsi.dll ole32.dll oleaut32.dll psapi.dll
  rpcrt4.dll sechost.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll wldap32.dll ws2_32.dll
  ntdll.dll comctl32.dll"
allowed=" $(tr -s ' \n' '  ' <<<"$allowed") "

failures=0
for program in "$@"; do
    name="$(basename "$program")"
    [[ -f "$program" ]] || { echo "FAIL: $name: no such file $program"; failures=$((failures + 1)); continue; }
    imports="$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z' | tr -d '\r')"
    [[ -n "$imports" ]] || { echo "FAIL: $name: no import table read"; failures=$((failures + 1)); continue; }
    while read -r dll; do
        if [[ "$allowed" == *" $dll "* ]]; then
            echo "ok   $name imports $dll"
        else
            echo "FAIL: $name imports $dll at load time: not a known DLL, so it is looked for beside the program first"
            failures=$((failures + 1))
        fi
    done <<<"$imports"
done
exit $((failures > 0))
