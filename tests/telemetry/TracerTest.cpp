#include "TelemetryTestDoubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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

// The tracer's clock while a test holds it: its time moves only when the test
// moves it, and the worker's sleeps wait until it reaches their end. So the
// test decides when each sleep is over, and what the worker does between two
// of them no longer depends on how busy the machine is. While no test holds
// it, it is the steady clock. One clock and one table for the program, put in
// place once and never destroyed: a worker that a failed test left asleep
// still holds them.
class ManualClock
{
public:
    using TimePoint = Tracer::TimePoint;
    struct Wait
    {
        TimePoint began;
        TimePoint until;
    };

    // Held for one test: the clock starts at zero with no waits. With
    // `follow`, a sleep moves the time to its own end at once, for a test that
    // sleeps on its own thread. When it goes, sleeps still waiting end.
    class Held
    {
    public:
        explicit Held(bool follow = false)
        {
            static const auto* const installed = new Seam::ScopedOverride<TracerTimeCalls>(TracerTimeCallsHook(), kCalls);
            (void)installed;
            shared().take(follow);
        }
        ~Held() { shared().release(); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ManualClock* operator->() const { return &shared(); }

    private:
        static TimePoint Now() { return shared().now(); }
        static void SleepUntil(TimePoint until) { shared().sleepUntil(until); }
        static constexpr TracerTimeCalls kCalls = {&Now, &SleepUntil};
    };

    TimePoint now()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_ ? time_ : Steady::now();
    }

    void sleepUntil(TimePoint until)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!held_)
        {
            lock.unlock();
            std::this_thread::sleep_until(until);
            return;
        }
        waits_.push_back({time_, until});
        if (follow_ && time_ < until)
            time_ = until;
        pending_.push_back(until);
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_ || time_ >= until; });
        pending_.erase(std::find(pending_.begin(), pending_.end(), until));
        changed_.notify_all();
    }

    std::vector<Wait> waits()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waits_;
    }

    void moveTo(TimePoint time)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        time_ = time;
        changed_.notify_all();
    }

    // Until `count` sleeps have begun. False after a minute of the machine's
    // own time: a worker that never gets to its sleep.
    bool awaitWaits(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return waits_.size() >= count; });
    }

    // Ends every sleep `late` after its end, each as soon as it has begun,
    // until nothing is left of `alive`: a real sleep never ends before its
    // target, and a check just after it sees the time a little past it. False
    // after a minute of the machine's own time.
    template <typename T>
    bool runUntilGone(const std::weak_ptr<T>& alive, std::chrono::nanoseconds late)
    {
        const auto giveUp = Steady::now() + 60s;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;)
        {
            std::optional<TimePoint> next;
            for (const TimePoint until : pending_)
            {
                if (until > time_ && (!next || until < *next))
                    next = until;
            }
            if (next)
            {
                time_ = *next + late;
                changed_.notify_all();
                continue;
            }
            if (alive.expired())
                return true;
            if (Steady::now() > giveUp)
                return false;
            // The worker is between two sleeps, or ending: nothing tells which.
            changed_.wait_for(lock, 5ms);
        }
    }

private:
    static ManualClock& shared()
    {
        static ManualClock* clock = new ManualClock();
        return *clock;
    }

    void take(bool follow)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        time_ = TimePoint{};
        waits_.clear();
        follow_ = follow;
        held_ = true;
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    TimePoint time_{};
    std::vector<Wait> waits_;
    std::vector<TimePoint> pending_;
    bool follow_ = false;
    bool held_ = false;
};

constexpr auto kLate = 1ms;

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
    const ManualClock::Held clock(true);
    tracerSleep(0);
    tracerSleep(0x80000000u);
    tracerSleep(0xFFFFFFFFu);
    EXPECT_TRUE(clock->waits().empty()) << "a pause was asked for";
    EXPECT_EQ(clock->now(), ManualClock::TimePoint{});
}

TEST(TracerSleep, LongWaitIsMadeOfDayChunksAndReachesTarget)
{
    // 3000 minutes is more than two days: three chunks of at most 1440 minutes.
    const ManualClock::Held clock(true);
    const ManualClock::TimePoint start = clock->now();
    tracerSleep(3000);
    EXPECT_GE(clock->now() - start, 3000min);
    const std::vector<ManualClock::Wait> waits = clock->waits();
    ASSERT_EQ(waits.size(), 3u);
    EXPECT_EQ(waits[0].until - start, 1440min);
    EXPECT_EQ(waits[1].until - start, 2880min);
    EXPECT_EQ(waits[2].until - start, 3000min);
}

TEST(TracerWorker, IntervalOneDurationThreeGivesThreeHeartbeats)
{
    const ManualClock::Held clock;
    const TracerClock minutes;
    auto journal = std::make_shared<Journal>();
    std::weak_ptr<Sink> sinkAlive;
    auto logger = std::make_shared<RecordingLogger>();
    {
        auto sink = std::make_shared<RecordingSink>(journal);
        sinkAlive = sink;
        Context context("ctx", sink, logger);
        context.setProperty("default", std::string("d"), 0);
        context.startTracer(1, 3, {stringProperty("beat", "1")});
        // Later default changes never reach the heartbeat.
        context.setProperty("late", std::string("x"), 0);
    } // the context goes; the worker holds its own references

    ASSERT_TRUE(clock->runUntilGone(sinkAlive, kLate)) << "worker did not end after its deadline";
    auto got = journal->snapshot();
    ASSERT_EQ(got.size(), 3u);
    for (const auto& r : got)
    {
        ASSERT_EQ(r.properties.size(), 1u);
        EXPECT_EQ(r.properties[0].name, "beat");
    }
    // Each sleep lasts at least one minute, measured from its start.
    EXPECT_GE(got[1].at - got[0].at, minutes.minute);
    EXPECT_GE(got[2].at - got[1].at, minutes.minute);
    for (const ManualClock::Wait& wait : clock->waits())
        EXPECT_EQ(wait.until - wait.began, minutes.minute);
    EXPECT_EQ(logger->infoLines().size(), 3u);
}

