// Test-bed helper: keeps the Wine prefix's desktop in use while the tests run. Wine ends the
// desktop's process (explorer.exe /desktop) soon after the last program that used the desktop has
// ended, and the next program that makes a window waits until it has been started again: with
// one test program at a time that is about a second on every window test. This program only
// holds the desktop; it has no window and runs until the test bed ends it.
#include <windows.h>

int main() {
    GetDesktopWindow();
    Sleep(INFINITE);
    return 0;
}
