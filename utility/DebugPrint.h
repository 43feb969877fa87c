// Diagnostics of the utility library: formatted text to the debugger output.
#pragma once

// Formats printf style (Windows conventions: %s is a text of the function's own
// width) into a 260-character buffer, cutting what does not fit, and hands it to
// OutputDebugStringW / OutputDebugStringA. The caller's function name and line
// are accepted for the call sites' sake and not written anywhere.
void DebugPrintW(const char* functionName, int line, const wchar_t* format, ...);
void DebugPrintA(const char* functionName, int line, const char* format, ...);
