// vantrel-agent-sim: stands in for the patch agent service. It writes requests into the registry
// exactly as the agent does and prints the prompt's responses as they arrive.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include "AgentKeys.h"
#include "ScopedHandles.h"
#include "VantrelVersion.h"

namespace {

// Turns one command line into work on the registry keys that the agent and the prompt share. main
// collects the arguments, Run picks the command, and each command checks all its arguments before
// it touches the registry. The request command stores the parameters first and the code last,
// since the code is what wakes the prompt; watch goes the other way, waiting on the prompt's flag
// and then reading its answer. Bad arguments travel as a UsageError up to main, while registry
// failures are printed where they happen and come back as the exit code.
constexpr int kExitOk = 0;
constexpr int kExitRegistry = 1;
constexpr int kExitUsage = 2;

constexpr DWORD kNoRequest = kNoRequestCode;
// While UI\Flag "Code" has this value, the watch prints nothing and waits for the next change.
constexpr DWORD kSignalRaised = 1;
// The pause between waking and watching again. Responses that fall into the same pause come out as
// one line with the latest values.
constexpr DWORD kSettleMs = 100;

const char kHelp[] =
    "vantrel-agent-sim - stands in for the Vantrel patch agent: writes prompt requests into the\n"
    "registry and prints the user's responses.\n"
    "\n"
    "Usage:\n"
    "  vantrel-agent-sim init\n"
    "  vantrel-agent-sim request --flag FLAG [--message TEXT] [--description TEXT]\n"
    "                            [--deferments N] [--minutes-to-defer N] [--reboot-minutes N]\n"
    "                            [--deployment-flags N]\n"
    "  vantrel-agent-sim used N\n"
    "  vantrel-agent-sim clear\n"
    "  vantrel-agent-sim watch [--seconds S] [--count N]\n"
    "  vantrel-agent-sim --help | --version\n"
    "\n"
    "Commands:\n"
    "  init      Create the keys the agent owns (the prompt never creates keys). Existing values\n"
    "            are kept; a missing Agent\\Flag \"Code\" is set to 9 (no request) and a missing\n"
    "            UI\\Flag \"Code\" to 0.\n"
    "  request   Write a request: every parameter first, then \"Code\", as the agent does. Options\n"
    "            not given are written as 0 or as an empty text.\n"
    "  used N    Set Job\\State \"TotalDeferments\" (deferments the job has already used) to N.\n"
    "  clear     Write \"Code\" 9: no request, the prompt hides.\n"
    "  watch     Wait for changes of UI\\Flag and print one JSON line per response, for example\n"
    "              {\"seq\":1,\"time\":\"2024-03-07T09:05:03.004Z\",\"ActiveUserApproveOrDefer\":3,\n"
    "               \"response\":\"Defer\",\"ActiveConsoleExists\":1}\n"
    "            (on one line; a value the prompt has not written yet is null). Runs until Ctrl+C,\n"
    "            for --seconds S, or until --count N responses were printed. A line \"watching ...\"\n"
    "            on standard error says when the watch is in place. Responses less than 0.1 s\n"
    "            apart may show as one line with the latest values.\n"
    "\n"
    "The registry protocol (HKEY_LOCAL_MACHINE, 64-bit view, below\n"
    "SOFTWARE\\Vantrel\\VantrelAgent\\Patch):\n"
    "  Agent\\Parameters  written by the agent, read by the prompt:\n"
    "      DisplayMessage          REG_SZ     the message; at most 2048 bytes (1023 characters and\n"
    "                                         the terminator), longer texts are not shown; the\n"
    "                                         prompt shows the first 100 characters. Empty: the\n"
    "                                         prompt hides, whatever the flag.\n"
    "      DisplayDescription      REG_SZ     the description; same limit, first 500 characters.\n"
    "      NumberOfDeferments      REG_DWORD  deferments allowed for this request.\n"
    "      MinutesToDefer          REG_DWORD  length of one response period (one deferment).\n"
    "      MinutesRebootCountdown  REG_DWORD  reboot countdown in minutes (above 5999 counts as 5999).\n"
    "      DeploymentFlags         REG_QWORD  bit 0: the prompt's caption offers its own minimize\n"
    "                                         button. May be absent; more than 8 bytes drops the\n"
    "                                         request.\n"
    "  Agent\\Flag        \"Code\" REG_DWORD: the request. The prompt watches this key (and its\n"
    "      subkeys); about half a second after a change it reads \"Code\" and Agent\\Parameters.\n"
    "      So write the parameters first and \"Code\" last, and make every request a real change.\n"
    "      Codes: 0 ReadyStartPatching, 1 PatchingInProgress, 2 RebootRequired, 3 RebootCountdown,\n"
    "      4 PatchingIsFinishedDisplayMesssage, 5 PatchingIsFinishedNoDisplayMessage,\n"
    "      6 RebootConfirmation, 7 RebootCountdownConfirmation, 8 RebootRequiredAfterPatchWindow,\n"
    "      9 and above: no request (NONE). FLAG is a number or one of these names.\n"
    "  UI\\Parameters     written by the prompt, read by the agent:\n"
    "      ActiveUserApproveOrDefer REG_DWORD 0 None (the user logged off), 1 Ok, 2 Ignore (no\n"
    "                                         answer in time), 3 Defer.\n"
    "      ActiveConsoleExists     REG_DWORD  1 when the prompt handled a request in the session\n"
    "                                         with the active console.\n"
    "  UI\\Flag           \"Code\" REG_DWORD: after each write to UI\\Parameters the prompt sets it\n"
    "      to 1 and at once back to 0. Watch the key for changes (RegNotifyChangeKeyValue with\n"
    "      REG_NOTIFY_CHANGE_LAST_SET), then read UI\\Parameters; the value 1 itself is rarely seen.\n"
    "  Job\\State         \"TotalDeferments\" REG_DWORD, written by the agent: deferments the job\n"
    "      has used. A prompt that starts after a logon and finds ActiveUserApproveOrDefer 0\n"
    "      subtracts it from NumberOfDeferments.\n"
    "\n"
    "Numbers are decimal or hexadecimal with 0x. Writing below HKEY_LOCAL_MACHINE needs an\n"
    "administrator. Exit codes: 0 done, 1 a registry operation failed, 2 bad arguments.\n";

// The request codes by name (the prompt's names, and the finished-with-message name with two s).
constexpr wchar_t kFinishedWithMessageTwoS[] = L"PatchingIsFinishedDisplayMessage";
// Has to stay the index of the three-s spelling in kAgentFlagNames, so that both spellings give
// the same request.
constexpr DWORD kFinishedWithMessageCode = 4;

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], bytes, nullptr, nullptr);
    }
    return out;
}

