#include "FileSystemText.h"

#include <windows.h>

#include <locale.h>

namespace Telemetry {

unsigned int FileSystemCodePage()
{
    if (___lc_codepage_func() == CP_UTF8)
        return CP_UTF8;
    return AreFileApisANSI() ? CP_ACP : CP_OEMCP;
}

std::string NarrowFileSystemText(const std::wstring& text)
{
    return NarrowText(FileSystemCodePage(), text);
}

std::wstring WidenFileSystemText(const std::string& text)
{
    return WidenText(FileSystemCodePage(), text);
}

std::string NarrowText(unsigned int codePage, const std::wstring& text)
{
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), length, &narrow[0], size, nullptr, nullptr);
    return narrow;
}

std::wstring WidenText(unsigned int codePage, const std::string& text)
{
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), length, &wide[0], size);
    return wide;
}

} // namespace Telemetry
