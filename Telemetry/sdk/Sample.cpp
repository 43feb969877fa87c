#include "Sample.h"

#include <algorithm>
#include <limits>

namespace Telemetry::Sample {

AggregationInfo::AggregationInfo(std::chrono::seconds interval_, SamplerFunction sampler_,
                                 AggregateFunction aggregate_, std::shared_ptr<SampleBuffer> buffer_)
    : interval(interval_), sampler(std::move(sampler_)), aggregate(std::move(aggregate_)),
      buffer(std::move(buffer_))
{
}

std::size_t ringCapacity(std::chrono::minutes window, std::chrono::seconds interval)
{
    const std::int64_t minutes = static_cast<std::int64_t>(window.count());
    const std::int64_t step = static_cast<std::int64_t>(interval.count());
    if (step <= 0)
        throw std::length_error("Sample aggregation: the sampling interval must be positive");
    if (minutes > std::numeric_limits<std::int64_t>::max() / 60)
        throw std::length_error("Sample aggregation: window too long");
    // With a positive interval a window of no time has no slots; checking here
    // also keeps minutes * 60 from wrapping a huge negative window to a small ring.
    if (minutes <= 0)
        throw std::length_error("Sample aggregation: the window must cover at least one interval");
    const std::int64_t slots = minutes * 60 / step;
    if (slots < 1)
        throw std::length_error("Sample aggregation: the window must cover at least one interval");
    return static_cast<std::size_t>(slots);
}

AggregatorImpl::AggregatorImpl(std::shared_ptr<AggregationInfo> info, std::chrono::minutes window)
    : aggregationInfo(std::move(info))
{
    if (aggregationInfo && !aggregationInfo->buffer)
        aggregationInfo->buffer = std::make_shared<SampleBuffer>(ringCapacity(window, aggregationInfo->interval));
}

std::string AggregatorImpl::aggregateToString()
{
    if (!aggregationInfo)
        return "0";
    return std::to_string(aggregationInfo->aggregate(aggregationInfo->buffer));
}

Aggregator::Aggregator(std::shared_ptr<AggregationInfo> info) : aggregationInfo(std::move(info))
{
}

std::shared_ptr<AggregatorImpl> Aggregator::impl(std::chrono::minutes window)
{
    if (window.count() != 0 && aggregationInfo)
        aggregatorImpl = std::make_shared<AggregatorImpl>(aggregationInfo, window);
    return aggregatorImpl;
}

void Aggregator::sample()
{
    if (!aggregationInfo)
        return;
    std::shared_ptr<SampleBuffer> buffer = aggregationInfo->buffer;
    if (!buffer)
        return;
    const std::uint64_t value = aggregationInfo->sampler();
    buffer->push(value);
}

std::shared_ptr<AggregationInfo> Aggregator::info() const
{
    return aggregationInfo;
}

std::chrono::seconds Aggregator::interval() const
{
    return aggregationInfo ? aggregationInfo->interval : std::chrono::seconds(0);
}

std::uint64_t average(std::shared_ptr<SampleBuffer> buffer)
{
    if (!buffer)
        return 0;
    return buffer->visit([](const std::vector<std::uint64_t>& slots) -> std::uint64_t {
        if (slots.empty())
            return 0;
        std::uint64_t sum = 0; // unsigned: wraps on overflow by design
        for (std::uint64_t v : slots)
            sum += v;
        return sum / slots.size();
    });
}

std::uint64_t maximum(std::shared_ptr<SampleBuffer> buffer)
{
    if (!buffer)
        return 0;
    return buffer->visit([](const std::vector<std::uint64_t>& slots) -> std::uint64_t {
        if (slots.empty())
            return 0;
        return *std::max_element(slots.begin(), slots.end());
    });
}

} // namespace Telemetry::Sample