// Flushes after each text, so that a program reading the output through a pipe or a file sees a
// response line at once and not when a buffer fills.
void Print(FILE* stream, const std::string& text) {
    fwrite(text.data(), 1, text.size(), stream);
    fflush(stream);
}

// Carries the description of a bad argument from wherever it is noticed to main, which prints it
// and exits with 2. It is thrown only while arguments are being checked, before anything is
// written.
class UsageError {
public:
    explicit UsageError(std::wstring text) : text_(std::move(text)) {}
    const std::wstring& Text() const { return text_; }

private:
    std::wstring text_;
};

// Returns the exit code as well as printing, so that main can end with a single return.
int Usage(const std::wstring& problem) {
    Print(stderr, "vantrel-agent-sim: " + Utf8(problem) + "\nRun 'vantrel-agent-sim --help' for usage.\n");
    return kExitUsage;
}

std::wstring SystemMessage(LSTATUS status) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // the pointer, hence the cast. IGNORE_INSERTS leaves placeholders such as %1 alone, since no
    // arguments are supplied for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(text, length) : std::wstring();
    if (text != nullptr) LocalFree(text);
    // System messages end in a line break. It is cut off so that the text fits between the
    // parentheses of a one-line error.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    return message;
}

// Prints the failed operation with its place and returns kExitRegistry, so that a command can
// report and leave in one statement. A null value means that the key itself was the trouble, and
// only the key is named.
int RegistryFailure(const std::wstring& what, const wchar_t* key, const wchar_t* value, LSTATUS status) {
    std::wstring place = std::wstring(L"HKLM\\") + key;
    if (value != nullptr) place += std::wstring(L" \"") + value + L"\"";
    Print(stderr, "vantrel-agent-sim: cannot " + Utf8(what) + " " + Utf8(place) + ": error " + std::to_string(status) +
                      " (" + Utf8(SystemMessage(status)) + ")\n");
    return kExitRegistry;
}

