#pragma once

// Wrapping and combining sinks, and a ready context around the
// analytics-library sink.

#include "Context.h"
#include "Logger.h"
#include "Sink.h"

#include <memory>
#include <string>

namespace Telemetry {

// sink now points to a LoggedSink around the sink it pointed to.
std::shared_ptr<Sink>& makeLoggedSink(std::shared_ptr<Sink>& sink, std::shared_ptr<Logger> logger);

// sink now points to a CompositeSink of the sink it pointed to and a new
// LocalFileSink on LocalFileSink::debugFilePath.
std::shared_ptr<Sink>& withLocalFileSink(std::shared_ptr<Sink>& sink, const std::shared_ptr<Logger>& logger);

// A context whose sink is an OrvAnalyticsSink, paired with a local-file sink
// when withLocalFile is set, always wrapped in a LoggedSink that reports to
// logger. The context itself logs nothing.
std::unique_ptr<Context> makeAnalyticsContext(const std::string& name, bool withLocalFile,
                                              std::shared_ptr<Logger> logger);

} // namespace Telemetry
