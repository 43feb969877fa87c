#pragma once

// The object through which a component sends telemetry: merges its default
// properties into each event, checks the sink's features, logs and delivers.

#include "Logger.h"
#include "PropertyBag.h"
#include "Sink.h"
#include "TelemetryTypes.h"
#include "Tracer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Telemetry {

// Name under which the context reports the events it hands over.
inline constexpr std::string_view ContextHandlerName = "Telemetry::Context";

class Context
{
public:
    // sink and logger must not be empty.
    Context(std::string name, std::shared_ptr<Sink> sink, std::shared_ptr<Logger> logger);
    ~Context();

    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    bool send(const Event& event, const std::vector<Property>& properties);
    bool sendEvent(std::string eventName, const std::vector<Property>& properties, Payload payload,
                   std::uint32_t flags);
    bool sendPlainEvent(std::string eventName, const std::vector<Property>& properties, std::uint32_t flags);
    bool sendValueEvent(std::string eventName, const std::vector<Property>& properties, PayloadValue value);
    bool sendBagEvent(const std::string& eventName, const PropertyBag* bag);

    void setProperty(const std::string& propertyName, PropertyValue value, std::uint32_t flags);
    std::optional<std::vector<Property>> getProperties();
    // Renders with the lock held: a function value must not use this context.
    std::optional<std::string> getPropertyValue(const std::string& propertyName);

    bool isSupported(const Event& event, const std::vector<Property>& properties) const;

    // A running tracer is released, not stopped. The clock is for tests.
    void startTracer(std::uint32_t intervalMinutes, std::optional<std::int32_t> durationMinutes,
                     const std::vector<Property>& properties, const TracerClock& clock = TracerClock{});
    void stopTracer();

private:
    std::string name;
    std::vector<Property> defaultProperties;
    std::mutex mutex;
    std::shared_ptr<Logger> logger;
    std::shared_ptr<Sink> sink;
    std::shared_ptr<Tracer> tracer;
};

// Logs the hand-over, sends, and logs a refusal; the sink's answer.
bool deliver(std::shared_ptr<Sink> sink, const Event& event, std::shared_ptr<Logger> logger,
             std::vector<Property> properties);

// Merges extras into base by name: equal names are overridden in place, new
// names appended in order.
void mergeProperties(std::vector<Property>& base, const std::vector<Property>& extras);

using CStringPair = std::pair<const char*, const char*>;

// Each pair becomes a string property with flags 0; a null text is empty.
std::vector<Property>& propertiesFromCStrings(const std::vector<CStringPair>& pairs, std::vector<Property>& out);
std::vector<Property>& propertiesFromCStrings(const PropertyBagItem* first, const PropertyBagItem* last,
                                              std::vector<Property>& out);

} // namespace Telemetry
