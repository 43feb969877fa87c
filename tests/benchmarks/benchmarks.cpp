// Speed and allocation goals of the trace runtime and the sample ring.
// Prints one line per measurement; exits non-zero when an allocation goal fails.
#include "DeviceIdGenerator.h"
#include "Sample.h"
#include "TraceCapture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

namespace {

std::atomic<long long> gAllocations{0};

struct Measurement
{
    double nanosecondsPerCall;
    long long allocations; // during all measured calls
};

template <typename F>
Measurement Measure(long long calls, F&& f)
{
    using Clock = std::chrono::steady_clock;
    f(); // warm up: first-use work is not what is measured
    const long long allocationsBefore = gAllocations.load();
    const auto start = Clock::now();
    for (long long i = 0; i < calls; ++i) {
        f();
    }
    const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return {elapsed / static_cast<double>(calls), gAllocations.load() - allocationsBefore};
}

int gFailures = 0;

void Report(const char* name, const Measurement& m, long long allowedAllocations)
{
    const bool ok = m.allocations <= allowedAllocations;
    std::printf("%-50s %10.1f ns/call %6lld allocations%s\n", name, m.nanosecondsPerCall, m.allocations,
                ok ? "" : "  <-- allocation goal missed");
    if (!ok) {
        ++gFailures;
    }
}

} // namespace

void* operator new(std::size_t size)
{
    ++gAllocations;
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

int main()
{
    const char text[] = "enabled";
    const DWORD value = 42;
    const void* const end = nullptr;
    {
        TraceCapture capture; // registered, no session
        Report("trace message, provider not enabled", Measure(10'000'000, [&] {
                   TraceLaunchText(KTF_INFO, LaunchTrace::ConnectionBar, text);
               }),
               0);
        capture.enable(8, KTF_ERROR | KTF_INFO);
        Report("trace message, session below level 9", Measure(10'000'000, [&] {
                   TraceLaunchText(KTF_INFO, LaunchTrace::ConnectionBar, text);
               }),
               0);
    }
    {
        // The writer alone, with a TraceEvent that does nothing.
        TraceCalls calls = PlatformTraceCalls();
        calls.traceEvent = [](TRACEHANDLE, PEVENT_TRACE_HEADER) -> ULONG { return 0; };
        Seam::ScopedOverride<TraceCalls> quiet(TraceCallsHook(), calls);
        Report("WriteTraceMessage, 2 arguments", Measure(2'000'000, [&] {
                   WriteTraceMessage(1, kTraceMessageFlags, &kLauncherMessageGuid, 30, static_cast<const void*>(text),
                                     sizeof text, static_cast<const void*>(&value), sizeof value, end);
               }),
               0);
        const void* p = &value;
        const std::size_t s = sizeof value;
        Report("WriteTraceMessage, 9 arguments (joined buffer)", Measure(1'000'000, [&] {
                   WriteTraceMessage(1, kTraceMessageFlags, &kLauncherMessageGuid, 30, p, s, p, s, p, s, p, s, p, s,
                                     p, s, p, s, p, s, p, s, end);
               }),
               0); // LocalAlloc, not the C++ heap
    }
    {
        using Telemetry::Sample::SampleBuffer;
        auto ring = std::make_shared<SampleBuffer>(1440);
        std::uint64_t n = 0;
        Report("sample ring push (1440 slots)", Measure(5'000'000, [&] { ring->push(++n); }), 0);
        volatile std::uint64_t sink = 0;
        Report("average over 1440 slots", Measure(20'000, [&] { sink = Telemetry::Sample::average(ring); }), 0);
        Report("maximum over 1440 slots", Measure(20'000, [&] { sink = Telemetry::Sample::maximum(ring); }), 0);
        (void)sink;
    }
    {
        // Every call asks all three sources (disk, runtime class, user name)
        // anew and hashes: a cost, with no allocation goal.
        std::string id;
        Report("device identifier (createClientID)", Measure(200, [&] {
                   id = OrvantaUtility::DeviceIdGenerator::createClientID();
               }),
               std::numeric_limits<long long>::max());
    }
    return gFailures == 0 ? 0 : 1;
}
