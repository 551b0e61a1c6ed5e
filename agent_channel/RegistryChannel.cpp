#include "RegistryChannel.h"
// PLACEHOLDER: registry channel (agent channel issue).
DWORD ReadAgentRequest(PatchRequest*) { return ERROR_FILE_NOT_FOUND; }
DWORD WriteUiResponse(const wchar_t*, uint32_t) { return ERROR_FILE_NOT_FOUND; }
DWORD ReadJobTotalDeferments(uint32_t*) { return ERROR_FILE_NOT_FOUND; }
DWORD ReadUsedDeferments(uint32_t*) { return ERROR_FILE_NOT_FOUND; }
