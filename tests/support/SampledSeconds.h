// Seconds in which the telemetry-service sink lets a sampled event through.
// The sink seeds the C runtime's generator with the current second and keeps
// the event when its one draw is a multiple of the rate; the same runtime
// (msvcrt) in this process draws the same number from the same seed, so a
// caller can tell in advance which seconds pass and run its call inside one.
//
// That generator's first draw grows by about 3.27 from one second to the
// next, so passing seconds come in runs three seconds apart with gaps of 37
// to 40 seconds between the runs: waiting for one takes up to 40 seconds.
// Whoever needs several should make their calls in the same one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace qztest {

// What the sink draws in a second.
inline int DrawIn(std::time_t second)
{
    std::srand(static_cast<unsigned int>(second));
    return std::rand();
}

inline bool EventPassesIn(std::time_t second, std::uint32_t rate = 10)
{
    return static_cast<std::uint32_t>(DrawIn(second)) % rate == 0;
}

// The system clock in milliseconds since 1970, as time() counts seconds.
inline long long NowMs()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // 100 ns ticks since 1601.
    return static_cast<long long>(ticks.QuadPart / 10000) - 11644473600000LL;
}

// The first second whose outcome is `passing` and that begins at least
// leadMs from now (time to start programs that are to call in it).
inline std::time_t NextSecond(bool passing, long long leadMs = 0, std::uint32_t rate = 10)
{
    std::time_t second = static_cast<std::time_t>((NowMs() + leadMs) / 1000) + 1;
    while (EventPassesIn(second, rate) != passing) {
        ++second;
    }
    return second;
}

// One sleep until the clock shows `second`, then short ones in case time()
// is a little behind the system clock.
inline void SleepUntil(std::time_t second)
{
    const long long left = static_cast<long long>(second) * 1000 - NowMs();
    if (left > 0) {
        Sleep(static_cast<DWORD>(left));
    }
    while (std::time(nullptr) < second) {
        Sleep(1);
    }
}

} // namespace qztest
