// A window's text as it is drawn: a button's mnemonic mark ("&", which underlines the next letter)
// is not shown, and "&&" shows one "&". The tests compare the prompt's texts as the user reads them.
#pragma once

#include <string>

inline std::wstring ShownText(const wchar_t* text) {
    std::wstring shown;
    for (const wchar_t* at = text; *at != L'\0'; ++at) {
        if (*at == L'&' && *++at == L'\0') break;
        shown += *at;
    }
    return shown;
}