// A key of the agent's, closed when it goes out of scope.
class Key {
public:
    // Opens the key, creating it (and the keys above it) when the agent has not made it yet.
    LSTATUS Create(const wchar_t* path, REGSAM access) {
        // KEY_WOW64_64KEY selects the 64-bit view whatever the bitness of this program. Without it
        // a 32-bit build would be redirected to another branch below SOFTWARE. A key that exists
        // is simply opened, with its values kept.
        return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access | KEY_WOW64_64KEY,
                               nullptr, key_.receive(), nullptr);
    }
    // Unlike Create, this fails when the key is missing. The watch relies on that to tell that
    // there are no answers to read, without making the key itself.
    LSTATUS Open(const wchar_t* path, REGSAM access) {
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access | KEY_WOW64_64KEY, key_.receive());
    }
    HKEY Get() const { return key_.get(); }

private:
    ScopedRegistryKey key_;
};

// ------------------------------------------------------------------------------ arguments

bool ParseNumber(const std::wstring& text, uint64_t maximum, uint64_t* number) {
    // wcstoull would skip leading blanks and accept a sign, turning "-1" into a huge number, so
    // the first character has to be a digit.
    if (text.empty() || !iswdigit(text[0])) return false;  // no sign, no blanks
    int base = 10;
    const wchar_t* digits = text.c_str();
    // Only a 0x prefix changes the base: "0x1F" is 31 and "010" is 10, not octal 8. A bare "0x" is
    // too short for this branch, is read as decimal, stops at the x and is refused below.
    if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
        base = 16;
        digits += 2;
        // The check on the first character saw only the 0 of the prefix. This one refuses a sign
        // or a blank after it, as in "0x-1".
        if (!iswxdigit(*digits)) return false;
    }
    // wcstoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    wchar_t* end = nullptr;
    const unsigned long long value = wcstoull(digits, &end, base);
    // The end pointer must have reached the terminator, so "12a" is refused and not read as 12.
    // The limit is inclusive: value == maximum passes.
    if (errno == ERANGE || end == digits || *end != L'\0' || value > maximum) return false;
    *number = value;
    return true;
}

// Wraps ParseNumber for arguments that must be right: a bad text throws with the option's name and
// its range, so callers need no error path and may cast to a type that holds the maximum.
uint64_t NumberArgument(const std::wstring& option, const std::wstring& text, uint64_t maximum) {
    uint64_t number = 0;
    if (!ParseNumber(text, maximum, &number)) {
        throw UsageError(option + L" wants a number from 0 to " + std::to_wstring(maximum) + L", not \"" + text + L"\"");
    }
    return number;
}

