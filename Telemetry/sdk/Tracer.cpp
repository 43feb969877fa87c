#include "Tracer.h"

#include "Context.h"

#include <exception>
#include <future>
#include <limits>
#include <thread>

namespace Telemetry {

namespace {

using Nanos = std::chrono::nanoseconds;

// t + count * unit without signed overflow: saturates at the clock's limits.
Tracer::TimePoint addMinutes(Tracer::TimePoint t, std::int64_t count, Nanos unit)
{
    using Rep = Nanos::rep;
    constexpr Rep maxRep = std::numeric_limits<Rep>::max();
    constexpr Rep minRep = std::numeric_limits<Rep>::min();
    const Rep base = t.time_since_epoch().count();
    const Rep step = unit.count();

    if (count == 0 || step == 0)
        return t;
    if (step < 0)
        return t; // a negative minute is meaningless; no movement

    Rep offset = 0;
    if (count > 0)
    {
        if (count > maxRep / step)
            return Tracer::TimePoint::max();
        offset = count * step;
        if (base > maxRep - offset)
            return Tracer::TimePoint::max();
    }
    else
    {
        if (count < minRep / step)
            return Tracer::TimePoint::min();
        offset = count * step;
        if (base < minRep - offset)
            return Tracer::TimePoint::min();
    }
    return Tracer::TimePoint(Nanos(base + offset));
}

void reportTickFailure(const std::shared_ptr<Tracer>& tracer, const char* what)
{
    try
    {
        if (tracer->logger)
            tracer->logger->logError(std::string("Tracer stopped after a failed heartbeat: ") + what);
    }
    catch (...)
    {
        // The logger failed as well; nothing is left to report through.
    }
}

void detachWorker(std::thread& worker)
{
    worker.detach();
}

constexpr TracerThreadCalls platformThreadCalls = {&detachWorker};
Seam::Hook<TracerThreadCalls> threadCallsHook(platformThreadCalls);

Tracer::TimePoint steadyNow()
{
    return Tracer::Clock::now();
}

void steadySleepUntil(Tracer::TimePoint target)
{
    std::this_thread::sleep_until(target);
}

constexpr TracerTimeCalls platformTimeCalls = {&steadyNow, &steadySleepUntil};
Seam::Hook<TracerTimeCalls> timeCallsHook(platformTimeCalls);

} // namespace

const TracerThreadCalls& PlatformTracerThreadCalls()
{
    return platformThreadCalls;
}

Seam::Hook<TracerThreadCalls>& TracerThreadCallsHook()
{
    return threadCallsHook;
}

const TracerTimeCalls& PlatformTracerTimeCalls()
{
    return platformTimeCalls;
}

Seam::Hook<TracerTimeCalls>& TracerTimeCallsHook()
{
    return timeCallsHook;
}

Tracer::TimePoint tracerNow()
{
    return timeCallsHook.current().now();
}

Tracer::Tracer(std::optional<TimePoint> deadline_, std::vector<Property> properties_, std::shared_ptr<Sink> sink_,
               std::shared_ptr<Logger> logger_)
    : deadline(deadline_), properties(std::move(properties_)), sink(std::move(sink_)), logger(std::move(logger_))
{
}

void Tracer::stop()
{
    stopped.exchange(true);
}

bool Tracer::isActive() const
{
    if (stopped.load())
        return false;
    if (!deadline)
        return true;
    return tracerNow() <= *deadline;
}

void Tracer::tick(std::shared_ptr<Tracer> tracer)
{
    if (!tracer || !tracer->isActive())
        return;
    Event heartbeat{std::string(TracerEventCategory), std::string(TracerEventName), Payload{}, 0, {}};
    deliver(tracer->sink, heartbeat, tracer->logger, tracer->properties);
}

Tracer::TimePoint tracerDeadline(Tracer::TimePoint now, std::int32_t durationMinutes, const TracerClock& clock)
{
    return addMinutes(now, durationMinutes, clock.minute);
}

void tracerSleep(std::uint32_t intervalMinutes, const TracerClock& clock)
{
    const std::int32_t minutes = static_cast<std::int32_t>(intervalMinutes);
    if (minutes <= 0)
        return;

    const TracerTimeCalls& time = timeCallsHook.current();
    const Tracer::TimePoint target = addMinutes(time.now(), minutes, clock.minute);
    for (;;)
    {
        const Tracer::TimePoint now = time.now();
        if (now >= target)
            return;
        const Tracer::TimePoint step = addMinutes(now, TracerClock::LongestWaitMinutes, clock.minute);
        time.sleepUntil(step < target ? step : target);
    }
}

void tracerThreadMain(std::shared_ptr<Tracer> tracer, std::uint32_t intervalMinutes, TracerClock clock)
{
    if (!tracer)
        return;
    // Nothing may escape a detached thread: it would end the process.
    try
    {
        while (tracer->isActive())
        {
            Tracer::tick(tracer);
            tracerSleep(intervalMinutes, clock);
        }
    }
    catch (const std::exception& e)
    {
        tracer->stop();
        reportTickFailure(tracer, e.what());
    }
    catch (...)
    {
        tracer->stop();
        reportTickFailure(tracer, "unknown exception");
    }
    tracer.reset();
}

void startTracerThread(std::shared_ptr<Tracer> tracer, std::uint32_t intervalMinutes, TracerClock clock)
{
    if (!tracer)
        return;
    // The worker starts its loop only once it is detached. When detaching
    // fails it ends at once and is joined, so the caller receives the error;
    // a thread object still joinable when the error unwinds it would end the
    // process instead.
    std::promise<bool> detached;
    std::thread worker(
        [gate = detached.get_future(), tracer = std::move(tracer), intervalMinutes, clock]() mutable {
            bool run = false;
            try
            {
                run = gate.get();
            }
            catch (...)
            {
            }
            if (run)
                tracerThreadMain(std::move(tracer), intervalMinutes, clock);
        });
    try
    {
        threadCallsHook.current().detach(worker);
    }
    catch (...)
    {
        detached.set_value(false);
        if (worker.joinable())
            worker.join();
        throw;
    }
    detached.set_value(true);
}

} // namespace Telemetry
