#pragma once

// Reporting channel of the kit. A logger filters events itself and builds
// their lines; subclasses only decide where finished texts go.

#include "TelemetryTypes.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace Telemetry {

struct LogNone
{
};

struct LogCategory
{
    std::string category;
    bool withProperties = false;
};

struct LogCategoryAndName
{
    std::string category;
    std::string name;
    bool withProperties = false;
};

struct LogAll
{
    bool withProperties = false;
};

using LogFilter = std::variant<LogNone, LogCategory, LogCategoryAndName, LogAll>;

using PropertyLine = std::pair<std::string, std::string>;

// Category and name of the tracer's heartbeat, which every filter lets through.
inline constexpr std::string_view TracerEventCategory = "QYX_TRACER";
inline constexpr std::string_view TracerEventName = "TRACER_MSG";

bool isTracerEvent(const Event& event);

// key + ": " + value
std::string formatPropertyLine(const PropertyLine& line);

class Logger
{
public:
    explicit Logger(LogFilter filter);

    // Output of finished texts. Implementations that write anywhere must guard
    // their own output: one logger may serve several threads.
    virtual void logError(std::string_view text) = 0;
    virtual void logInfo(std::string_view text) = 0;
    virtual ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // One logInfo line for the event if the filter lets it through.
    void logEvent(const Event& event, std::string_view handler, const std::vector<PropertyLine>& properties);

    bool shouldLog(const Event& event) const;
    bool shouldLogProperties(const Event& event) const;

    const LogFilter filter;
};

// Filters everything out and discards what it is given.
class NullLogger : public Logger
{
public:
    NullLogger();
    void logError(std::string_view text) override;
    void logInfo(std::string_view text) override;
    ~NullLogger() override;
};

std::shared_ptr<Logger> makeNullLogger();

} // namespace Telemetry
