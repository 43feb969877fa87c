/*
 * Follows a number from the sampler function into a ring of fixed size and out again as an average
 * or maximum. The Aggregator works on a shared AggregationInfo, so the tests keep their own
 * pointer to it and watch the ring through its buffer member. The ring appears with the first
 * accepted non-zero window given to impl; sampling before that does nothing. Values are unsigned
 * 64-bit, and sums wrap.
 */
#include "Telemetry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

using namespace Telemetry::Sample;
using std::chrono::minutes;
using std::chrono::seconds;

namespace {

// Fills the ring through push, in order, so more values than slots cause real overwriting.
std::shared_ptr<SampleBuffer> ring(std::size_t capacity, std::initializer_list<std::uint64_t> pushes)
{
    auto buffer = std::make_shared<SampleBuffer>(capacity);
    for (std::uint64_t v : pushes)
        buffer->push(v);
    return buffer;
}

// Slots come in storage order, not by age, and unwritten ones read as 0.
std::vector<std::uint64_t> slots(const SampleBuffer& buffer)
{
    return std::vector<std::uint64_t>(buffer.begin(), buffer.end());
}

// The info starts without a ring, which tests rely on when they expect a null buffer after a
// refused or zero window.
std::shared_ptr<AggregationInfo> info(seconds interval, AggregateFunction aggregate = AverageAggregate,
                                      SamplerFunction sampler = [] { return std::uint64_t{1}; })
{
    return std::make_shared<AggregationInfo>(interval, std::move(sampler), std::move(aggregate), nullptr);
}

constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();

} // namespace

TEST(RingBuffer, OverwritesOldestSlot)
{
    auto buffer = ring(3, {1, 2, 3, 4});
    EXPECT_EQ(buffer->size(), 3u);
    // The fourth push goes to slot 3 mod 3 = 0 and replaces the 1.
    EXPECT_EQ(slots(*buffer), (std::vector<std::uint64_t>{4, 2, 3}));
    // Counts overwritten values too, unlike size.
    EXPECT_EQ(buffer->pushedCount(), 4u);
    EXPECT_EQ(slots(*ring(2, {})), (std::vector<std::uint64_t>{0, 0}));
}

TEST(RingBuffer, CapacityBeyondContainerRaisesLengthError)
{
    // What a negative capacity becomes as size_t.
    EXPECT_THROW(SampleBuffer(static_cast<std::size_t>(-15)), std::length_error);
}

TEST(RingBuffer, ZeroSlotsTakeNoValueAndDoNotDivide)
{
    // Without slots, both the push position (a remainder) and the average would divide by zero, so
    // pushes are dropped and not counted.
    auto buffer = ring(0, {5, 6});
    EXPECT_EQ(buffer->size(), 0u);
    EXPECT_EQ(buffer->pushedCount(), 0u);
    EXPECT_EQ(average(buffer), 0u);
    EXPECT_EQ(maximum(buffer), 0u);
}

TEST(Aggregates, Table)
{
    struct Case
    {
        const char* what;
        std::shared_ptr<SampleBuffer> buffer;
        std::uint64_t average;
        std::uint64_t maximum;
    };
    // The average divides by the number of slots, not of values pushed: 10 in four slots gives 10
    // / 4 = 2. In the wrapping rows, Max + 2 + 0 becomes 1, and 1 / 3 is 0. In the last row, 2^63
    // would be negative if compared as signed, and 1 would win.
    const Case cases[] = {
        {"overwritten ring", ring(3, {1, 2, 3, 4}), 3, 4},
        {"unwritten slots count as zero", ring(4, {10}), 2, 10},
        {"fresh ring", ring(5, {}), 0, 0},
        {"no buffer", nullptr, 0, 0},
        // (Max + Max) mod 2^64 = Max - 1; / 2
        {"sum wraps", ring(2, {Max, Max}), (Max - 1) / 2, Max},
        {"wrap past zero", ring(3, {Max, 2, 0}), 1 / 3, Max},
        {"unsigned comparison", ring(2, {1, std::uint64_t{1} << 63}), std::uint64_t{1} << 62, std::uint64_t{1} << 63},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(average(c.buffer), c.average) << c.what;
        EXPECT_EQ(maximum(c.buffer), c.maximum) << c.what;
        // The function objects must agree with the plain functions, also for a null buffer.
        EXPECT_EQ(AverageAggregate(c.buffer), c.average) << c.what;
        EXPECT_EQ(MaximumAggregate(c.buffer), c.maximum) << c.what;
    }
}

TEST(Aggregator, WindowZeroCreatesNothing)
{
    auto shared = info(seconds(60));
    Aggregator aggregator(shared);
    // Window 0 asks for the current object without creating one, so before any other window it
    // gives null.
    EXPECT_EQ(aggregator.impl(minutes(0)), nullptr);
    EXPECT_EQ(shared->buffer, nullptr);
    EXPECT_EQ(aggregator.info(), shared);
    EXPECT_EQ(aggregator.interval(), seconds(60));
}

