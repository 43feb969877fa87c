#pragma once

// Hands every event to several sinks, in order.

#include "Sink.h"

#include <memory>
#include <vector>

namespace Telemetry {

class CompositeSink : public Sink
{
public:
    // No child may be empty.
    explicit CompositeSink(std::vector<std::shared_ptr<Sink>> children);
    ~CompositeSink() override;

    // Every child gets the event whatever the earlier ones answered; true
    // when all answered true (also with no children).
    bool send(const Event& event, const std::vector<Property>& properties) override;
    std::string name() const override;
    // The union of the children's sets.
    FeatureSet supportedFeatures() const override;

private:
    std::vector<std::shared_ptr<Sink>> children;
};

} // namespace Telemetry
