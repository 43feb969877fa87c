#include "OrvAnalyticsSink.h"

#include "AnalyticsLoader.h"
#include "TelemetryConstants.h"

#include <string>
#include <vector>

namespace Telemetry {

namespace {

constexpr char kLabelName[] = "label";

} // namespace

OrvAnalyticsSink::~OrvAnalyticsSink() = default;

bool OrvAnalyticsSink::send(const Event& event, const std::vector<Property>& properties)
{
    const std::string category = event.category;
    const std::string eventName = event.name;

    if (shouldOmitEvent(properties))
        return true;

    // The texts live in these strings until the call has returned; a pair's
    // key is the property's own name.
    std::vector<std::string> texts;
    texts.reserve(properties.size());
    std::vector<AnalyticsKeyValue> pairs;
    std::string label;
    bool hasLabel = false;
    for (const Property& property : properties)
    {
        std::string text = valueToString(property.value);
        if (text.empty())
            continue;
        if (property.name == kLabelName)
        {
            label = std::move(text);
            hasLabel = true;
            continue;
        }
        texts.push_back(std::move(text));
        pairs.push_back(AnalyticsKeyValue{property.name.c_str(), nullptr});
    }
    for (std::size_t i = 0; i < pairs.size(); ++i)
        pairs[i].value = texts[i].c_str();

    const std::int32_t answer = AnalyticsSinkLogEventWithProperties(
        category.c_str(), eventName.c_str(), hasLabel ? label.c_str() : nullptr, 1,
        pairs.empty() ? nullptr : pairs.data(), static_cast<std::int32_t>(pairs.size()), event.flags == 0);
    return answer == 1;
}

std::string OrvAnalyticsSink::name() const
{
    return OrvAnalyticsSinkName;
}

FeatureSet OrvAnalyticsSink::supportedFeatures() const
{
    return {PropertyFlagsFeature};
}

} // namespace Telemetry
