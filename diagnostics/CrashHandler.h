// Last line of defence: describe the crash in the log, write a minidump, end with the code.
#pragma once

#include <windows.h>

#include <dbghelp.h>

LONG WINAPI VantrelCatchUnhandledExceptionFilter(EXCEPTION_POINTERS* exceptionPointers);
void VantrelCatchInvalidParameter(const wchar_t* expression, const wchar_t* function,
                                  const wchar_t* file, unsigned int line, uintptr_t reserved);
void BreakIntoDebugger();
DWORD VantrelDumpExceptionRecord(EXCEPTION_POINTERS* exceptionPointers);
DWORD VantrelDumpGenericException(const wchar_t* reason, DWORD code, void* address);

// Installs the four handlers in their fixed order (called by the logger's initialisation), and
// reserves stack for the handler on the calling thread.
void InstallCrashHandlers();
// Keeps stack for the crash handler on the calling thread, should that thread's stack overflow.
// Every thread of ours calls it first thing.
void ReserveStackForCrashHandling();

// The calling thread's stack is kept out of every dump from now on (`keep` true), or again put
// in (`keep` false). The thread that receives the keyboard hook's calls marks itself: its stack
// holds the last keys pressed anywhere in the session, which no dump may carry.
void KeepThreadStackOutOfDumps(bool keep);

// The dump writer's callback (MINIDUMP_CALLBACK_ROUTINE), exposed for tests of the memory it
// takes out, which Wine's writer never asks about.
BOOL CALLBACK DumpCallback(PVOID parameter, const PMINIDUMP_CALLBACK_INPUT input, PMINIDUMP_CALLBACK_OUTPUT output);

// Test seams, assigned only by test programs; nothing outside the process reaches them.
namespace CrashHandlerSeam {
// When set, writes the dump instead of dbghelp's MiniDumpWriteDump (to make a dump attempt fail).
extern BOOL (*WriteDump)(HANDLE file, DWORD dumpType, EXCEPTION_POINTERS* exceptionPointers);
// How long the faulting thread waits for the helper that handles the crash (a minute). A test
// whose helper can never finish shortens it: any bound shows that the process still ends.
extern DWORD HelperWaitMs;
// How long the crash's statements wait for the writer's lock before they are given up (5 s). A
// test of a lock that is never given back shortens it, as above.
extern DWORD StatementLockWaitMs;
}  // namespace CrashHandlerSeam
