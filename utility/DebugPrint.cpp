#include "DebugPrint.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

namespace {

constexpr int kDebugBufferChars = 260;

} // namespace

void DebugPrintW(const char* /*functionName*/, int /*line*/, const wchar_t* format, ...)
{
    wchar_t buffer[kDebugBufferChars] = {};
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        // The CRT's own formatter: Windows conversions, and _TRUNCATE keeps the
        // first 259 characters and the terminator of a longer result.
        _vsnwprintf_s(buffer, kDebugBufferChars, _TRUNCATE, format, args);
        va_end(args);
    }
    OutputDebugStringW(buffer);
}

void DebugPrintA(const char* /*functionName*/, int /*line*/, const char* format, ...)
{
    char buffer[kDebugBufferChars] = {};
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        _vsnprintf_s(buffer, kDebugBufferChars, _TRUNCATE, format, args);
        va_end(args);
    }
    OutputDebugStringA(buffer);
}
