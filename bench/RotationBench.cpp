// Figures of the log rotation: the archive writer on a realistic 10 MiB log (time, size, peak
// memory), the match finder on one thread against two, and how long another thread's statement
// waits while a rotation runs, in this process and in a second one that writes to the same log
// (the same user in two sessions). bench/rotation_bench.sh runs this under Wine and the host's
// xz on the same log, and prints both side by side.
//   rotation_bench.exe WORK_FOLDER [RUNS]
//   rotation_bench.exe --writer LOG_FOLDER RESULT_FILE READY_EVENT STOP_EVENT   (the second process)
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AgentUiLogger.h"
#include "Alloc.h"
#include "LogConfig.h"
#include "LogRotation.h"
#include "LzmaEnc.h"

#include <strsafe.h>

namespace {

// Measures in stages that build on each other and prints each figure as a name and a value. wmain
// generates a log of kLogSize bytes, compresses it with the archive writer, then encodes the same
// file with one and with two threads. After that it points a real logger at a folder, fills the
// log so that the next statement rotates it, and times a second thread meanwhile. Last it starts
// this same program as a second writer on a shared log; the two meet through named events and a
// small result file. The logger, g_compressing and the LogRotationSeam::WriteArchive hook are
// shared state, so the stages cannot be reordered freely.
constexpr uint64_t kLogSize = 10485760;

double Seconds() {
    // The frequency is fixed while the system runs, so it is read once. The result counts from an
    // arbitrary start; only the difference of two calls means anything.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// User and kernel time of this process, all threads; less disturbed by other load than the clock.
double CpuSeconds() {
    FILETIME creation, exit, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return 0;
    const auto value = [](const FILETIME& t) {
        // FILETIME counts units of 100 ns in two 32-bit halves; the high half is widened before
        // the shift, or its bits would be lost. 10,000,000 units give 1.0 second. With several
        // busy threads the sum can exceed the elapsed time.
        return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) * 1e-7;
    };
    return value(kernel) + value(user);
}

// A small deterministic generator, so every run compresses the same log.
struct Random {
    // Must never be zero: shifts and XORs of zero stay zero, and each draw would then be 0.
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    }
    // Gives 0 to n - 1; n must not be 0, since it is the divisor.
    uint32_t Below(uint32_t n) { return Next() % n; }
};

