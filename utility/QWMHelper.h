// Helper for questions about the installed Nimbrel application.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class QWMHelper
{
public:
    // The helper's members, constructors and remaining operations are added to this class.

    // Operations that read nothing of a helper object.

    // Whether the whole text is a GUID in 8-4-4-4-12 hexadecimal form, each
    // brace optional on its own. The empty text is not.
    static bool IsValidGuid(const std::string& text);
    // The same for a wide text, narrowed by keeping the low byte of each unit.
    static bool IsValidGuidW(const wchar_t* text);
    // Seconds since 1970-01-01 UTC, the remainder dropped; earlier times are negative.
    static std::int64_t FileTimeToUnixTime(const FILETIME* fileTime);
};
