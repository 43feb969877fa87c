#pragma once

// 8-bit text of paths in the code page of the file-system functions: UTF-8
// when the C runtime's current code page is UTF-8, else the ANSI code page
// when the file functions use it, else the OEM code page. Characters the code
// page lacks become its default character.

#include <string>

namespace Telemetry {

unsigned int FileSystemCodePage();
std::string NarrowFileSystemText(const std::wstring& text);
std::wstring WidenFileSystemText(const std::string& text);

// The conversion underneath, for any code page: measured first, then
// converted, no flags and no default character of the caller's. An empty or
// unconvertible text gives an empty result.
std::string NarrowText(unsigned int codePage, const std::wstring& text);
std::wstring WidenText(unsigned int codePage, const std::string& text);

} // namespace Telemetry
