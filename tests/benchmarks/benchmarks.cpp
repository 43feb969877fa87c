// Speed and allocation goals of the trace runtime and the sample ring, the
// cost of a decision event beside the platform work of a launch, and the
// library's load and unload beside a DLL that does nothing.
// Prints one line per measurement; exits non-zero when an allocation goal fails
// or the load cost misses its aim or could not be measured.
#include "DeviceIdGenerator.h"
#include "Exports.h"
#include "Sample.h"
#include "SampledSeconds.h"
#include "TelemetryEvent.h"
#include "TestSupport.h"
#include "TraceCapture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <new>
#include <string>
#include <vector>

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

// Calls f over and over inside one second whose sampling outcome is `passing`
// (the decision event's sink draws once per call from a generator seeded with
// the second), for at most half of it; a run that crosses into the next second
// is thrown away and made again. Nanoseconds per call, or a negative value
// when no second could be used.
template <typename F>
Measurement MeasureInSecond(bool passing, F&& f)
{
    using Clock = std::chrono::steady_clock;
    f(); // first use: the bridge and the library are set up once per process
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::time_t second = qztest::NextSecond(passing);
        qztest::SleepUntil(second);
        const long long allocationsBefore = gAllocations.load();
        const auto start = Clock::now();
        long long calls = 0;
        while (calls < 2000 && Clock::now() - start < std::chrono::milliseconds(500)) {
            f();
            ++calls;
        }
        const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        if (std::time(nullptr) != second || calls == 0) {
            continue;
        }
        return {elapsed / static_cast<double>(calls), (gAllocations.load() - allocationsBefore) / calls};
    }
    return {-1.0, 0};
}

void NoEvent(const std::vector<Telemetry::Property>&, const std::string&) {}

// The launcher's decision event, in a second that passes and in one that
// drops it, beside a launch's own platform work (admission, decision,
// publisher check, hand-over, process start) with the event left out. The
// launch needs the signed stand-in viewer beside this program and the test
// root in the prefix, which is put there for the run.
void DecisionEventShareOfALaunch()
{
    SetEnvironmentVariableW(L"TALLYPORT_RECORD", nullptr); // the stand-in formats, writes nothing
    SetEnvironmentVariableW(L"QZ_VIEWER_RECORD", nullptr);
    const std::vector<Telemetry::Property> properties = {{"LegacyPanorelEnabled", std::string("false"), 0}};
    const Measurement passing =
        MeasureInSecond(true, [&] { SendTelemetryEvent(properties, kPanorelEventName); });
    const Measurement dropped =
        MeasureInSecond(false, [&] { SendTelemetryEvent(properties, kPanorelEventName); });
    std::printf("%-50s %10.1f ns/call %6lld allocations/call\n", "decision event, second that passes", passing.nanosecondsPerCall,
                passing.allocations);
    std::printf("%-50s %10.1f ns/call %6lld allocations/call\n", "decision event, second that drops it",
                dropped.nanosecondsPerCall, dropped.allocations);
    const Measurement deviceId = Measure(50, [] { (void)CurrentDeviceIdUtf8(); });
    std::printf("%-50s %10.1f ns/call\n", "  of which the device identifier", deviceId.nanosecondsPerCall);

    const std::wstring root = qztest::BinDir() + L"\\qz_test_root.exe";
    const bool rootInstalled = qztest::RunProgram(root, L"install", {}, false, 120000).exitCode == 0;
    const std::wstring request =
        L"/KUAContents:\"[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=1\r\n\" /clsessionid:7";
    Measurement launch{-1.0, 0};
    {
        const Seam::ScopedOverride<TelemetryEventCalls> quiet(TelemetryEventCallsHook(), {&NoEvent, nullptr});
        if (rootInstalled && QzLauncher_Launch(request.c_str())) {
            launch = Measure(20, [&] { QzLauncher_Launch(request.c_str()); });
        }
    }
    if (rootInstalled) {
        qztest::RunProgram(root, L"remove", {}, false, 120000);
    }
    if (launch.nanosecondsPerCall < 0 || passing.nanosecondsPerCall < 0 || dropped.nanosecondsPerCall < 0) {
        std::printf("%-50s (not measured: %s)\n", "launch, platform work without the event",
                    launch.nanosecondsPerCall < 0 ? "the launch was refused here" : "no usable second");
        return;
    }
    std::printf("%-50s %10.1f ns/call\n", "launch, platform work without the event", launch.nanosecondsPerCall);
    const double average = 0.1 * passing.nanosecondsPerCall + 0.9 * dropped.nanosecondsPerCall;
    std::printf("decision event as a share of a launch: %.2f%% passing, %.2f%% dropped, %.2f%% on average (aim: at most 5%%)\n",
                100.0 * passing.nanosecondsPerCall / launch.nanosecondsPerCall,
                100.0 * dropped.nanosecondsPerCall / launch.nanosecondsPerCall,
                100.0 * average / launch.nanosecondsPerCall);
}

// The load cost comes from a program of its own, qz_load_cost: this one links
// the launcher core, so orvmui.dll is loaded here for good, whereas a host
// loads it with the library. It exits with 1 when the ratio misses its aim,
// 2 when it could not measure; either is a failure here.
void LoadCostInAFreshProcess()
{
    const std::wstring program = qztest::BinDir() + L"\\qz_load_cost.exe";
    const qztest::ProgramRun run = qztest::RunProgram(program, L"", {}, false, 120000);
    for (const std::string& line : run.lines) {
        std::printf("%s\n", line.c_str());
    }
    const bool ended = run.started && !run.timedOut && !run.crashed;
    if (ended && run.exitCode == 0) {
        return;
    }
    ++gFailures;
    if (ended && run.exitCode == 1) {
        return; // it said so itself
    }
    std::printf("%-50s (not measured: qz_load_cost.exe %s)\n", "load and unload",
                !run.started ? "did not start" : run.timedOut ? "did not finish" : "failed");
}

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
    DecisionEventShareOfALaunch();
    LoadCostInAFreshProcess();
    return gFailures == 0 ? 0 : 1;
}
