#include <windows.h>
// PLACEHOLDER: process entry (foundation issue).
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
