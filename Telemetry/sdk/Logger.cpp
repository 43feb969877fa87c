#include "Logger.h"

namespace Telemetry {

bool isTracerEvent(const Event& event)
{
    return event.category == TracerEventCategory && event.name == TracerEventName;
}

std::string formatPropertyLine(const PropertyLine& line)
{
    return line.first + ": " + line.second;
}

Logger::Logger(LogFilter filter_) : filter(std::move(filter_))
{
}

Logger::~Logger() = default;

bool Logger::shouldLog(const Event& event) const
{
    if (isTracerEvent(event))
        return true;

    struct Match
    {
        const Event& event;
        bool operator()(const LogNone&) const { return false; }
        bool operator()(const LogCategory& f) const { return event.category == f.category; }
        bool operator()(const LogCategoryAndName& f) const
        {
            return event.category == f.category && event.name == f.name;
        }
        bool operator()(const LogAll&) const { return true; }
    };
    return std::visit(Match{event}, filter);
}

bool Logger::shouldLogProperties(const Event& event) const
{
    if (isTracerEvent(event))
        return true;
    if (!shouldLog(event))
        return false;

    struct WithProperties
    {
        bool operator()(const LogNone&) const { return false; }
        bool operator()(const LogCategory& f) const { return f.withProperties; }
        bool operator()(const LogCategoryAndName& f) const { return f.withProperties; }
        bool operator()(const LogAll& f) const { return f.withProperties; }
    };
    return std::visit(WithProperties{}, filter);
}

void Logger::logEvent(const Event& event, std::string_view handler, const std::vector<PropertyLine>& properties)
{
    if (!shouldLog(event))
        return;

    std::string text = "Telemetry event ";
    text += event.category;
    text += '/';
    text += event.name;
    text += " has been handled by ";
    text += handler;

    if (shouldLogProperties(event) && !properties.empty())
    {
        text += ":\n\t";
        bool first = true;
        for (const PropertyLine& line : properties)
        {
            if (!first)
                text += "\n\t";
            first = false;
            text += formatPropertyLine(line);
        }
    }

    logInfo(text);
}

NullLogger::NullLogger() : Logger(LogNone{})
{
}

void NullLogger::logError(std::string_view)
{
}

void NullLogger::logInfo(std::string_view)
{
}

NullLogger::~NullLogger() = default;

std::shared_ptr<Logger> makeNullLogger()
{
    return std::make_shared<NullLogger>();
}

} // namespace Telemetry