DWORD FlagArgument(const std::wstring& text) {
    // The code is the index into the name table, and the bound is inclusive, so the table needs an
    // entry for kNoRequestCode too. Names match whatever their case.
    for (DWORD code = 0; code <= kNoRequestCode; ++code) {
        if (_wcsicmp(kAgentFlagNames[code], text.c_str()) == 0) return code;
    }
    if (_wcsicmp(kFinishedWithMessageTwoS, text.c_str()) == 0) return kFinishedWithMessageCode;
    uint64_t number = 0;
    // Numbers are not limited to the named codes: 10 or 0xFF goes into the registry as given.
    if (ParseNumber(text, 0xFFFFFFFFu, &number)) return static_cast<DWORD>(number);
    throw UsageError(L"--flag wants a request code (0 to 9, or larger for no request) or a flag name such as "
                     L"ReadyStartPatching, not \"" + text + L"\"");
}

// Options of the form --name VALUE or --name=VALUE.
class Options {
public:
    // Reads everything from index first on as options and throws on the first argument that does
    // not fit. Whether a name is known is not decided here: each command takes the names it
    // understands, and CheckAllTaken refuses the rest.
    Options(const std::vector<std::wstring>& args, size_t first) {
        for (size_t i = first; i < args.size(); ++i) {
            const std::wstring& arg = args[i];
            // Plain words and a lone "--" are refused, since no command that uses this class has
            // positional arguments.
            if (arg.compare(0, 2, L"--") != 0 || arg.size() == 2) throw UsageError(L"unexpected argument \"" + arg + L"\"");
            const size_t equals = arg.find(L'=');
            // The split is at the first equals sign, so --message=a=b has the value "a=b". This
            // form also allows an empty value, as in --message=.
            if (equals != std::wstring::npos) {
                Add(arg.substr(0, equals), arg.substr(equals + 1));
            } else if (i + 1 < args.size()) {
                // The next argument is the value whatever it looks like, even if it begins with
                // "--". Advancing i keeps it from being read again as an option.
                Add(arg, args[++i]);
            } else {
                throw UsageError(arg + L" wants a value");
            }
        }
    }

    // Takes an option; `found` tells whether it was given.
    std::wstring Take(const std::wstring& name, bool* found) {
        for (auto it = values_.begin(); it != values_.end(); ++it) {
            if (it->first == name) {
                // The value is copied out before erase destroys the pair that holds it.
                std::wstring value = it->second;
                values_.erase(it);
                *found = true;
                return value;
            }
        }
        *found = false;
        return std::wstring();
    }

    uint64_t TakeNumber(const std::wstring& name, uint64_t maximum, uint64_t fallback) {
        bool found = false;
        const std::wstring text = Take(name, &found);
        // The fallback applies only to an option that was not given. One given with an empty value
        // goes to NumberArgument and throws.
        return found ? NumberArgument(name, text, maximum) : fallback;
    }

    // Every option must have been taken by the command.
    void CheckAllTaken() const {
        // Works only after the command has taken every option it knows, because whatever is left
        // counts as unknown. The first one left, in command-line order, is named.
        if (!values_.empty()) throw UsageError(L"unknown option " + values_.front().first);
    }

private:
    void Add(const std::wstring& name, const std::wstring& value) {
        // Names are kept unique here, which is why Take can stop at the first match. Otherwise a
        // second --flag would be left over and reported as unknown.
        for (const auto& known : values_) {
            if (known.first == name) throw UsageError(name + L" is given twice");
        }
        values_.emplace_back(name, value);
    }
    std::vector<std::pair<std::wstring, std::wstring>> values_;
};

void NoMoreArguments(const std::vector<std::wstring>& args, size_t count) {
    // count includes the command itself: "init x" has 2 arguments where 1 is allowed, and args[1],
    // the "x", is the one reported.
    if (args.size() > count) throw UsageError(L"unexpected argument \"" + args[count] + L"\" after " + args[0]);
}

// ------------------------------------------------------------------------------ registry

