// Test-bed step run before the prompt's window tests: the programs named on the command line get
// unmanaged windows in the Wine prefix (see WineDisplay.h).
#include <windows.h>

#include "WineDisplay.h"

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) WineDisplay::UnmanagedWindows(argv[i]);
    return 0;
}
