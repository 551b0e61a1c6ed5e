#include "PromptHandlers.h"
// PLACEHOLDER: request handling is being written (end-to-end issue).
void GetAgentRequestAndDisplayDialog() {}
DWORD QueryActiveConsoleSession(bool* active) { *active = false; return 0; }