LSTATUS SetDword(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

int CommandInit() {
    // These keys are only created and get no values, so an answer that has not been written yet
    // stays absent.
    for (const wchar_t* path : {kAgentParametersKey, kUiParametersKey, kJobStateKey}) {
        Key key;
        const LSTATUS status = key.Create(path, KEY_WRITE);
        if (status != ERROR_SUCCESS) return RegistryFailure(L"create", path, nullptr, status);
    }
    struct Signal {
        const wchar_t* path;
        DWORD initial;
    };
    // The flag keys also need a starting value: no request on the agent's side, and a lowered
    // signal on the prompt's side.
    for (const Signal& signal : {Signal{kAgentFlagKey, kNoRequest}, Signal{kUiFlagKey, 0}}) {
        Key key;
        LSTATUS status = key.Create(signal.path, KEY_WRITE | KEY_QUERY_VALUE);
        if (status != ERROR_SUCCESS) return RegistryFailure(L"create", signal.path, nullptr, status);
        // Asks only whether the value exists, so no type, buffer or size is passed. This is what
        // needs KEY_QUERY_VALUE on top of KEY_WRITE.
        status = RegQueryValueExW(key.Get(), kValueCode, nullptr, nullptr, nullptr, nullptr);
        // Only a missing value is written, so running init again leaves a pending request alone.
        // Success passes through unchanged, and any other error reaches the report below.
        if (status == ERROR_FILE_NOT_FOUND) status = SetDword(key.Get(), kValueCode, signal.initial);
        if (status != ERROR_SUCCESS) return RegistryFailure(L"write", signal.path, kValueCode, status);
    }
    Print(stdout, "created the agent's keys below HKLM\\" + Utf8(kPatchRoot) + "\n");
    return kExitOk;
}

// Writes "Code" of Agent\Flag: the change that wakes the prompt.
int WriteCode(DWORD code) {
    Key key;
    // Creates the key when it is missing, so request and clear also work without an init before
    // them.
    LSTATUS status = key.Create(kAgentFlagKey, KEY_WRITE);
    if (status != ERROR_SUCCESS) return RegistryFailure(L"open", kAgentFlagKey, nullptr, status);
    status = SetDword(key.Get(), kValueCode, code);
    if (status != ERROR_SUCCESS) return RegistryFailure(L"write", kAgentFlagKey, kValueCode, status);
    RegFlushKey(key.Get());
    return kExitOk;
}

// Works in three stages: take and check every option, store all parameters, then write the code. A
// bad argument therefore changes nothing, and a parameter that fails to be written ends the
// command before the prompt is given a new code.
int CommandRequest(Options& options) {
    bool found = false;
    const std::wstring flagText = options.Take(L"--flag", &found);
    if (!found) throw UsageError(L"request needs --flag");
    const DWORD code = FlagArgument(flagText);
    // found is not looked at here, because Take returns an empty text for a missing option, and
    // that is exactly what gets written.
    const std::wstring message = options.Take(L"--message", &found);
    const std::wstring description = options.Take(L"--description", &found);
    // The maximum passed to TakeNumber is the largest DWORD, so the cast loses nothing.
    const auto deferments = static_cast<DWORD>(options.TakeNumber(L"--deferments", 0xFFFFFFFFu, 0));
    const auto minutesToDefer = static_cast<DWORD>(options.TakeNumber(L"--minutes-to-defer", 0xFFFFFFFFu, 0));
    const auto rebootMinutes = static_cast<DWORD>(options.TakeNumber(L"--reboot-minutes", 0xFFFFFFFFu, 0));
    const uint64_t deploymentFlags = options.TakeNumber(L"--deployment-flags", UINT64_MAX, 0);
    options.CheckAllTaken();
    // The limit counts the terminator: 1023 characters make (1023 + 1) * 2 = 2048 bytes and pass,
    // while 1024 make 2050 and bring the note. The note does not stop the request.
    for (const std::wstring* text : {&message, &description}) {
        // The prompt reads at most 2048 bytes; a longer text is written anyway, as a faulty agent might.
        if ((text->size() + 1) * sizeof(wchar_t) > 2048) {
            Print(stderr, "vantrel-agent-sim: note: a text of " + std::to_string(text->size()) +
                              " characters is longer than the prompt reads (1023); it will show nothing\n");
        }
    }

    Key parameters;
    LSTATUS status = parameters.Create(kAgentParametersKey, KEY_WRITE);
    if (status != ERROR_SUCCESS) return RegistryFailure(L"open", kAgentParametersKey, nullptr, status);
    struct Text {
        const wchar_t* name;
        const std::wstring* text;
    };
    for (const Text& text : {Text{kValueDisplayMessage, &message}, Text{kValueDisplayDescription, &description}}) {
        // REG_SZ data is measured in bytes and includes the terminator: "abc" is stored as 8 bytes
        // and an empty text as 2.
        status = RegSetValueExW(parameters.Get(), text.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.text->c_str()),
                                static_cast<DWORD>((text.text->size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) return RegistryFailure(L"write", kAgentParametersKey, text.name, status);
    }
    struct Number {
        const wchar_t* name;
        DWORD value;
    };
    for (const Number& number : {Number{kValueNumberOfDeferments, deferments}, Number{kValueMinutesToDefer, minutesToDefer},
                                 Number{kValueMinutesRebootCountdown, rebootMinutes}}) {
        status = SetDword(parameters.Get(), number.name, number.value);
        if (status != ERROR_SUCCESS) return RegistryFailure(L"write", kAgentParametersKey, number.name, status);
    }
    // Written with its full 8 bytes as REG_QWORD, unlike the other numbers, which go through
    // SetDword.
    status = RegSetValueExW(parameters.Get(), kValueDeploymentFlags, 0, REG_QWORD,
                            reinterpret_cast<const BYTE*>(&deploymentFlags), sizeof(deploymentFlags));
    if (status != ERROR_SUCCESS) return RegistryFailure(L"write", kAgentParametersKey, kValueDeploymentFlags, status);
    RegFlushKey(parameters.Get());

    // Comes last on purpose: the change of "Code" wakes the prompt, which then reads the
    // parameters. Written earlier, it could pair the new code with the parameters of the request
    // before.
    const int result = WriteCode(code);
    if (result == kExitOk) Print(stdout, "request written: Code " + std::to_string(code) + "\n");
    return result;
}

// Changes only the count in Job\State. It does not touch Agent\Flag, so it does not wake the
// prompt.
int CommandUsed(DWORD used) {
    Key key;
    LSTATUS status = key.Create(kJobStateKey, KEY_WRITE);
    if (status != ERROR_SUCCESS) return RegistryFailure(L"open", kJobStateKey, nullptr, status);
    status = SetDword(key.Get(), kValueTotalDeferments, used);
    if (status != ERROR_SUCCESS) return RegistryFailure(L"write", kJobStateKey, kValueTotalDeferments, status);
    RegFlushKey(key.Get());
    Print(stdout, "TotalDeferments = " + std::to_string(used) + "\n");
    return kExitOk;
}

// ------------------------------------------------------------------------------ watch

HANDLE g_stopWatch = nullptr;

// Windows calls this on a thread of its own, so it only sets the event and leaves the ending to
// the loop in CommandWatch. Returning TRUE keeps the default handler from ending the process
// before the loop can clean up.
BOOL WINAPI StopOnConsoleEvent(DWORD) {
    SetEvent(g_stopWatch);
    return TRUE;
}

// The time is UTC, as the closing Z says, in a fixed width of 24 characters, for example
// 2024-03-07T09:05:03.004Z.
std::string Timestamp() {
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    SYSTEMTIME time = {};
    FileTimeToSystemTime(&now, &time);
    char text[40];
    snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", time.wYear, time.wMonth, time.wDay, time.wHour,
             time.wMinute, time.wSecond, time.wMilliseconds);
    return text;
}

// A 4-byte value as JSON: its number, or null when it cannot be read.
std::string JsonNumber(HKEY key, const wchar_t* name, DWORD* value) {
    DWORD data = 0;
    // On input this is the room available. A value longer than 4 bytes makes the query fail, and
    // it is printed as null.
    DWORD size = sizeof(data);
    if (key == nullptr || RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size) !=
                              ERROR_SUCCESS) {
        return "null";
    }
    // The caller's variable is set only on success and keeps its earlier content when the text is
    // null.
    if (value != nullptr) *value = data;
    return std::to_string(data);
}

