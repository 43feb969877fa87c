#include "SinkFactories.h"

#include "CompositeSink.h"
#include "LocalFileSink.h"
#include "LoggedSink.h"
#include "OrvAnalyticsSink.h"

namespace Telemetry {

std::shared_ptr<Sink>& makeLoggedSink(std::shared_ptr<Sink>& sink, std::shared_ptr<Logger> logger)
{
    sink = std::make_shared<LoggedSink>(std::move(logger), sink);
    return sink;
}

std::shared_ptr<Sink>& withLocalFileSink(std::shared_ptr<Sink>& sink, const std::shared_ptr<Logger>& logger)
{
    std::shared_ptr<Sink> previous = sink;
    auto localFile = std::make_shared<LocalFileSink>(logger, LocalFileSink::debugFilePath());
    sink = std::make_shared<CompositeSink>(std::vector<std::shared_ptr<Sink>>{std::move(previous), std::move(localFile)});
    return sink;
}

std::unique_ptr<Context> makeAnalyticsContext(const std::string& name, bool withLocalFile,
                                              std::shared_ptr<Logger> logger)
{
    std::shared_ptr<Sink> sink = std::make_shared<OrvAnalyticsSink>();
    if (withLocalFile)
        withLocalFileSink(sink, logger);
    makeLoggedSink(sink, logger);
    return std::make_unique<Context>(name, sink, makeNullLogger());
}

} // namespace Telemetry
