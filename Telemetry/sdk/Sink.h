#pragma once

// Base of every place a context's events end up.

#include "TelemetryTypes.h"

#include <memory>
#include <string>
#include <vector>

namespace Telemetry {

class Sink
{
public:
    virtual ~Sink();

    // properties is the merged list of the context. True when the sink took
    // the event. May be called from several threads at once.
    virtual bool send(const Event& event, const std::vector<Property>& properties) = 0;

    // Also the key of this sink's entry in Event::sinkMetadata.
    virtual std::string name() const = 0;

    // Feature codes this sink handles; none unless a sink says otherwise.
    virtual FeatureSet supportedFeatures() const;

protected:
    Sink() = default;
    Sink(const Sink&) = default;
    Sink& operator=(const Sink&) = default;
};

// A sink that takes every event and does nothing with it.
std::shared_ptr<Sink> makeNullSink();

} // namespace Telemetry
