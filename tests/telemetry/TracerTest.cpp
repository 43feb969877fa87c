#include "TelemetryTestDoubles.h"

#include <gtest/gtest.h>

#include <system_error>
#include <thread>

using namespace Telemetry;
using namespace std::chrono_literals;
using TelemetryTest::Journal;
using TelemetryTest::RecordingLogger;
using TelemetryTest::RecordingSink;
using TelemetryTest::stringProperty;
using TelemetryTest::text;

namespace {

using Steady = std::chrono::steady_clock;

TracerClock shortMinutes(std::chrono::nanoseconds minute)
{
    TracerClock clock;
    clock.minute = minute;
    return clock;
}

// Waits until nothing but the weak pointer is left of the object.
template <typename T>
bool waitExpired(const std::weak_ptr<T>& weak, std::chrono::milliseconds timeout = 10s)
{
    const auto until = Steady::now() + timeout;
    while (!weak.expired())
    {
        if (Steady::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

const std::string heartbeatLine = "Telemetry event QYX_TRACER/TRACER_MSG has been handled by Telemetry::Context";

} // namespace

TEST(TracerState, ActiveUntilStoppedOrPastDeadline)
{
    auto sink = std::make_shared<RecordingSink>();
    auto logger = std::make_shared<RecordingLogger>();
    Tracer open(std::nullopt, {}, sink, logger);
    EXPECT_TRUE(open.isActive());
    open.stop();
    open.stop();
    EXPECT_FALSE(open.isActive());
    EXPECT_TRUE(open.stopped.load());

    Tracer future(Steady::now() + 1h, {}, sink, logger);
    EXPECT_TRUE(future.isActive());
    Tracer past(Steady::now() - 1ms, {}, sink, logger);
    EXPECT_FALSE(past.isActive());
}

TEST(TracerState, DeadlineArithmeticSaturates)
{
    const Tracer::TimePoint now = Steady::now();
    EXPECT_EQ(tracerDeadline(now, 3), now + 3min);
    EXPECT_EQ(tracerDeadline(now, -1), now - 1min);
    EXPECT_EQ(tracerDeadline(now, 0), now);
    // 2^31 minutes in nanoseconds do not fit in 64 bits.
    EXPECT_EQ(tracerDeadline(now, std::numeric_limits<std::int32_t>::max()), Tracer::TimePoint::max());
    EXPECT_EQ(tracerDeadline(now, std::numeric_limits<std::int32_t>::min()), Tracer::TimePoint::min());
    EXPECT_EQ(tracerDeadline(now, 5, shortMinutes(2ms)), now + 10ms);
}

TEST(TracerTick, SendsTheHeartbeatPastEveryFilter)
{
    auto journal = std::make_shared<Journal>();
    auto sink = std::make_shared<RecordingSink>(journal, "s", FeatureSet{}, false);
    auto logger = std::make_shared<RecordingLogger>(LogNone{});
    auto tracer = std::make_shared<Tracer>(std::nullopt, std::vector<Property>{stringProperty("p", "1", 1)}, sink, logger);

    Tracer::tick(tracer);
    auto got = journal->snapshot();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event.category, "QYX_TRACER");
    EXPECT_EQ(got[0].event.name, "TRACER_MSG");
    EXPECT_EQ(got[0].event.payload.index(), 0u);
    EXPECT_EQ(std::get<0>(got[0].event.payload).index(), 0u);
    EXPECT_EQ(got[0].event.flags, 0u);
    EXPECT_TRUE(got[0].event.sinkMetadata.empty());
    ASSERT_EQ(got[0].properties.size(), 1u);
    EXPECT_EQ(got[0].properties[0].name, "p");

    // No merge and no support check: only the hand-over line and the refusal.
    EXPECT_EQ(logger->infoLines(), std::vector<std::string>{heartbeatLine});
    EXPECT_EQ(logger->errorLines(), std::vector<std::string>{"Could not send telemetry event to sink"});

    tracer->stop();
    Tracer::tick(tracer);
    Tracer::tick(nullptr);
    EXPECT_EQ(journal->count(), 1u);
}

TEST(TracerSleep, NoPauseForZeroOrNegativeCounts)
{
    // With ten-second minutes any real pause would be obvious.
    const TracerClock slow = shortMinutes(10s);
    const auto start = Steady::now();
    tracerSleep(0, slow);
    tracerSleep(0x80000000u, slow);
    tracerSleep(0xFFFFFFFFu, slow);
    EXPECT_LT(Steady::now() - start, 5s);
}

TEST(TracerSleep, LongWaitIsMadeOfDayChunksAndReachesTarget)
{
    // 3000 minutes is more than two days: three chunks of at most 1440 minutes.
    const TracerClock clock = shortMinutes(10us);
    const auto start = Steady::now();
    tracerSleep(3000, clock);
    EXPECT_GE(Steady::now() - start, 30ms);
}

TEST(TracerWorker, IntervalOneDurationThreeGivesThreeHeartbeats)
{
    // A wide minute: a late worker start under load must not cost a beat.
    const TracerClock clock = shortMinutes(400ms);
    auto journal = std::make_shared<Journal>();
    std::weak_ptr<Sink> sinkAlive;
    auto logger = std::make_shared<RecordingLogger>();
    {
        auto sink = std::make_shared<RecordingSink>(journal);
        sinkAlive = sink;
        Context context("ctx", sink, logger);
        context.setProperty("default", std::string("d"), 0);
        context.startTracer(1, 3, {stringProperty("beat", "1")}, clock);
        // Later default changes never reach the heartbeat.
        context.setProperty("late", std::string("x"), 0);
    } // the context goes; the worker holds its own references

    ASSERT_TRUE(waitExpired(sinkAlive)) << "worker did not end after its deadline";
    auto got = journal->snapshot();
    ASSERT_EQ(got.size(), 3u);
    for (const auto& r : got)
    {
        ASSERT_EQ(r.properties.size(), 1u);
        EXPECT_EQ(r.properties[0].name, "beat");
    }
    // Each sleep lasts at least one minute, measured from its start.
    EXPECT_GE(got[1].at - got[0].at, clock.minute);
    EXPECT_GE(got[2].at - got[1].at, clock.minute);
    EXPECT_EQ(logger->infoLines().size(), 3u);
}

TEST(TracerWorker, StopDuringSleepTakesEffectAfterIt)
{
    const TracerClock clock = shortMinutes(1s);
    auto journal = std::make_shared<Journal>();
    auto sink = std::make_shared<RecordingSink>(journal);
    auto tracer = std::make_shared<Tracer>(std::nullopt, std::vector<Property>{}, sink, std::make_shared<RecordingLogger>());
    std::weak_ptr<Tracer> alive = tracer;

    startTracerThread(tracer, 1, clock);
    ASSERT_TRUE(journal->waitFor(1, 10s));
    const auto firstBeat = journal->snapshot()[0].at;
    tracer->stop();
    tracer.reset();
    EXPECT_FALSE(alive.expired()) << "the worker is still asleep";

    ASSERT_TRUE(waitExpired(alive));
    EXPECT_GE(Steady::now() - firstBeat, clock.minute);
    EXPECT_EQ(journal->count(), 1u);
}

TEST(TracerWorker, ContextStopEndsTheWorker)
{
    const TracerClock clock = shortMinutes(250ms);
    auto journal = std::make_shared<Journal>();
    std::weak_ptr<Sink> sinkAlive;
    {
        auto sink = std::make_shared<RecordingSink>(journal);
        sinkAlive = sink;
        Context context("ctx", sink, makeNullLogger());
        context.startTracer(1, std::nullopt, {}, clock);
        ASSERT_TRUE(journal->waitFor(2, 10s));
        context.stopTracer();
    }
    ASSERT_TRUE(waitExpired(sinkAlive));
    const std::size_t beats = journal->count();
    EXPECT_GE(beats, 2u);
    EXPECT_LE(beats, 3u) << "at most the heartbeat before the stop was seen";
}

TEST(TracerWorker, StartingAgainReleasesTheRunningTracerWithoutStoppingIt)
{
    const TracerClock clock = shortMinutes(30ms);
    auto journal = std::make_shared<Journal>();
    std::weak_ptr<Sink> sinkAlive;
    Steady::time_point replacedAt;
    {
        auto sink = std::make_shared<RecordingSink>(journal);
        sinkAlive = sink;
        Context context("ctx", sink, makeNullLogger());
        context.startTracer(1, 20, {stringProperty("beat", "first")}, clock);
        ASSERT_TRUE(journal->waitFor(1, 10s));

        replacedAt = Steady::now();
        context.startTracer(1, std::nullopt, {stringProperty("beat", "second")}, clock);
        // Stops the tracer the context now holds, not the one it let go.
        context.stopTracer();
    }
    ASSERT_TRUE(waitExpired(sinkAlive)) << "the first tracer should end at its deadline";

    std::size_t firstAfter = 0;
    std::size_t second = 0;
    for (const auto& r : journal->snapshot())
    {
        const std::string beat = text(r.properties.at(0));
        if (beat == "second")
            ++second;
        else if (r.at > replacedAt)
            ++firstAfter;
    }
    EXPECT_GE(firstAfter, 2u) << "the released tracer kept beating";
    EXPECT_LE(second, 1u) << "the stopped tracer beat at most once, before its first sleep";
}

TEST(TracerWorker, NegativeDurationEndsAtOnceWithoutHeartbeat)
{
    auto journal = std::make_shared<Journal>();
    std::weak_ptr<Sink> sinkAlive;
    {
        auto sink = std::make_shared<RecordingSink>(journal);
        sinkAlive = sink;
        Context context("ctx", sink, makeNullLogger());
        // Real minutes: had the worker slept even once, it would outlast the wait below.
        context.startTracer(1, -1, {});
    }
    ASSERT_TRUE(waitExpired(sinkAlive));
    EXPECT_EQ(journal->count(), 0u);
}

TEST(TracerWorker, ZeroIntervalBeatsWithoutPauseUntilDeadline)
{
    for (std::uint32_t interval : {0u, 0x80000000u})
    {
        auto journal = std::make_shared<Journal>();
        journal->keepAtMost = 0;
        auto sink = std::make_shared<RecordingSink>(journal);
        // Long enough that a worker started late under load still beats twice.
        auto tracer = std::make_shared<Tracer>(Steady::now() + 500ms, std::vector<Property>{}, sink, makeNullLogger());
        std::weak_ptr<Tracer> alive = tracer;
        startTracerThread(std::move(tracer), interval, shortMinutes(10s));
        ASSERT_TRUE(waitExpired(alive)) << interval;
        EXPECT_GE(journal->count(), 2u) << interval;
    }
}

TEST(TracerWorker, DetachedWorkerOutlivesItsContextAndSurvivesAThrowingTick)
{
    const TracerClock clock = shortMinutes(20ms);
    auto journal = std::make_shared<Journal>();
    auto logger = std::make_shared<RecordingLogger>(LogNone{});
    std::atomic<bool> fail{false};
    std::weak_ptr<Sink> sinkAlive;
    {
        auto sink = std::make_shared<RecordingSink>(journal);
        sink->onSend = [&](const Event&, const std::vector<Property>&) {
            if (fail.load())
                throw std::runtime_error("sink broke");
        };
        sinkAlive = sink;
        Context context("ctx", sink, logger);
        context.startTracer(1, std::nullopt, {}, clock);
        ASSERT_TRUE(journal->waitFor(1, 10s));
    }
    // No deadline and never stopped: the heartbeat goes on without the context.
    const std::size_t atDestruction = journal->count();
    ASSERT_TRUE(journal->waitFor(atDestruction + 2, 10s));

    fail = true;
    ASSERT_TRUE(waitExpired(sinkAlive)) << "a throwing tick must end the worker, not the process";
    const auto errors = logger->errorLines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Tracer stopped after a failed heartbeat: sink broke");
    // LogNone still wrote every heartbeat line.
    const auto infos = logger->infoLines();
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos.front(), heartbeatLine);
}

TEST(TracerWorker, NullTracerStartsNothing)
{
    EXPECT_NO_THROW(startTracerThread(nullptr, 1));
}

TEST(TracerWorker, WorkerThatCannotBeDetachedRaisesTheSystemErrorAndEnds)
{
    TracerThreadCalls calls = PlatformTracerThreadCalls();
    calls.detach = [](std::thread&) { throw std::system_error(std::make_error_code(std::errc::invalid_argument)); };
    Seam::ScopedOverride<TracerThreadCalls> failing(TracerThreadCallsHook(), calls);

    auto journal = std::make_shared<Journal>();
    auto sink = std::make_shared<RecordingSink>(journal);
    auto tracer = std::make_shared<Tracer>(std::nullopt, std::vector<Property>{}, sink, std::make_shared<RecordingLogger>());
    std::weak_ptr<Tracer> alive = tracer;
    EXPECT_THROW(startTracerThread(std::move(tracer), 1, shortMinutes(1ms)), std::system_error);
    // The worker was joined before the error left: it holds nothing and sent nothing.
    EXPECT_TRUE(alive.expired());
    EXPECT_EQ(journal->count(), 0u);
}
