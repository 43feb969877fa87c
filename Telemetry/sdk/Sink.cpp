#include "Sink.h"

namespace Telemetry {

Sink::~Sink() = default;

FeatureSet Sink::supportedFeatures() const
{
    return {};
}

namespace {

class NullSink final : public Sink
{
public:
    bool send(const Event&, const std::vector<Property>&) override { return true; }
    std::string name() const override { return {}; }
};

} // namespace

std::shared_ptr<Sink> makeNullSink()
{
    return std::make_shared<NullSink>();
}

} // namespace Telemetry
