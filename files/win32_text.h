#pragma once
// UTF-8 and the UTF-16 of the Windows system calls, for the Windows forms of
// the seams only. Every text the tool keeps is UTF-8.
#include <string>

// An invalid UTF-8 sequence gives an empty text, which no system call takes.
std::wstring WideText(const std::string& utf8);
std::string Utf8Text(const std::wstring& wide);
