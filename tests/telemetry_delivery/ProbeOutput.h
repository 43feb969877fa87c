// How the telemetry probes answer, and how their tests read the texts back:
// one line per answer on standard output, texts as hex so that any byte
// survives the trip.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace probe {

inline void Emit(const std::string& line)
{
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Two lower-case digits a byte; "-" for an empty text.
inline std::string Hex(const std::string& text)
{
    std::string out;
    for (const unsigned char c : text)
    {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out.empty() ? "-" : out;
}

} // namespace probe
