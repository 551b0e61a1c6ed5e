// Loads each DLL named on its command line with a plain LoadLibraryW, the way a careless caller
// would. The DLL planting test uses it to show that a planted DLL is found where it lies.
#include <windows.h>
#include <shellapi.h>

int main() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return -1;
    int loaded = 0;
    for (int i = 1; i < count; ++i) {
        if (LoadLibraryW(argv[i]) != nullptr) ++loaded;
    }
    LocalFree(argv);
    return loaded;
}
