// The process code page and text in it: what the program's strings are in
// (code page 850), for the window system and the keyboard device, which
// meet Unicode text. Not part of the platform's API.
#pragma once

#include <cstddef>
#include <string>

namespace base {

// The process code page, what WinQueryCp reports.
constexpr unsigned kCodePage = 850;

// Text between code page 850 and UTF-8. A character the target lacks
// becomes '?' on the way, so a label never vanishes silently; use
// ToCodePageChar for an exact test.
std::string Cp850ToUtf8(const char* pch, size_t cch);
std::string Utf8ToCp850(const char* pch, size_t cch);
// One character in code page cp (850 and the others iconv knows as
// "IBMnnn"; 0 is the process code page); 0 when the code page has no such
// character.
unsigned char ToCodePageChar(char32_t ch, unsigned cp = kCodePage);

} // namespace base
