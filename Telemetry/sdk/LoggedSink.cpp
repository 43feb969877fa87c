#include "LoggedSink.h"

namespace Telemetry {

LoggedSink::LoggedSink(std::shared_ptr<Logger> logger_, std::shared_ptr<Sink> inner_)
    : logger(std::move(logger_)), inner(std::move(inner_))
{
}

LoggedSink::~LoggedSink() = default;

bool LoggedSink::send(const Event& event, const std::vector<Property>& properties)
{
    logger->logInfo(inner->name() + " has received an event");
    const bool taken = inner->send(event, properties);
    if (!taken)
        logger->logError(inner->name() + " was not able to accept the telemetry event");
    return taken;
}

std::string LoggedSink::name() const
{
    return "Logging-Wrapped Sink (" + inner->name() + ")";
}

} // namespace Telemetry
