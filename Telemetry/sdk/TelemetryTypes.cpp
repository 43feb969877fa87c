#include "TelemetryTypes.h"

namespace Telemetry {

namespace {

std::string renderAggregator(Sample::Aggregator aggregator)
{
    // Window 0 never creates state; rendering must not bring a ring into being.
    if (std::shared_ptr<Sample::AggregatorImpl> impl = aggregator.impl(std::chrono::minutes(0)))
        return impl->aggregateToString();

    // This copy has no state of its own, but another copy of the same
    // aggregator may already have created the shared ring.
    std::shared_ptr<Sample::AggregationInfo> info = aggregator.info();
    if (info && info->buffer && info->aggregate)
        return std::to_string(info->aggregate(info->buffer));
    return "0";
}

} // namespace

std::string valueToString(PropertyValue value)
{
    switch (value.index())
    {
    case 0:
        return std::move(std::get<0>(value));
    case 1:
        return std::get<1>(value)();
    case 2:
        return renderAggregator(std::get<2>(value));
    default:
        throw std::bad_variant_access();
    }
}

bool shouldOmitEvent(const std::vector<Property>& properties)
{
    for (const Property& property : properties)
    {
        if ((property.flags & 1u) == 0)
            continue;
        if (valueToString(property.value).empty())
            return true;
    }
    return false;
}

std::optional<FeatureCode> payloadFeature(const Payload& payload)
{
    if (payload.valueless_by_exception())
        throw std::bad_variant_access();
    if (payload.index() == 1)
        return FeatureCode{0};

    const PayloadValue& value = std::get<0>(payload);
    switch (value.index())
    {
    case 0:
        return std::nullopt;
    case 1:
        return FeatureCode{2};
    case 2:
        return FeatureCode{3};
    case 3:
        return FeatureCode{4};
    case 4:
        return FeatureCode{5};
    default:
        throw std::bad_variant_access();
    }
}

FeatureSet requiredFeatures(const Event& event, const std::vector<Property>& properties)
{
    FeatureSet codes;
    if (std::optional<FeatureCode> code = payloadFeature(event.payload))
        codes.insert(*code);
    for (const Property& property : properties)
    {
        if (property.flags != 0)
        {
            codes.insert(PropertyFlagsFeature);
            break;
        }
    }
    return codes;
}

} // namespace Telemetry
