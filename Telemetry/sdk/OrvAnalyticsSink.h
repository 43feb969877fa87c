#pragma once

// Sends events through the procedural loader's forwarder of
// OrvAnalyticsLogEventWithProperties. It does not load the library: its sends
// fail until LoadAnalyticsLibrary has bound that export.

#include "Sink.h"

namespace Telemetry {

class OrvAnalyticsSink : public Sink
{
public:
    ~OrvAnalyticsSink() override;

    // True without a call when the event is to be omitted; otherwise true
    // exactly when the library answers 1. Empty texts are left out; the
    // last non-empty "label" goes as the label, never as a pair.
    bool send(const Event& event, const std::vector<Property>& properties) override;
    std::string name() const override;
    FeatureSet supportedFeatures() const override;
};

} // namespace Telemetry
