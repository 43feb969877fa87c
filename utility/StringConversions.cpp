#include "StringConversions.h"

#include <windows.h>

#include <climits>
#include <cwctype>

namespace {

std::wstring MultiByteToWide(UINT codePage, const std::string& text)
{
    // The Windows calls take an int length; a longer source is not cut short.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) {
        return {};
    }
    std::wstring result(static_cast<std::size_t>(needed), L'\0');
    const int written = MultiByteToWideChar(codePage, 0, text.data(), length, &result[0], needed);
    result.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return result;
}

} // namespace

std::wstring AnsiToWide(const std::string& text)
{
    return MultiByteToWide(CP_ACP, text);
}

std::wstring Utf8ToWide(const std::string& text)
{
    return MultiByteToWide(CP_UTF8, text);
}

std::string WideToUtf8(const std::wstring& text)
{
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::string result(static_cast<std::size_t>(needed), '\0');
    const int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, &result[0], needed, nullptr, nullptr);
    result.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return result;
}

std::wstring TrimWhitespace(const std::wstring& text)
{
    std::size_t first = 0;
    while (first < text.size() && std::iswspace(static_cast<wint_t>(text[first]))) {
        ++first;
    }
    std::size_t last = text.size();
    while (last > first && std::iswspace(static_cast<wint_t>(text[last - 1]))) {
        --last;
    }
    return text.substr(first, last - first);
}

void WideToCharBuffer(char* destination, int destinationSize, const wchar_t* text)
{
    if (destination == nullptr || destinationSize <= 0) {
        return;
    }
    // Measure first: a text that does not fit leaves the empty string and
    // nothing at or past the given size is touched.
    std::size_t length = 0;
    if (text != nullptr) {
        while (text[length] != L'\0') {
            ++length;
        }
    }
    if (length >= static_cast<std::size_t>(destinationSize)) {
        destination[0] = '\0';
        return;
    }
    for (std::size_t i = 0; i < length; ++i) {
        destination[i] = static_cast<char>(static_cast<unsigned char>(text[i] & 0xFF));
    }
    destination[length] = '\0';
}
