#include "Context.h"

namespace Telemetry {

namespace {

Property* findByName(std::vector<Property>& list, const std::string& propertyName)
{
    for (Property& property : list)
    {
        if (property.name == propertyName)
            return &property;
    }
    return nullptr;
}

std::string textOrEmpty(const char* text)
{
    return text ? std::string(text) : std::string();
}

} // namespace

Context::Context(std::string name_, std::shared_ptr<Sink> sink_, std::shared_ptr<Logger> logger_)
    : name(std::move(name_)), logger(std::move(logger_)), sink(std::move(sink_))
{
}

// Members go in reverse order: tracer, sink, logger, then the defaults and the
// name. A running tracer is not stopped; its worker holds its own reference.
Context::~Context() = default;

void mergeProperties(std::vector<Property>& base, const std::vector<Property>& extras)
{
    for (const Property& extra : extras)
    {
        if (Property* existing = findByName(base, extra.name))
        {
            existing->value = extra.value;
            existing->flags = extra.flags;
        }
        else
        {
            base.push_back(extra);
        }
    }
}

bool Context::send(const Event& event, const std::vector<Property>& properties)
{
    std::vector<Property> merged;
    {
        std::lock_guard<std::mutex> lock(mutex);
        merged = defaultProperties;
    }
    mergeProperties(merged, properties);

    if (!isSupported(event, merged))
        logger->logError("Sink " + sink->name() + " does not support " + name + "/" + event.name);

    return deliver(sink, event, logger, std::move(merged));
}

bool Context::sendEvent(std::string eventName, const std::vector<Property>& properties, Payload payload,
                        std::uint32_t flags)
{
    Event event{name, std::move(eventName), std::move(payload), flags, {}};
    return send(event, properties);
}

bool Context::sendPlainEvent(std::string eventName, const std::vector<Property>& properties, std::uint32_t flags)
{
    return sendEvent(std::move(eventName), properties, Payload{}, flags);
}

bool Context::sendValueEvent(std::string eventName, const std::vector<Property>& properties, PayloadValue value)
{
    return sendEvent(std::move(eventName), properties, Payload{std::in_place_index<0>, std::move(value)}, 0);
}

bool Context::sendBagEvent(const std::string& eventName, const PropertyBag* bag)
{
    if (!bag || bag->count == 0)
        return false;
    std::vector<Property> properties;
    propertiesFromCStrings(propertyBagBegin(bag), propertyBagEnd(bag), properties);
    return sendEvent(eventName, properties, Payload{}, 0);
}

void Context::setProperty(const std::string& propertyName, PropertyValue value, std::uint32_t flags)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (Property* existing = findByName(defaultProperties, propertyName))
    {
        existing->value = std::move(value);
        existing->flags = flags;
        return;
    }
    defaultProperties.push_back(Property{propertyName, std::move(value), flags});
}

std::optional<std::vector<Property>> Context::getProperties()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (defaultProperties.empty())
        return std::nullopt;
    return defaultProperties;
}

std::optional<std::string> Context::getPropertyValue(const std::string& propertyName)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (Property* existing = findByName(defaultProperties, propertyName))
        return valueToString(existing->value);
    return std::nullopt;
}

bool Context::isSupported(const Event& event, const std::vector<Property>& properties) const
{
    const FeatureSet features = sink->supportedFeatures();

    // The payload is judged first so that a valueless one always raises.
    const std::optional<FeatureCode> payloadCode = payloadFeature(event.payload);
    const bool payloadSupported = !payloadCode || features.count(*payloadCode) != 0;

    for (const Property& property : properties)
    {
        if (property.flags != 0 && features.count(PropertyFlagsFeature) == 0)
            return false;
    }
    return payloadSupported;
}

void Context::startTracer(std::uint32_t intervalMinutes, std::optional<std::int32_t> durationMinutes,
                          const std::vector<Property>& properties, const TracerClock& clock)
{
    std::optional<Tracer::TimePoint> deadline;
    if (durationMinutes)
        deadline = tracerDeadline(tracerNow(), *durationMinutes, clock);

    tracer = std::make_shared<Tracer>(deadline, properties, sink, logger);
    startTracerThread(tracer, intervalMinutes, clock);
}

void Context::stopTracer()
{
    if (!tracer)
        return;
    tracer->stop();
    tracer.reset();
}

bool deliver(std::shared_ptr<Sink> sink, const Event& event, std::shared_ptr<Logger> logger,
             std::vector<Property> properties)
{
    logger->logEvent(event, ContextHandlerName, {});
    const bool sent = sink->send(event, properties);
    if (!sent)
        logger->logError("Could not send telemetry event to sink");
    return sent;
}

std::vector<Property>& propertiesFromCStrings(const std::vector<CStringPair>& pairs, std::vector<Property>& out)
{
    out.reserve(out.size() + pairs.size());
    for (const CStringPair& pair : pairs)
        out.push_back(Property{textOrEmpty(pair.first), PropertyValue{textOrEmpty(pair.second)}, 0});
    return out;
}

std::vector<Property>& propertiesFromCStrings(const PropertyBagItem* first, const PropertyBagItem* last,
                                              std::vector<Property>& out)
{
    for (; first && first != last; ++first)
        out.push_back(Property{textOrEmpty(first->key), PropertyValue{textOrEmpty(first->value)}, 0});
    return out;
}

} // namespace Telemetry