// The names come with their JSON quotes, so that the caller can put either a name or a bare null
// in the same place.
const char* ResponseName(DWORD response) {
    switch (response) {
        case 0: return "\"None\"";
        case 1: return "\"Ok\"";
        case 2: return "\"Ignore\"";
        case 3: return "\"Defer\"";
        default: return "\"Unknown\"";
    }
}

int CommandWatch(Options& options) {
    // For both options 0 means no limit, so --count 0 is the same as leaving the option out.
    const uint64_t seconds = options.TakeNumber(L"--seconds", 0xFFFFFFFFu, 0);
    const uint64_t maxCount = options.TakeNumber(L"--count", 0xFFFFFFFFu, 0);
    options.CheckAllTaken();

    Key flag;
    // Creates the key if needed, so a watch can start before init has run. KEY_NOTIFY is the right
    // that RegNotifyChangeKeyValue asks for.
    LSTATUS status = flag.Create(kUiFlagKey, KEY_NOTIFY | KEY_QUERY_VALUE);
    if (status != ERROR_SUCCESS) return RegistryFailure(L"open", kUiFlagKey, nullptr, status);
    HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A manual-reset event: once set it stays set, so a stop is seen by whichever of the two waits
    // in the loop comes next.
    g_stopWatch = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (changed == nullptr || g_stopWatch == nullptr) {
        Print(stderr, "vantrel-agent-sim: cannot create an event\n");
        return kExitRegistry;
    }
    // Installed only after the event exists, because the handler uses it at once.
    SetConsoleCtrlHandler(&StopOnConsoleEvent, TRUE);

    // A registration reports one change and is then used up, so it has to be renewed for each
    // round. The event is reset before registering; the other way round, a change arriving between
    // the two calls would be wiped out.
    auto watchFlag = [&]() {
        ResetEvent(changed);
        return RegNotifyChangeKeyValue(flag.Get(), TRUE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE);
    };
    status = watchFlag();
    if (status != ERROR_SUCCESS) return RegistryFailure(L"watch", kUiFlagKey, nullptr, status);
    // Printed only when the watch is in place, so a script can wait for this line before it causes
    // a response.
    Print(stderr, "watching HKLM\\" + Utf8(kUiFlagKey) + "\n");

    const ULONGLONG deadline = seconds > 0 ? GetTickCount64() + seconds * 1000 : 0;
    uint64_t printed = 0;
    int result = kExitOk;
    while (maxCount == 0 || printed < maxCount) {
        DWORD timeout = INFINITE;
        if (deadline != 0) {
            const ULONGLONG now = GetTickCount64();
            timeout = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        }
        // The order matters: when both events are set, the wait reports the lower index, the
        // change. The stop is not lost, as the short wait below checks it again and ends the loop
        // without printing that change.
        const HANDLE waits[] = {changed, g_stopWatch};
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, timeout);
        if (woke != WAIT_OBJECT_0) break;  // stopped, time is up, or the wait failed
        // The prompt raises "Code" to 1 and drops it to 0 right after. Let it finish before
        // watching again, or the drop would wake the watch a second time for the same response.
        if (WaitForSingleObject(g_stopWatch, kSettleMs) != WAIT_TIMEOUT) break;
        // Watch again before reading, so that no later change goes unseen.
        status = watchFlag();
        if (status != ERROR_SUCCESS) {
            result = RegistryFailure(L"watch", kUiFlagKey, nullptr, status);
            break;
        }
        // While "Code" still reads 1 the drop is still to come and wakes the watch once more.
        DWORD code = 0;
        DWORD size = sizeof(code);
        if (RegQueryValueExW(flag.Get(), kValueCode, nullptr, nullptr, reinterpret_cast<BYTE*>(&code), &size) ==
                ERROR_SUCCESS &&
            code == kSignalRaised) {
            // Nothing is printed or counted here. The watch has already been renewed, so the drop
            // to 0 brings the loop round again.
            continue;
        }

        // Opened afresh for each response, so a key that appears after the watch has started is
        // still found. If it is missing, both values print as null.
        Key parameters;
        const bool open = parameters.Open(kUiParametersKey, KEY_QUERY_VALUE) == ERROR_SUCCESS;
        DWORD response = 0xFFFFFFFFu;
        const std::string answer = JsonNumber(open ? parameters.Get() : nullptr, kValueActiveUserApproveOrDefer, &response);
        const std::string console = JsonNumber(open ? parameters.Get() : nullptr, kValueActiveConsoleExists, nullptr);
        // Raised before printing, so "seq" starts at 1, and the loop ends once the line numbered
        // --count is out.
        ++printed;
        Print(stdout, "{\"seq\":" + std::to_string(printed) + ",\"time\":\"" + Timestamp() +
                          "\",\"ActiveUserApproveOrDefer\":" + answer +
                          ",\"response\":" + (answer == "null" ? "null" : ResponseName(response)) +
                          ",\"ActiveConsoleExists\":" + console + "}\n");
    }
    // The handler is removed before its event is closed, so that a late Ctrl+C does not set a
    // closed handle.
    SetConsoleCtrlHandler(&StopOnConsoleEvent, FALSE);
    CloseHandle(changed);
    CloseHandle(g_stopWatch);
    g_stopWatch = nullptr;
    return result;
}

