// The string table reader: each text is read once, from the table of the prompt's language, and
// kept for the life of the process.
#include "PromptTexts.h"

#include <array>
#include <string>

extern "C" IMAGE_DOS_HEADER __ImageBase;  // the module this code is linked into

namespace {

// The language whose table is read. Named exactly, never left to the thread's UI language, so
// that the choice of another language is made here and only here.
constexpr LANGID kPromptLanguage = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// A string table's block holds 16 texts; block n holds the ids 16 * (n - 1) to 16 * n - 1.
constexpr UINT kTextsPerBlock = 16;
constexpr UINT kFirstTextId = IDS_WINDOW_TITLE;
constexpr UINT kLastTextId = IDS_PRESS_ACTION;
constexpr size_t kMaxArguments = 8;

HMODULE TextModule() { return reinterpret_cast<HMODULE>(&__ImageBase); }

// The text as the table stores it (a count, then that many characters, no terminating zero).
std::wstring ReadText(UINT id) {
    HMODULE module = TextModule();
    HRSRC block = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / kTextsPerBlock + 1), kPromptLanguage);
    if (block == nullptr) return {};
    const DWORD blockBytes = SizeofResource(module, block);
    HGLOBAL loaded = LoadResource(module, block);  // a resource handle: nothing to free
    const auto* data = static_cast<const WCHAR*>(loaded != nullptr ? LockResource(loaded) : nullptr);
    if (data == nullptr) return {};
    const WCHAR* end = data + blockBytes / sizeof(WCHAR);
    const WCHAR* entry = data;
    for (UINT index = 0; index < id % kTextsPerBlock; ++index) {
        if (entry >= end) return {};
        entry += 1 + *entry;
    }
    if (entry >= end || entry + 1 + *entry > end) return {};
    return std::wstring(entry + 1, *entry);
}

DWORD FormatWith(wchar_t* out, size_t chars, TextId format, const DWORD_PTR* arguments, size_t count) {
    if (out == nullptr || chars == 0) return ERROR_INSUFFICIENT_BUFFER;
    out[0] = L'\0';
    if (count > kMaxArguments) return ERROR_INVALID_PARAMETER;
    const DWORD written =
        FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, PromptText(format), 0, 0, out,
                       static_cast<DWORD>(chars), reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(arguments)));
    if (written != 0) return 0;
    const DWORD error = GetLastError();
    out[0] = L'\0';
    return error != 0 ? error : ERROR_INSUFFICIENT_BUFFER;
}

}  // namespace

namespace PromptLanguageSeam {
LANGID forced = 0;
}

LANGID PromptLanguage() {
    return PromptLanguageSeam::forced != 0 ? PromptLanguageSeam::forced : kPromptLanguage;
}

const wchar_t* PromptText(TextId id) {
    static std::array<std::wstring, kLastTextId - kFirstTextId + 1> texts;
    static std::array<bool, kLastTextId - kFirstTextId + 1> read = {};
    const UINT value = static_cast<UINT>(id);
    if (value < kFirstTextId || value > kLastTextId) return L"";
    const size_t index = value - kFirstTextId;
    if (!read[index]) {
        texts[index] = ReadText(value);
        read[index] = true;
    }
    return texts[index].c_str();
}

DWORD FormatPromptText(wchar_t* out, size_t chars, TextId format, std::initializer_list<DWORD_PTR> arguments) {
    return FormatWith(out, chars, format, arguments.begin(), arguments.size());
}

bool EnglishCountIsOne(uint32_t count) { return count < 2; }

DWORD FormatCountedText(wchar_t* out, size_t chars, CountedTextId text, uint32_t count,
                        std::initializer_list<DWORD_PTR> further) {
    DWORD_PTR arguments[kMaxArguments] = {count};
    if (further.size() >= kMaxArguments) return ERROR_INVALID_PARAMETER;
    size_t used = 1;
    for (DWORD_PTR argument : further) arguments[used++] = argument;
    return FormatWith(out, chars, EnglishCountIsOne(count) ? text.one : text.other, arguments, used);
}