// Lines as the prompt writes them: advancing time, a few threads, many tokens, and messages
// from the prompt's own kinds of statement with varying values.
std::vector<uint8_t> RealisticLog(uint64_t size) {
    // Repeated entries are weights: Verbose fills three of the six places, so about half the lines
    // carry it. The thread list below does the same with 0x1A2C.
    static const wchar_t* const kLevels[] = {L"Information", L"Verbose", L"Verbose", L"Verbose", L"Warning", L"Error"};
    static const wchar_t* const kStates[] = {L"hide", L"ReadyStartPatching", L"PatchingInProgress", L"RebootRequired",
                                             L"PatchingCompleted"};
    static const wchar_t* const kEvents[] = {L"ReceivedNotificationFromAgent", L"UserRespondedOkOnUserDialogResponse",
                                             L"UserRespondedDeferOnUserDialogResponse", L"UserResponseTimeout"};
    Random random;
    // The byte order mark of UTF-16 little endian; the loop at the end of each round stores the
    // low byte first to match.
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    // The last line may run past size before the final cut. A line holds at most 699 characters,
    // 1398 bytes, so the spare 4096 avoids a reallocation.
    bytes.reserve(static_cast<size_t>(size) + 4096);
    uint64_t milliseconds = (9ULL * 3600 + 5 * 60) * 1000;
    unsigned day = 7;
    wchar_t text[512];
    wchar_t line[700];
    const DWORD threads[] = {0x1A2C, 0x1A2C, 0x1A2C, 0x2F08, 0x0B44, 0x3310};
    while (bytes.size() < size) {
        // About one line in eight may follow a pause of up to a minute, the others come within 900
        // ms. A step is always shorter than a day, so subtracting one day below is enough.
        milliseconds += random.Below(random.Below(8) == 0 ? 60000 : 900);
        if (milliseconds >= 24ULL * 3600 * 1000) {
            milliseconds -= 24ULL * 3600 * 1000;
            // Runs from 1 to 28 and wraps: 7 becomes 8, and 28 becomes 1. The month in the line
            // stays fixed, so the date is valid in any month.
            day = day % 28 + 1;
        }
        const uint32_t kind = random.Below(12);
        // One draw feeds all the values of a message; the cases shift it by different amounts so
        // that the fields do not move in step. Adding or removing a draw anywhere in the loop
        // changes all later lines, and figures from before and after no longer compare.
        const uint32_t a = random.Next();
        switch (kind) {
            case 0:
                StringCchPrintfW(text, 512, L"Control event: %s;  Application state: %s", kEvents[a % 4],
                                 kStates[(a >> 4) % 5]);
                break;
            case 1:
                StringCchPrintfW(text, 512, L"Patch: Agent flag changed, code %u, deferments allowed %u, minutes %u.",
                                 a % 9, (a >> 8) % 4, 30 + (a >> 12) % 240);
                break;
            case 2:
                StringCchPrintfW(text, 512, L"Registry value \"%s\" read from %s: %u",
                                 (a & 1) ? L"ActiveUserApproveOrDefer" : L"Code",
                                 (a & 2) ? L"Patch\\UI\\Parameters" : L"Patch\\Agent\\Flag", (a >> 3) % 7);
                break;
            case 3:
                StringCchPrintfW(text, 512, L"Next deferral in %u minutes %u seconds, %u deferments remaining.",
                                 (a >> 3) % 240, (a >> 11) % 60, (a >> 17) % 4);
                break;
            case 4:
                StringCchPrintfW(text, 512, L"Window placed at x=%u y=%u cx=%u cy=%u, dpi %u.", 900 + a % 700,
                                 500 + (a >> 10) % 400, 420 + (a >> 3) % 90, 280 + (a >> 7) % 60,
                                 (a & 1) ? 96 : 144);
                break;
            case 5:
                StringCchPrintfW(text, 512, L"Patch: Installing KB%07u (%u of %u), state %s.", 5000000 + a % 100000,
                                 1 + (a >> 20) % 12, 12, kStates[(a >> 5) % 5]);
                break;
            case 6:
                StringCchPrintfW(text, 512, L"Timer %u started, interval %u ms.", 1 + a % 5, 1000 * (1 + (a >> 4) % 60));
                break;
            case 7:
                StringCchPrintfW(text, 512, L"Session change %u for session %u, console session %u.", 1 + a % 9,
                                 1 + (a >> 6) % 3, 1 + (a >> 9) % 2);
                break;
            case 8:
                StringCchPrintfW(text, 512,
                                 L"Failed to read value \"%s\" (error %u); keeping the previous request.",
                                 (a & 1) ? L"RebootCountdownMinutes" : L"DeploymentFlags", (a >> 1) % 2 ? 2 : 5);
                break;
            case 9:
                StringCchPrintfW(text, 512, L"Reboot countdown: %02u:%02u remaining.", (a >> 3) % 60, (a >> 9) % 60);
                break;
            case 10:
                StringCchPrintfW(text, 512, L"Message text: \"Your administrator has scheduled updates %08X.\"", a);
                break;
            default:
                StringCchPrintfW(text, 512, L"Notification %u posted to window %08X.", a % 100000, 0x00010000 | (a >> 16));
                break;
        }
        const uint64_t seconds = milliseconds / 1000;
        static const wchar_t kTokenChars[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
        // One number below 5184 is split into three characters, the first from 0 to 3. For t =
        // 1000 the indexes are 1000 % 4 = 0, 250 % 36 = 34 and 6 % 36 = 6, which gives the token
        // "0y6".
        const uint32_t t = random.Below(36 * 36 * 4);
        const wchar_t token[4] = {kTokenChars[t % 4], kTokenChars[(t / 4) % 36], kTokenChars[(t / 144) % 36], 0};
        StringCchPrintfW(line, 700, L"%02u/%02u/%04u %u:%02u:%02u.%04u [%lX]\"%s\": %s: %s\r\n", 3u, day, 2024u,
                         static_cast<unsigned>(seconds / 3600), static_cast<unsigned>((seconds / 60) % 60),
                         static_cast<unsigned>(seconds % 60), static_cast<unsigned>(milliseconds % 1000),
                         static_cast<unsigned long>(threads[random.Below(6)]), token, kLevels[random.Below(6)], text);
        for (const wchar_t* c = line; *c; ++c) {
            bytes.push_back(static_cast<uint8_t>(*c & 0xFF));
            bytes.push_back(static_cast<uint8_t>(*c >> 8));
        }
    }
    // Cuts the last line, possibly in the middle, to hit the size exactly. Mark and characters are
    // two bytes each, so an even size such as kLogSize never splits a character.
    bytes.resize(static_cast<size_t>(size));
    return bytes;
}

// Replaces an existing file and shares it with nobody while writing. The length goes through a
// DWORD in a single call, so the content has to stay under 4 GiB; a short write counts as failure.
bool WriteWhole(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(file);
    return ok;
}

// A missing or unreadable file gives 0, the same as an empty one.
uint64_t SizeOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Resident memory of this process in KiB. Under Wine the private-bytes counters answer 0, but
// the working set is the process's resident size as Linux counts it.
uint64_t ResidentKiB() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
    return counters.WorkingSetSize / 1024;
}

