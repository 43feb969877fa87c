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

} // namespace Telemetry
