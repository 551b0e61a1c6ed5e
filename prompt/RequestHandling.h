// Reading the agent's request and showing what belongs to it.
#pragma once

#include <windows.h>

void GetAgentRequestAndDisplayDialog();
DWORD QueryActiveConsoleSession(bool* active);
