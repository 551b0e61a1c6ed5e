// From the agent's write of "Code" to the prompt visible with the request's texts, minus the
// 500 ms the waiter waits by design before it passes a change on; beside it, the same road
// without the prompt (a bare watch of the flag key that wakes and sleeps the same half second).
#pragma once

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "AgentSide.h"
#include "PromptProcess.h"
#include "ScopedHandles.h"

namespace RequestLatency {

constexpr double kDesignedDelayMs = 500.0;
constexpr int kMessageControl = 1002;

inline double Milliseconds(LONGLONG ticks) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return ticks * 1000.0 / frequency.QuadPart;
}

inline LONGLONG Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

// The watch without the prompt, armed before each write.
class ReferenceWatch {
public:
    ReferenceWatch() { RegOpenKeyExW(HKEY_LOCAL_MACHINE, AgentSide::kAgentFlagKey, 0, KEY_NOTIFY, key_.receive()); }
    ~ReferenceWatch() {
        if (thread_.joinable()) thread_.join();
    }
    ReferenceWatch(const ReferenceWatch&) = delete;
    ReferenceWatch& operator=(const ReferenceWatch&) = delete;
    void Arm() {
        if (thread_.joinable()) thread_.join();
        ResetEvent(event_.get());
        woke_ = 0;
        RegNotifyChangeKeyValue(key_.get(), TRUE, REG_NOTIFY_CHANGE_LAST_SET, event_.get(), TRUE);
        thread_ = std::thread([this] {
            if (WaitForSingleObject(event_.get(), 10000) != WAIT_OBJECT_0) return;
            Sleep(static_cast<DWORD>(kDesignedDelayMs));
            woke_ = Now();
        });
    }
    LONGLONG Woke() {
        if (thread_.joinable()) thread_.join();
        return woke_;
    }

private:
    UniqueHandle event_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ScopedRegistryKey key_;
    std::thread thread_;
    std::atomic<LONGLONG> woke_{0};
};

struct Figures {
    double median, p95, min, max;
};

inline Figures Summarize(std::vector<double> values) {
    if (values.empty()) return {0, 0, 0, 0};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values[(n * 95 + 99) / 100 - 1], values.front(), values.back()};
}

struct Result {
    Figures shown;   // write to visible, minus the designed delay
    Figures bare;    // the bare watch, minus the same delay
    Figures beyond;  // the prompt after the bare watch woke
    Figures floor;   // the floor program alongside (when one was given), minus the same delay
    size_t pairs = 0;
};

// Another program that shows the same requests in a window of its own, the message in a control
// of the same id: measured on the same writes as the prompt.
struct Alongside {
    HWND window = nullptr;
    bool Visible() const { return IsWindowVisible(window) != FALSE; }
    std::wstring Text(int id) const {
        wchar_t text[2048] = {};
        DWORD_PTR length = 0;
        SendMessageTimeoutW(GetDlgItem(window, id), WM_GETTEXT, ARRAYSIZE(text), reinterpret_cast<LPARAM>(text),
                            SMTO_NORMAL, PromptProcess::kSendTimeoutMs, &length);
        return text;
    }
};

// Brings a running prompt up `requests` times, each from hidden, and the program alongside with
// it when one is given. False when one was not shown.
inline bool Measure(const PromptProcess::Prompt& prompt, int requests, Result* result,
                    const Alongside* alongside = nullptr) {
    std::vector<double> latencies;
    std::vector<double> floorLatencies;
    std::vector<double> references;
    std::vector<double> own;
    ReferenceWatch reference;
    for (int i = 0; i < requests; ++i) {
        // Hidden first, so that each measured request brings the prompt up anew.
        AgentSide::Request hide;
        hide.code = 5;
        AgentSide::WriteRequest(hide);
        if (!PromptProcess::WaitFor([&] { return !prompt.Visible() && (alongside == nullptr || !alongside->Visible()); })) {
            return false;
        }
        Sleep(700);  // past the waiter's half second, so the next write is a change of its own

        AgentSide::Request request;
        request.code = (i % 2 == 0) ? 0 : 1;
        request.message = L"Request " + std::to_wstring(i) + L": patches are ready to install.";
        AgentSide::WriteParameters(request);
        reference.Arm();
        const LONGLONG written = Now();
        AgentSide::SetDword(AgentSide::kAgentFlagKey, L"Code", request.code);
        // Polled closely: a coarse poll would add its own period to every figure.
        LONGLONG seen = 0;
        LONGLONG floorSeen = alongside == nullptr ? -1 : 0;
        const ULONGLONG giveUp = GetTickCount64() + 10000;
        while (GetTickCount64() < giveUp && (seen == 0 || floorSeen == 0)) {
            if (seen == 0 && prompt.Visible() && prompt.Text(kMessageControl) == request.message) seen = Now();
            if (floorSeen == 0 && alongside->Visible() && alongside->Text(kMessageControl) == request.message) {
                floorSeen = Now();
            }
            Sleep(1);
        }
        if (seen == 0 || floorSeen == 0) {
            std::printf("request %d was not shown\n", i);
            return false;
        }
        latencies.push_back(Milliseconds(seen - written) - kDesignedDelayMs);
        if (alongside != nullptr) floorLatencies.push_back(Milliseconds(floorSeen - written) - kDesignedDelayMs);
        const LONGLONG woke = reference.Woke();
        if (woke != 0) {
            references.push_back(Milliseconds(woke - written) - kDesignedDelayMs);
            own.push_back(Milliseconds(seen - woke));
        }
    }
    result->shown = Summarize(latencies);
    result->floor = Summarize(floorLatencies);
    result->bare = Summarize(references);
    result->beyond = Summarize(own);
    result->pairs = own.size();
    return references.size() >= 2;
}

}  // namespace RequestLatency