// ------------------------------------------------------------------------------ main

int Run(const std::vector<std::wstring>& args) {
    // Run uses args[0] as the command and relies on this check for it to exist.
    if (args.empty()) throw UsageError(L"no command given");
    const std::wstring& command = args[0];
    if (command == L"--help" || command == L"-h" || command == L"help" || command == L"/?") {
        Print(stdout, kHelp);
        return kExitOk;
    }
    if (command == L"--version") {
        Print(stdout, "vantrel-agent-sim " VANTREL_VERSION_STRING "\n");
        return kExitOk;
    }
    if (command == L"init") {
        NoMoreArguments(args, 1);
        return CommandInit();
    }
    if (command == L"request") {
        // Options start at index 1, after the command's own name.
        Options options(args, 1);
        return CommandRequest(options);
    }
    if (command == L"used") {
        if (args.size() < 2) throw UsageError(L"used needs a number");
        NoMoreArguments(args, 2);
        return CommandUsed(static_cast<DWORD>(NumberArgument(L"used", args[1], 0xFFFFFFFFu)));
    }
    if (command == L"clear") {
        NoMoreArguments(args, 1);
        // Only the code changes. The parameters of the last request stay in the registry.
        const int result = WriteCode(kNoRequest);
        if (result == kExitOk) Print(stdout, "request cleared: Code 9\n");
        return result;
    }
    if (command == L"watch") {
        Options options(args, 1);
        return CommandWatch(options);
    }
    throw UsageError(L"unknown command \"" + command + L"\"");
}

}  // namespace

int main() {
    // Lines end in "\n" alone, the same on every system that reads them.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int count = 0;
    // The command line is read as UTF-16 and split here, because the narrow arguments of main
    // would lose characters outside the current code page, for example in --message.
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) return Usage(L"cannot read the command line");
    std::vector<std::wstring> args;
    // Index 0 is the program's own name, so args[0] becomes the command.
    for (int i = 1; i < count; ++i) args.emplace_back(argv[i]);
    // The array and its strings are one block, released by one call. The texts have been copied
    // into args by then.
    LocalFree(argv);
    try {
        return Run(args);
    } catch (const UsageError& error) {
        return Usage(error.Text());
    }
}
