// vantrel-logs.exe in its own process, as support runs it: arguments in, UTF-8 out.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PromptProcess.h"
#include "StartedProcess.h"

namespace toolprocess {

// Starts the tool as a child process and hands its exit code and output back to a test. RunTool is
// for commands that end by themselves: it waits for the exit and only then reads both temporary
// files into a ToolRun. RunningTool is for a command that goes on: it lets the test look at the
// output again and again and stops the child in its destructor. Both split text through OutLines,
// which returns only lines that already have their newline, so a line still being written is left
// out.
struct ToolRun {
    DWORD exitCode = 0;
    std::string out, err;
    std::vector<std::string> OutLines() const {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(out.substr(start, end - start));
        return lines;
    }
};

inline std::string ReadAll(HANDLE file) {
    std::string text;
    // The child wrote through an inherited copy of this handle, which shares one file position
    // with it. Without the rewind the read would start at the end of the output.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

// Output goes to files (deleted on close), not pipes: a large output never blocks the child.
inline HANDLE TempOutput() {
    wchar_t folder[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, L"vlo", 0, path);
    // The handle must be inheritable, or the child could not use it as its standard output.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

inline ToolRun RunTool(const std::wstring& arguments) {
    ToolRun run;
    std::wstring command = L"\"" + PromptProcess::ProgramPath(VANTREL_LOGS_EXE) + L"\" " + arguments;
    HANDLE out = TempOutput(), err = TempOutput();
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
    startup.hStdInput = nullptr;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    } else {
        // The files are read only after the child has ended, when its output is complete.
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &run.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    CloseHandle(out);
    CloseHandle(err);
    return run;
}

inline std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// A tool that keeps running (show --follow): its output goes to a file that the test reads by
// name, with a handle of its own, so the child's write position is never moved.
class RunningTool {
public:
    explicit RunningTool(const std::wstring& arguments) {
        wchar_t folder[MAX_PATH], path[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        GetTempFileNameW(folder, L"vlf", 0, path);
        outputPath_ = path;
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE out = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        std::wstring command = L"\"" + PromptProcess::ProgramPath(VANTREL_LOGS_EXE) + L"\" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out;
        startup.hStdError = out;
        PROCESS_INFORMATION info = {};
        if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                            &info))
            ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        // After a failed start info is still all zero; the destructor therefore asks whether there
        // is a process before it ends one.
        process_.Take(info);
        // The child holds its own inherited copy, so the test's copy is not needed any longer.
        CloseHandle(out);
    }
    ~RunningTool() {
        if (process_.process.valid()) {
            TerminateProcess(process_.process.get(), 0);
            // TerminateProcess only begins the end of the process. The wait lets the child's
            // handle on the output file close before the file is deleted.
            WaitForSingleObject(process_.process.get(), INFINITE);
        }
        DeleteFileW(outputPath_.c_str());
    }
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    std::string Output() const {
        // Sharing for writing is required here, because the child still has the file open for
        // writing.
        HANDLE file = CreateFileW(outputPath_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return "";
        std::string text = ReadAll(file);
        CloseHandle(file);
        return text;
    }
    std::vector<std::string> OutputLines() const {
        // A ToolRun is borrowed for its line splitting; its exit code means nothing here.
        ToolRun run;
        run.out = Output();
        return run.OutLines();
    }

private:
    std::wstring outputPath_;
    StartedProcess process_;
};

}  // namespace toolprocess