// Samples the resident memory on a thread of its own while `work` runs; the peak above the
// level before.
template <typename Work>
uint64_t PeakExtraKiB(Work work) {
    // Taken before the sampler thread exists, so the thread's own memory counts towards the extra.
    const uint64_t before = ResidentKiB();
    std::atomic<bool> done{false};
    std::atomic<uint64_t> peak{before};
    std::thread sampler([&] {
        while (!done.load()) {
            const uint64_t now = ResidentKiB();
            // Only the sampler stores to peak, so a separate load and store cannot lose a larger
            // value. A peak that rises and falls within the 2 ms pause can go unseen.
            if (now > peak.load()) peak.store(now);
            Sleep(2);
        }
    });
    work();
    done.store(true);
    sampler.join();
    return peak.load() > before ? peak.load() - before : 0;
}

// The encoder with the archive writer's parameters except the number of match-finder threads,
// to see what the second thread buys under this platform.
struct InStream {
    // Has to stay the first member: the encoder hands back a pointer to this table, and ReadIn
    // casts it to the whole structure. CountingOut relies on the same layout.
    ISeqInStream vt;
    HANDLE file;
};
// On entry size is the room in the buffer, on return the bytes delivered. Zero bytes together with
// SZ_OK tell the encoder that the input has ended. The request is capped at 1 GiB so that it fits
// a DWORD.
SRes ReadIn(ISeqInStreamPtr p, void* buffer, size_t* size) {
    const auto* self = reinterpret_cast<const InStream*>(p);
    DWORD got = 0;
    if (!ReadFile(self->file, buffer, static_cast<DWORD>(std::min<size_t>(*size, 1 << 30)), &got, nullptr)) {
        return SZ_ERROR_READ;
    }
    *size = got;
    return SZ_OK;
}
struct CountingOut {
    ISeqOutStream vt;
    uint64_t bytes;
};
// Drops the data and only counts it, so no disk writes enter the timing. Returning the full size
// matters, because the encoder takes a smaller number as a write error.
size_t WriteOut(ISeqOutStreamPtr p, const void*, size_t size) {
    reinterpret_cast<CountingOut*>(const_cast<ISeqOutStream*>(p))->bytes += size;
    return size;
}

