// Whether a launch file asks for the connection bar; the viewer handles only those.
#pragma once

#include <string>

// Inline launch-file text: needs the exact line "connectionbar=1" (any case of A-Z).
bool IsConnectionBarOnInText(const std::wstring& launchFileText);

// Launch file on disk, read through the client's localisation library: any non-zero number.
bool IsConnectionBarOnInFile(const std::wstring& launchFilePath);

// Finds the line starting with `header` and collects the lines after it up to
// the next non-empty line starting with "[". False, body untouched, when absent.
bool ReadIniSection(const std::wstring& text, const std::wstring& header, std::wstring& body);

bool AnyLineStartsWith(const std::wstring& text, const std::wstring& prefix);