TEST(Aggregator, FirstWindowSizesTheRingForGood)
{
    auto shared = info(seconds(60));
    Aggregator aggregator(shared);
    auto first = aggregator.impl(minutes(15));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(shared->buffer, nullptr);
    // 15 minutes are 900 seconds, and 900 / 60 gives 15 slots.
    EXPECT_EQ(shared->buffer->size(), 15u);
    auto buffer = shared->buffer;

    auto second = aggregator.impl(minutes(30));
    EXPECT_NE(second, first);
    // The new window would need 30 slots, but the ring and the samples in it are kept.
    EXPECT_EQ(shared->buffer, buffer);
    EXPECT_EQ(shared->buffer->size(), 15u);
    EXPECT_EQ(aggregator.impl(minutes(0)), second);

    // Capacity truncates: 7 minutes at 120 seconds is 3 slots.
    auto other = info(seconds(120));
    // The temporary Aggregator is gone after this statement; the ring survives in the shared info.
    Aggregator(other).impl(minutes(7));
    EXPECT_EQ(other->buffer->size(), 3u);
}

TEST(Aggregator, ParametersGivingNoSlotsAreRefused)
{
    struct Case
    {
        const char* what;
        seconds interval;
        minutes window;
    };
    // Slots are window seconds divided by interval. One minute at 120 seconds gives 0, while two
    // negatives give -900 / -60 = 15, so checking the quotient alone would accept that row.
    const Case cases[] = {
        {"zero interval", seconds(0), minutes(15)},
        {"negative interval", seconds(-60), minutes(15)},
        {"negative interval and window", seconds(-60), minutes(-15)},
        {"window shorter than one interval", seconds(120), minutes(1)},
        {"negative window", seconds(60), minutes(-15)},
        {"window too long to count in seconds", seconds(60), minutes(std::numeric_limits<minutes::rep>::max())},
        // Times 60 this wraps past 2^64 to +76 seconds: a small ring that looks sound.
        {"negative window beyond 64-bit seconds", seconds(1), minutes(-307445734561825859)},
        {"most negative window", seconds(60), minutes(std::numeric_limits<minutes::rep>::min())},
    };
    for (const Case& c : cases)
    {
        auto shared = info(c.interval);
        Aggregator aggregator(shared);
        EXPECT_THROW(aggregator.impl(c.window), std::length_error) << c.what;
        // A refused window must leave nothing half made, neither a ring nor a current object.
        EXPECT_EQ(shared->buffer, nullptr) << c.what;
        EXPECT_EQ(aggregator.impl(minutes(0)), nullptr) << c.what;
        aggregator.sample(); // still nothing to fill, and no crash
        EXPECT_EQ(Telemetry::valueToString(aggregator), "0") << c.what;
    }
}

TEST(Aggregator, SamplesFillTheRing)
{
    std::uint64_t next = 1;
    auto shared = info(seconds(60), MaximumAggregate, [&] { return next++; });
    Aggregator aggregator(shared);

    aggregator.sample(); // no ring yet: nothing happens, the sampler is not called
    EXPECT_EQ(next, 1u);

    auto impl = aggregator.impl(minutes(3));
    for (int i = 0; i < 4; ++i)
        aggregator.sample(); // 1 2 3 4 into 3 slots
    EXPECT_EQ(slots(*shared->buffer), (std::vector<std::uint64_t>{4, 2, 3}));
    // The object was obtained before any sample was taken, so it must read the ring at the time of
    // the call.
    EXPECT_EQ(impl->aggregateToString(), "4");

    // Empty function objects are accepted at construction and by impl; they throw only when
    // called.
    Aggregator empty(std::make_shared<AggregationInfo>(seconds(60), SamplerFunction(), AggregateFunction(), nullptr));
    auto emptyImpl = empty.impl(minutes(1));
    EXPECT_THROW(empty.sample(), std::bad_function_call);
    EXPECT_THROW(emptyImpl->aggregateToString(), std::bad_function_call);
}

TEST(Aggregator, ConcurrentPushesAndAggregates)
{
    auto buffer = std::make_shared<SampleBuffer>(64);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // Reads made so far; each writer goes on pushing until some were made
    // after its first push, so reads and pushes meet whatever the scheduler does.
    std::atomic<int> reads{0};
    std::atomic<std::uint64_t> pushes{0};
    std::thread reader([&] {
        while (!done.load())
        {
            // Every slot holds 0 or 7: a consistent read never sees anything else.
            const std::uint64_t m = maximum(buffer);
            if (m != 0 && m != 7)
                ++torn;
            if (average(buffer) > 7)
                ++torn;
            ++reads;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            buffer->push(7);
            const int before = reads.load();
            std::uint64_t made = 1;
            // One read may have begun before this writer's first push and finish after it. The
            // second read counted from here must have started later.
            for (; made < 5000 || reads.load() < before + 2; ++made)
                buffer->push(7);
            pushes += made;
        });
    // Writers are joined before the reader is told to stop, because they wait for the read count
    // to rise and would otherwise loop forever.
    for (std::thread& w : writers)
        w.join();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(buffer->pushedCount(), pushes.load());
    // At least 20000 pushes into 64 slots leave no zero behind, so the average is exactly 7.
    EXPECT_EQ(average(buffer), 7u);
}
