// The reason text of each exception code, as the crash handler logs it and as the support tool
// prints it for a minidump. Plain data: no Windows header, so the tool's portable core can use it.
#pragma once

#include <cstdint>

namespace vantrel {

struct ExceptionNameEntry {
    uint32_t code;
    const wchar_t* name;
};

// The code that a throw raises when no handler takes the object: MSVC's runtime raises
// 0xE06D7363, the GCC runtime (SEH unwinder of MinGW-w64) 0x20474343 ("GCC" + 0x20).
constexpr uint32_t kMsvcThrowCode = 0xE06D7363;
constexpr uint32_t kGccThrowCode = 0x20474343;

constexpr ExceptionNameEntry kExceptionNames[] = {
    {0x80000001, L"Guard Page Violation"},
    {0x80000002, L"Data Type Misalignment"},
    {0x80000003, L"Breakpoint Encountered"},
    {0x80000004, L"Single Instruction Executed"},
    {0xC0000005, L"Access Violation"},
    {0xC0000006, L"In Page Error"},
    {0xC0000008, L"Invalid Handle"},
    {0xC000001D, L"Illegal Instruction"},
    {0xC0000025, L"Noncontinuable Exception"},
    {0xC0000026, L"Invalid Disposition"},
    {0xC000008C, L"Array Bounds Exceeded"},
    {0xC000008D, L"Float Denormal Operand"},
    {0xC000008E, L"Divide by Zero"},
    {0xC000008F, L"Float Inexact Result"},
    {0xC0000090, L"Float Invalid Operation"},
    {0xC0000091, L"Float Overflow"},
    {0xC0000092, L"Float Stack Check"},
    {0xC0000093, L"Float Underflow"},
    {0xC0000094, L"Integer Divide by Zero"},
    {0xC0000095, L"Integer Overflow"},
    {0xC0000096, L"Privileged Instruction"},
    {0xC00000FD, L"Stack Overflow"},
    {0xC000013A, L"Ctrl+C Exit"},
    {kMsvcThrowCode, L"Out Of Memory (C++ Exception)"},
    {kGccThrowCode, L"Out Of Memory (C++ Exception)"},
};

inline const wchar_t* ExceptionNameOf(uint32_t code) {
    for (const ExceptionNameEntry& entry : kExceptionNames)
        if (entry.code == code) return entry.name;
    return L"Unknown exception";
}

}  // namespace vantrel
