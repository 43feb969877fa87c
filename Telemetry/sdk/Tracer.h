#pragma once

// Heartbeat: a detached worker that sends one fixed event through a sink at a
// fixed interval in minutes, optionally until a deadline.

#include "Logger.h"
#include "Seam.h"
#include "Sink.h"
#include "TelemetryTypes.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace Telemetry {

// Length of the worker's minute. Callers keep real minutes; tests shorten it.
struct TracerClock
{
    std::chrono::nanoseconds minute = std::chrono::minutes(1);

    // A long sleep is made of waits of at most this many minutes (one day).
    static constexpr std::int64_t LongestWaitMinutes = 24 * 60;
};

class Tracer
{
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

    Tracer(std::optional<TimePoint> deadline, std::vector<Property> properties, std::shared_ptr<Sink> sink,
           std::shared_ptr<Logger> logger);

    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

    // Takes effect at the worker's next check, after its current sleep.
    void stop();

    // Not stopped, and no deadline or the clock at or before it.
    bool isActive() const;

    // One heartbeat if the tracer is active.
    static void tick(std::shared_ptr<Tracer> tracer);

    const std::optional<TimePoint> deadline;
    const std::vector<Property> properties;
    const std::shared_ptr<Sink> sink;
    const std::shared_ptr<Logger> logger;
    std::atomic<bool> stopped{false};
};

// now + durationMinutes minutes, saturated at the clock's limits.
Tracer::TimePoint tracerDeadline(Tracer::TimePoint now, std::int32_t durationMinutes,
                                 const TracerClock& clock = TracerClock{});

// The pause between heartbeats: intervalMinutes read as signed; 0 or negative
// gives no pause. Not interruptible.
void tracerSleep(std::uint32_t intervalMinutes, const TracerClock& clock = TracerClock{});

// Worker body: tick and sleep while active. A tick that throws is reported
// through the logger and stops the tracer.
void tracerThreadMain(std::shared_ptr<Tracer> tracer, std::uint32_t intervalMinutes, TracerClock clock);

// Starts the worker and detaches it; a null tracer starts nothing. Throws
// std::system_error when the thread cannot be created or detached; a worker
// that cannot be detached ends without a heartbeat before the error leaves.
void startTracerThread(std::shared_ptr<Tracer> tracer, std::uint32_t intervalMinutes,
                       TracerClock clock = TracerClock{});

// How the worker is detached, a process-wide seam (Seam.h): std::thread::detach
// unless a test makes it fail.
struct TracerThreadCalls
{
    void (*detach)(std::thread& worker);
};
const TracerThreadCalls& PlatformTracerThreadCalls();
Seam::Hook<TracerThreadCalls>& TracerThreadCallsHook();

// The clock the tracer reads and the wait its worker sleeps in, a process-wide
// seam (Seam.h): the steady clock and std::this_thread::sleep_until unless a
// test puts a clock of its own in place, whose time moves only when it says.
struct TracerTimeCalls
{
    Tracer::TimePoint (*now)();
    void (*sleepUntil)(Tracer::TimePoint target);
};
const TracerTimeCalls& PlatformTracerTimeCalls();
Seam::Hook<TracerTimeCalls>& TracerTimeCallsHook();

// The current time as the tracer reads it.
Tracer::TimePoint tracerNow();

} // namespace Telemetry
