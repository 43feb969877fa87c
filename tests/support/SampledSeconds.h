// Seconds in which the telemetry-service sink lets a sampled event through.
// The sink seeds the C runtime's generator with the current second and keeps
// the event when its one draw is a multiple of the rate; the same runtime
// (msvcrt) in this process draws the same number from the same seed, so a
// caller can tell in advance which seconds pass and run its call inside one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace qztest {

inline bool EventPassesIn(std::time_t second, std::uint32_t rate = 10)
{
    std::srand(static_cast<unsigned int>(second));
    return static_cast<std::uint32_t>(std::rand()) % rate == 0;
}

// The first second after now whose outcome is `passing`.
inline std::time_t NextSecond(bool passing, std::uint32_t rate = 10)
{
    std::time_t second = std::time(nullptr) + 1;
    while (EventPassesIn(second, rate) != passing) {
        ++second;
    }
    return second;
}

// Sleeps until the clock shows `second` (or a later one).
inline void SleepUntil(std::time_t second)
{
    for (;;) {
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER ticks;
        ticks.LowPart = now.dwLowDateTime;
        ticks.HighPart = now.dwHighDateTime;
        // 100 ns ticks since 1601 to milliseconds since 1970.
        const long long nowMs = static_cast<long long>(ticks.QuadPart / 10000) - 11644473600000LL;
        const long long left = static_cast<long long>(second) * 1000 - nowMs;
        if (left <= 0 && std::time(nullptr) >= second) {
            return;
        }
        Sleep(left > 0 ? static_cast<DWORD>(left) : 1);
    }
}

// Runs step wholly inside a second whose outcome is `passing`: waits for the
// next such second to begin, runs step, and accepts the run when the clock
// still shows that second; otherwise tries the next one. step must start from
// a clean state each time. The second used, or 0 when no attempt fitted.
template <typename Step>
std::time_t RunInSecond(bool passing, Step&& step, int attempts = 8, std::uint32_t rate = 10)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const std::time_t second = NextSecond(passing, rate);
        SleepUntil(second);
        if (std::time(nullptr) != second) {
            continue;
        }
        step();
        if (std::time(nullptr) == second) {
            return second;
        }
    }
    return 0;
}

} // namespace qztest