// Returns the elapsed seconds, or -1 when the file cannot be opened or the encoder fails. When the
// open fails, compressed and cpu are left as the caller set them.
double EncodeWithThreads(const std::wstring& source, int threads, uint64_t* compressed, double* cpu) {
    HANDLE file = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    const double start = Seconds();
    const double cpuStart = CpuSeconds();
    CLzmaEncHandle encoder = LzmaEnc_Create(&g_Alloc);
    CLzmaEncProps props;
    ArchiveEncoderProps(&props);
    // Set after ArchiveEncoderProps has filled the structure and before the encoder takes it over;
    // earlier it could be overwritten, later it would have no effect.
    props.numThreads = threads;
    LzmaEnc_SetProps(encoder, &props);
    InStream in = {{ReadIn}, file};
    // The count starts at 13, so the reported size is 13 bytes more than what passes through
    // WriteOut.
    CountingOut out = {{WriteOut}, 13};
    const SRes result = LzmaEnc_Encode(encoder, &out.vt, &in.vt, nullptr, &g_Alloc, &g_BigAlloc);
    LzmaEnc_Destroy(encoder, &g_Alloc, &g_BigAlloc);
    const double elapsed = Seconds() - start;
    *cpu = CpuSeconds() - cpuStart;
    CloseHandle(file);
    *compressed = out.bytes;
    return result == SZ_OK ? elapsed : -1;
}

// The archive writer signals its first write, so the other thread's statement is made while
// the compression is surely under way.
HANDLE g_compressing = nullptr;
BOOL SignallingWrite(HANDLE file, const void* bytes, DWORD count, DWORD* written) {
    // Signals before every write, not just the first; the event is manual-reset, so the later
    // signals change nothing.
    SetEvent(g_compressing);
    return WriteFile(file, bytes, count, written, nullptr);
}

// Works on its own copy, so the caller's order survives. For an even count it takes the upper of
// the two middle values: 200 values give the one at index 100. The list must not be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Writes statements into the log folder until told to stop, and reports the longest one (in
// seconds) and how many there were.
struct WriterFigures {
    double longest = 0;
    int statements = 0;
};

WriterFigures WriteUntil(CAgentUiLogger& logger, HANDLE stop, const wchar_t* who) {
    WriterFigures figures;
    // A zero timeout only polls, so statements follow each other without a pause and one of them
    // is bound to meet a rotation. Any answer except WAIT_TIMEOUT ends the loop, a failed wait
    // included.
    while (WaitForSingleObject(stop, 0) == WAIT_TIMEOUT) {
        const double start = Seconds();
        logger.Trace(L"b04", TraceInformation, L"Statement %d of the %s writer.", figures.statements, who);
        figures.longest = std::max(figures.longest, Seconds() - start);
        ++figures.statements;
    }
    return figures;
}

// The second process's whole run: join the events, set up the logger, write until stopped, leave
// the figures in a file. Its exit codes tell the failures apart: 3 for the events, 4 for the
// logger, 5 for the result file.
int RunSecondWriter(const wchar_t* logs, const wchar_t* resultPath, const wchar_t* readyName, const wchar_t* stopName) {
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyName);
    HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, stopName);
    if (ready == nullptr || stop == nullptr) return 3;
    CAgentUiLogger logger;
    if (logger.Initialize() != 0) return 4;
    g_logger = &logger;
    SetLogFile(logs, kProfileMainLogName, true);
    SetPatchLogFolder(logs);
    // Only now, with the logger on the shared folder, is the first process released; an earlier
    // signal would let the log grow before this writer takes part.
    SetEvent(ready);
    const WriterFigures figures = WriteUntil(logger, stop, L"second process's");
    logger.Shutdown();
    FILE* result = nullptr;
    if (_wfopen_s(&result, resultPath, L"w") != 0 || result == nullptr) return 5;
    fprintf(result, "%.3f %d\n", figures.longest, figures.statements);
    fclose(result);
    return 0;
}

