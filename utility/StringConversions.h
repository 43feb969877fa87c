// Text conversions of the utility library between UTF-16 and 8-bit strings.
#pragma once

#include <string>

// Code-page conversions. An empty or unconvertible source gives an empty
// result; malformed input (invalid UTF-8, unpaired surrogates) becomes U+FFFD.
// Embedded NUL characters are converted like any other.
std::wstring AnsiToWide(const std::string& text);
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

// A copy without the leading and trailing characters that iswspace accepts.
std::wstring TrimWhitespace(const std::wstring& text);

// Copies text into a caller's buffer of destinationSize characters, keeping the
// low byte of each UTF-16 unit (no code page). Nothing is written when the
// destination is null or the size is not positive; a text that does not fit
// with its terminator leaves the empty string.
void WideToCharBuffer(char* destination, int destinationSize, const wchar_t* text);