TEST(TracerWorker, StopDuringSleepTakesEffectAfterIt)
{
    const ManualClock::Held clock;
    const TracerClock minutes;
    auto journal = std::make_shared<Journal>();
    auto sink = std::make_shared<RecordingSink>(journal);
    auto tracer = std::make_shared<Tracer>(std::nullopt, std::vector<Property>{}, sink, std::make_shared<RecordingLogger>());
    std::weak_ptr<Tracer> alive = tracer;

    startTracerThread(tracer, 1);
    ASSERT_TRUE(clock->awaitWaits(1)) << "the worker never went to sleep";
    ASSERT_EQ(journal->count(), 1u);
    const auto firstBeat = journal->snapshot()[0].at;
    tracer->stop();
    tracer.reset();
    EXPECT_FALSE(alive.expired()) << "the worker is still asleep";

    ASSERT_TRUE(clock->runUntilGone(alive, kLate));
    EXPECT_GE(clock->now() - firstBeat, minutes.minute);
    EXPECT_EQ(journal->count(), 1u);
}

TEST(TracerWorker, ContextStopEndsTheWorker)
{
    const ManualClock::Held clock;
    auto journal = std::make_shared<Journal>();
    std::weak_ptr<Sink> sinkAlive;
    {
        auto sink = std::make_shared<RecordingSink>(journal);
        sinkAlive = sink;
        Context context("ctx", sink, makeNullLogger());
        context.startTracer(1, std::nullopt, {});
        // The second heartbeat, and the worker asleep after it.
        ASSERT_TRUE(clock->awaitWaits(1));
        clock->moveTo(clock->waits().back().until + kLate);
        ASSERT_TRUE(clock->awaitWaits(2));
        ASSERT_EQ(journal->count(), 2u);
        context.stopTracer();
    }
    ASSERT_TRUE(clock->runUntilGone(sinkAlive, kLate));
    const std::size_t beats = journal->count();
    EXPECT_GE(beats, 2u);
    EXPECT_LE(beats, 3u) << "at most the heartbeat before the stop was seen";
}

TEST(TracerWorker, StartingAgainReleasesTheRunningTracerWithoutStoppingIt)
{
    const ManualClock::Held clock;
    auto journal = std::make_shared<Journal>();
    std::weak_ptr<Sink> sinkAlive;
    Tracer::TimePoint replacedAt;
    {
        auto sink = std::make_shared<RecordingSink>(journal);
        sinkAlive = sink;
        Context context("ctx", sink, makeNullLogger());
        context.startTracer(1, 20, {stringProperty("beat", "first")});
        ASSERT_TRUE(clock->awaitWaits(1));

        replacedAt = clock->now();
        context.startTracer(1, std::nullopt, {stringProperty("beat", "second")});
        // The new tracer has sent its first heartbeat and sleeps: the stop
        // comes during that sleep.
        ASSERT_TRUE(clock->awaitWaits(2));
        // Stops the tracer the context now holds, not the one it let go.
        context.stopTracer();
    }
    ASSERT_TRUE(clock->runUntilGone(sinkAlive, kLate)) << "the first tracer should end at its deadline";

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
    const ManualClock::Held clock;
    auto journal = std::make_shared<Journal>();
    std::weak_ptr<Sink> sinkAlive;
    {
        auto sink = std::make_shared<RecordingSink>(journal);
        sinkAlive = sink;
        Context context("ctx", sink, makeNullLogger());
        // Had the worker slept even once, it would sleep on: the clock does
        // not move.
        context.startTracer(1, -1, {});
    }
    ASSERT_TRUE(waitExpired(sinkAlive));
    EXPECT_EQ(journal->count(), 0u);
    EXPECT_TRUE(clock->waits().empty());
}

TEST(TracerWorker, ZeroIntervalBeatsWithoutPauseUntilDeadline)
{
    for (std::uint32_t interval : {0u, 0x80000000u})
    {
        const ManualClock::Held clock;
        const Tracer::TimePoint deadline = clock->now() + 500ms;
        auto journal = std::make_shared<Journal>();
        journal->keepAtMost = 0;
        auto sink = std::make_shared<RecordingSink>(journal);
        // The time passes the deadline during the third heartbeat.
        std::size_t beats = 0;
        sink->onSend = [&](const Event&, const std::vector<Property>&) {
            if (++beats == 3)
                clock->moveTo(deadline + kLate);
        };
        auto tracer = std::make_shared<Tracer>(deadline, std::vector<Property>{}, sink, makeNullLogger());
        std::weak_ptr<Tracer> alive = tracer;
        startTracerThread(std::move(tracer), interval);
        ASSERT_TRUE(waitExpired(alive)) << interval;
        EXPECT_GE(journal->count(), 2u) << interval;
        EXPECT_TRUE(clock->waits().empty()) << interval << ": a pause was asked for";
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
