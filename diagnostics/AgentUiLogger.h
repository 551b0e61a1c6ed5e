// The logging interface of the prompt process and its one implementation.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>

#include "DiagnosticsSystem.h"
#include "LogStatements.h"

class IUILogger {
public:
    virtual ~IUILogger() = default;
    virtual uint32_t Initialize() = 0;
    virtual void Shutdown() = 0;
    virtual int32_t Trace(const wchar_t* token, int32_t level, const wchar_t* format, ...) = 0;
    // A statement of the catalogue (LogStatements.h), with the arguments of its text.
    template <typename... Args>
    int32_t Trace(const vantrel::LogStatement& statement, Args... args) {
        return Trace(statement.token, statement.level, statement.text, args...);
    }
};

class CAgentUiLogger final : public IUILogger {
public:
    uint32_t Initialize() override;
    void Shutdown() override;
    using IUILogger::Trace;
    int32_t Trace(const wchar_t* token, int32_t level, const wchar_t* format, ...) override;
    int32_t TraceInternal(const wchar_t* token, int32_t level, const wchar_t* format, va_list args);

    bool Initialized = false;
};

constexpr int32_t kTraceNotInitialized = 1013;

// The process-wide logger: set at start-up before any other thread exists, cleared at teardown
// after every other thread that traces has been stopped.
extern IUILogger* g_logger;
