#include "QWMHelper.h"

#include <regex>

bool QWMHelper::IsValidGuid(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    const std::regex pattern("^[{]?[0-9a-fA-F]{8}-([0-9a-fA-F]{4}-){3}[0-9a-fA-F]{12}[}]?$", std::regex::ECMAScript);
    return std::regex_match(text, pattern);
}

bool QWMHelper::IsValidGuidW(const wchar_t* text)
{
    if (text == nullptr) {
        return false;
    }
    std::string narrow;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        narrow.push_back(static_cast<char>(static_cast<unsigned char>(*p & 0xFF)));
    }
    return IsValidGuid(narrow);
}

std::int64_t QWMHelper::FileTimeToUnixTime(const FILETIME* fileTime)
{
    constexpr std::uint64_t kIntervalsPerSecond = 10000000;
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    ULARGE_INTEGER intervals;
    intervals.LowPart = fileTime->dwLowDateTime;
    intervals.HighPart = fileTime->dwHighDateTime;
    return static_cast<std::int64_t>(intervals.QuadPart / kIntervalsPerSecond) - kSecondsFrom1601To1970;
}
