#include "CrashHandler.h"

// Placeholder until crash handling lands.
void InstallCrashHandlers() {}