size_t CountArchives(const std::wstring& folder) {
    size_t count = 0;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + L"\\Archive.*.txt.7z").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        ++count;
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return count;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Checked before the usage test, so the second process never generates a log or starts a
    // third. The argc test comes first because argv[1] need not exist.
    if (argc == 6 && wcscmp(argv[1], L"--writer") == 0) return RunSecondWriter(argv[2], argv[3], argv[4], argv[5]);
    if (argc < 2) {
        fwprintf(stderr, L"usage: rotation_bench.exe WORK_FOLDER [RUNS]\n");
        return 2;
    }
    const std::wstring folder = argv[1];
    // _wtoi answers 0 for text that is no number, and the maximum turns that into one run, so
    // Median always gets at least one value.
    const int runs = argc > 2 ? std::max(1, _wtoi(argv[2])) : 3;
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring log = folder + L"\\bench-log.txt";
    const std::wstring archive = folder + L"\\Archive.bench.txt.7z";

    if (!WriteWhole(log, RealisticLog(kLogSize))) {
        fwprintf(stderr, L"cannot write %s\n", log.c_str());
        return 1;
    }
    wprintf(L"log.bytes %llu\n", static_cast<unsigned long long>(SizeOf(log)));

    // The archive writer as the rotation calls it.
    std::vector<double> times;
    std::vector<double> cpuTimes;
    uint64_t peakKiB = 0;
    for (int run = 0; run < runs; ++run) {
        double elapsed = 0;
        DWORD result = 0;
        double cpu = 0;
        const uint64_t peak = PeakExtraKiB([&] {
            const double start = Seconds();
            // The process time includes the sampler thread of PeakExtraKiB, which wakes every 2 ms
            // alongside the work.
            const double cpuStart = CpuSeconds();
            result = CompressFileToLzma(log.c_str(), archive.c_str());
            elapsed = Seconds() - start;
            cpu = CpuSeconds() - cpuStart;
        });
        if (result != 0) {
            fwprintf(stderr, L"CompressFileToLzma failed: %lu\n", result);
            return 1;
        }
        times.push_back(elapsed);
        cpuTimes.push_back(cpu);
        // Times are reported as a median but memory as the largest of all runs, since a single
        // sampler pass may miss the top.
        peakKiB = std::max(peakKiB, peak);
        wprintf(L"ours.run%d.seconds %.3f cpu %.3f\n", run + 1, elapsed, cpu);
    }
    wprintf(L"ours.seconds %.3f\n", Median(times));
    wprintf(L"ours.cpu_seconds %.3f\n", Median(cpuTimes));
    wprintf(L"ours.bytes %llu\n", static_cast<unsigned long long>(SizeOf(archive)));
    wprintf(L"ours.peak_extra_working_set_kib %llu\n", static_cast<unsigned long long>(peakKiB));
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    // This peak covers the process since its start, including the generated log held in memory, so
    // it is not comparable with the extra above.
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    wprintf(L"ours.windows_peak_working_set_kib %llu\n",
            static_cast<unsigned long long>(counters.PeakWorkingSetSize / 1024));

    // One match-finder thread against two, same parameters otherwise.
    for (int threads = 1; threads <= 2; ++threads) {
        std::vector<double> encodeTimes;
        std::vector<double> encodeCpu;
        uint64_t bytes = 0;
        for (int run = 0; run < runs; ++run) {
            double cpu = 0;
            encodeTimes.push_back(EncodeWithThreads(log, threads, &bytes, &cpu));
            encodeCpu.push_back(cpu);
        }
        wprintf(L"sdk.threads%d.seconds %.3f\n", threads, Median(encodeTimes));
        wprintf(L"sdk.threads%d.cpu_seconds %.3f\n", threads, Median(encodeCpu));
        wprintf(L"sdk.threads%d.bytes %llu\n", threads, static_cast<unsigned long long>(bytes));
    }

    // Another thread's statement during a rotation.
    CAgentUiLogger logger;
    // The logger is set up and published through g_logger before the log file is chosen, the same
    // order as in RunSecondWriter.
    logger.Initialize();
    g_logger = &logger;
    const std::wstring logs = folder + L"\\logs";
    CreateDirectoryW(logs.c_str(), nullptr);
    SetLogFile(logs.c_str(), kProfileMainLogName, true);
    SetPatchLogFolder(logs.c_str());
    std::vector<double> statementTimes;
    for (int i = 0; i < 200; ++i) {
        const double start = Seconds();
        logger.Trace(L"b01", TraceInformation, L"Baseline statement %d while no rotation runs.", i);
        statementTimes.push_back(Seconds() - start);
    }
    wprintf(L"statement.median_ms %.3f\n", Median(statementTimes) * 1000);

    // Replaces the small log of the baseline with one of full size, so that the next statement is
    // the one that rotates.
    WriteWhole(logs + L"\\" VANTREL_MAIN_LOG_NAME, RealisticLog(kLogSize));
    // Has to exist before the hook is installed, because SignallingWrite uses it at once.
    // Manual-reset keeps the signal if the first write comes before the wait below.
    g_compressing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    LogRotationSeam::WriteArchive = SignallingWrite;
    double rotatingStatement = 0;
    std::thread rotating([&] {
        const double start = Seconds();
        logger.Trace(L"b02", TraceInformation, L"This statement rotates the log.");
        rotatingStatement = Seconds() - start;
    });
    // Returns only after the archive writer has begun to write, so the statement timed next starts
    // within the rotation and not ahead of it.
    WaitForSingleObject(g_compressing, INFINITE);
    const double start = Seconds();
    logger.Trace(L"b03", TraceInformation, L"Another thread's statement during the rotation.");
    const double waited = Seconds() - start;
    // The join comes first: until the thread ends, SignallingWrite may still use the event, and
    // rotatingStatement is not yet ready to read.
    rotating.join();
    CloseHandle(g_compressing);
    wprintf(L"rotation.statement_seconds %.3f\n", rotatingStatement);
    wprintf(L"rotation.other_thread_wait_seconds %.3f\n", waited);
    // The event is closed now, and the next stage rotates in this process again, so the hook goes
    // back to a plain write.
    LogRotationSeam::WriteArchive = [](HANDLE file, const void* bytes, DWORD count, DWORD* written) {
        return WriteFile(file, bytes, count, written, nullptr);
    };

    // Two processes writing to one log, one of them (whichever comes first) crossing the limit:
    // the longest statement of each. One of them is the rotation itself, the other the wait for it.
    const std::wstring shared = folder + L"\\shared";
    CreateDirectoryW(shared.c_str(), nullptr);
    SetLogFile(shared.c_str(), kProfileMainLogName, true);
    SetPatchLogFolder(shared.c_str());
    logger.Trace(L"b05", TraceInformation, L"The log of both processes.");
    // The process id keeps two benchmarks running at once from opening each other's events.
    const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
    const std::wstring readyName = L"Local\\rotation-bench-ready-" + suffix;
    const std::wstring stopName = L"Local\\rotation-bench-stop-" + suffix;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
    // Manual-reset, because both writers poll it: an auto-reset event would be used up by the
    // first to look, and the other would go on writing.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, stopName.c_str());
    const std::wstring resultPath = folder + L"\\second-writer.txt";
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The folder and result path are quoted since they may contain spaces. With the program's own
    // name this makes the six arguments that wmain tests for.
    std::wstring command = L"\"" + std::wstring(self) + L"\" --writer \"" + shared + L"\" \"" + resultPath + L"\" " +
                           readyName + L" " + stopName;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION second = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &second)) {
        fwprintf(stderr, L"cannot start the second writer: %lu\n", GetLastError());
        return 1;
    }
    // Waiting on the process as well means a second writer that exits early, with code 3 or 4 for
    // instance, ends the wait instead of blocking it forever.
    HANDLE readyOrGone[2] = {ready, second.hProcess};
    if (WaitForMultipleObjects(2, readyOrGone, FALSE, INFINITE) != WAIT_OBJECT_0) {
        fwprintf(stderr, L"the second writer did not start\n");
        return 1;
    }
    WriterFigures first;
    std::thread firstWriter([&] { first = WriteUntil(logger, stop, L"first process's"); });
    Sleep(200);
    // Grows the log to the limit under the append byte, as a run of statements would.
    {
        // Shares reading, writing and deleting, because both writers keep using the log and a
        // rotation may move it while this handle is open.
        HANDLE file = CreateFileW((shared + L"\\" VANTREL_MAIN_LOG_NAME).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED byte = {};
        // Together the halves make offset 0x7FFFFFFFFFFFFFFF, far beyond any text. Locking a byte
        // past the end is allowed and blocks nobody's reads or writes of the log itself; it only
        // holds off those who ask for the same byte.
        byte.Offset = 0xFFFFFFFF;
        byte.OffsetHigh = 0x7FFFFFFF;
        LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &byte);
        const std::vector<uint8_t> filler = RealisticLog(kLogSize);
        LARGE_INTEGER end = {};
        // Sought only once the lock is held, since statements may have moved the end until then.
        // The variable end is first the distance, zero, and then receives the position.
        SetFilePointerEx(file, end, &end, FILE_END);
        DWORD written = 0;
        // Leaves out the generated byte order mark, which belongs at the start of a file only.
        // This appends 10485758 bytes, so two bytes already in the log are enough to reach
        // kLogSize.
        WriteFile(file, filler.data() + 2, static_cast<DWORD>(filler.size() - 2), &written, nullptr);
        UnlockFileEx(file, 0, 1, 0, &byte);
        CloseHandle(file);
    }
    while (CountArchives(shared) == 0) Sleep(20);
    // An archive can be found while it is still being written; the extra half second gives the
    // rotation and the statement waiting for it time to finish and be counted.
    Sleep(500);
    SetEvent(stop);
    firstWriter.join();
    // The second process writes its figures after it sees the stop event, so the file is complete
    // only when the process has ended.
    WaitForSingleObject(second.hProcess, INFINITE);
    CloseHandle(second.hThread);
    CloseHandle(second.hProcess);
    CloseHandle(ready);
    CloseHandle(stop);
    // Stays -1 when the result file is missing or does not hold both numbers, which no real
    // duration can be.
    double secondLongest = -1;
    int secondStatements = 0;
    FILE* result = nullptr;
    if (_wfopen_s(&result, resultPath.c_str(), L"r") == 0 && result != nullptr) {
        if (fscanf_s(result, "%lf %d", &secondLongest, &secondStatements) != 2) secondLongest = -1;
        fclose(result);
    }
    // Nothing records which process rotated, so the longer time is taken as the rotation: 3.1 s
    // and 2.9 s would print 3.1 as the rotation and 2.9 as the wait.
    const double rotation = std::max(first.longest, secondLongest);
    const double otherWait = std::min(first.longest, secondLongest);
    wprintf(L"two_processes.first_longest_statement_seconds %.3f (%d statements)\n", first.longest, first.statements);
    wprintf(L"two_processes.second_longest_statement_seconds %.3f (%d statements)\n", secondLongest, secondStatements);
    wprintf(L"two_processes.rotating_statement_seconds %.3f\n", rotation);
    wprintf(L"two_processes.other_process_longest_wait_seconds %.3f\n", otherWait);
    wprintf(L"two_processes.archives %u\n", static_cast<unsigned>(CountArchives(shared)));
    logger.Shutdown();
    return 0;
}
