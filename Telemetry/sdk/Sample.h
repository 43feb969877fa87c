#pragma once

// Sample aggregation: a sampler fills a fixed ring of slots covering a time
// window; an aggregate function reduces the ring to one number when rendered.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// Fixed-size ring. The slot container is sized once at construction; pushes
// overwrite the oldest slot when the ring is full.
template <typename T, typename Container = std::vector<T>>
class ThreadSafeCircularBuffer
{
public:
    using const_iterator = typename Container::const_iterator;

    explicit ThreadSafeCircularBuffer(std::size_t slotCount)
        : slots(checkedSize(slotCount), T{}), capacity(slotCount)
    {
    }

    ThreadSafeCircularBuffer(const ThreadSafeCircularBuffer&) = delete;
    ThreadSafeCircularBuffer& operator=(const ThreadSafeCircularBuffer&) = delete;

    void push(T value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A ring without slots has nowhere to keep a value.
        if (capacity == 0)
            return;
        slots[static_cast<std::size_t>(writeCount % capacity)] = std::move(value);
        ++writeCount;
    }

    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return slots.size();
    }

    // The iterators stay valid for the ring's life (the container never
    // resizes), but the values behind them may change under a concurrent push;
    // use visit() to read a consistent picture.
    const_iterator begin() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return slots.begin();
    }

    const_iterator end() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return slots.end();
    }

    std::uint64_t pushedCount() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return writeCount;
    }

    // Runs f over the slots with the lock held, so no push lands mid-read.
    template <typename F>
    auto visit(F&& f) const -> decltype(f(std::declval<const Container&>()))
    {
        std::lock_guard<std::mutex> lock(mutex);
        return f(static_cast<const Container&>(slots));
    }

private:
    static std::size_t checkedSize(std::size_t n)
    {
        // Container(n, value) would otherwise throw something else or try a
        // hopeless allocation first.
        if (n > Container().max_size())
            throw std::length_error("ThreadSafeCircularBuffer: capacity too large");
        return n;
    }

    Container slots;
    mutable std::mutex mutex;
    std::uint64_t writeCount = 0;
    std::size_t capacity;
};

namespace Telemetry::Sample {

using SampleBuffer = ThreadSafeCircularBuffer<std::uint64_t, std::vector<std::uint64_t>>;
using AggregateFunction = std::function<std::uint64_t(std::shared_ptr<SampleBuffer>)>;
using SamplerFunction = std::function<std::uint64_t()>;

// What to sample, how often, and how to reduce; shared by every copy of an
// aggregator. The buffer is created by the first AggregatorImpl.
struct AggregationInfo
{
    AggregationInfo(std::chrono::seconds interval, SamplerFunction sampler, AggregateFunction aggregate,
                    std::shared_ptr<SampleBuffer> buffer);

    std::chrono::seconds interval;
    SamplerFunction sampler;
    AggregateFunction aggregate;
    std::shared_ptr<SampleBuffer> buffer;
};

// Ring capacity for a window: window seconds / interval seconds, truncating.
// Throws std::length_error when the interval is not positive or the result
// would be below one slot, so nothing later divides by zero.
std::size_t ringCapacity(std::chrono::minutes window, std::chrono::seconds interval);

class AggregatorImpl
{
public:
    // Creates the shared ring on first use (see ringCapacity for the limits);
    // an existing ring is kept whatever the window.
    AggregatorImpl(std::shared_ptr<AggregationInfo> info, std::chrono::minutes window);

    // Decimal text of the aggregate over the ring.
    std::string aggregateToString();

private:
    std::shared_ptr<AggregationInfo> aggregationInfo;
};

class Aggregator
{
public:
    explicit Aggregator(std::shared_ptr<AggregationInfo> info);

    // A non-zero window makes a new AggregatorImpl (the ring is created only by
    // the first); window 0 only returns the current one, empty if none yet.
    std::shared_ptr<AggregatorImpl> impl(std::chrono::minutes window);

    // Takes one sample into the ring. Before any ring exists there is nowhere
    // to store it, so the sampler is not called.
    void sample();

    std::shared_ptr<AggregationInfo> info() const;
    std::chrono::seconds interval() const;

private:
    std::shared_ptr<AggregationInfo> aggregationInfo;
    std::shared_ptr<AggregatorImpl> aggregatorImpl;
};

// Wrapping sum of all slots over the slot count (unwritten slots count as 0).
std::uint64_t average(std::shared_ptr<SampleBuffer> buffer);
// Largest slot value; 0 for no slots.
std::uint64_t maximum(std::shared_ptr<SampleBuffer> buffer);

} // namespace Telemetry::Sample
