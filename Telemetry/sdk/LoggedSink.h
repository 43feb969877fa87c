#pragma once

// Wraps one sink and reports each hand-over and each refusal through a logger.

#include "Logger.h"
#include "Sink.h"

#include <memory>

namespace Telemetry {

class LoggedSink : public Sink
{
public:
    // Neither may be empty.
    LoggedSink(std::shared_ptr<Logger> logger, std::shared_ptr<Sink> inner);
    ~LoggedSink() override;

    bool send(const Event& event, const std::vector<Property>& properties) override;
    // "Logging-Wrapped Sink (" + the inner sink's name + ")". The feature set
    // is the base's empty one: the inner sink's is not passed on.
    std::string name() const override;

private:
    std::shared_ptr<Logger> logger;
    std::shared_ptr<Sink> inner;
};

} // namespace Telemetry
