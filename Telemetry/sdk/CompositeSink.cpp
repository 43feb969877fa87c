#include "CompositeSink.h"

namespace Telemetry {

CompositeSink::CompositeSink(std::vector<std::shared_ptr<Sink>> children_) : children(std::move(children_))
{
}

CompositeSink::~CompositeSink() = default;

bool CompositeSink::send(const Event& event, const std::vector<Property>& properties)
{
    bool all = true;
    for (const std::shared_ptr<Sink>& child : children)
    {
        if (!child->send(event, properties))
            all = false;
    }
    return all;
}

std::string CompositeSink::name() const
{
    return "CompositeSink";
}

FeatureSet CompositeSink::supportedFeatures() const
{
    FeatureSet codes;
    for (const std::shared_ptr<Sink>& child : children)
    {
        const FeatureSet childCodes = child->supportedFeatures();
        codes.insert(childCodes.begin(), childCodes.end());
    }
    return codes;
}

} // namespace Telemetry
