// The name the prompt's window class has, by which the demo, the tests and the benchmarks find the
// prompt of a session. (Its title is the first text of the string table, PromptTexts.rc.) Plain
// data: no Windows header.
#pragma once

constexpr wchar_t kPromptWindowClass[] = L"VantrelPatchDlgClass";
