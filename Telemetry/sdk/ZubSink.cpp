#include "ZubSink.h"

#include "OrvAnalytics.h"
#include "TelemetryConstants.h"

#include <any>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace Telemetry::ZUB {

namespace {

constexpr char kLabelName[] = "label";
constexpr char kMissingRequiredProperty[] = "Missing required property: ";

// The bridge is one object for the whole process and locks nothing itself:
// its configuration, its loading and the call that hands the library its
// client record are made under this lock, by whichever host thread sends.
std::mutex gBridgeMutex;

char* ZeroFilledCopy(const std::string& text)
{
    char* copy = static_cast<char*>(std::calloc(text.size() + 1, 1));
    if (copy != nullptr)
        std::memcpy(copy, text.data(), text.size());
    return copy;
}

// Releases what one submit allocated, on every path out of it.
struct SubmitStrings
{
    char* eventName = nullptr;
    CStringPropertyList owned;

    SubmitStrings() = default;
    SubmitStrings(const SubmitStrings&) = delete;
    SubmitStrings& operator=(const SubmitStrings&) = delete;
    ~SubmitStrings()
    {
        std::free(eventName);
        releasePairs(owned);
    }
};

} // namespace

void releasePairs(CStringPropertyList& list) noexcept
{
    for (AnalyticsKeyValue& pair : list.pairs)
    {
        std::free(const_cast<char*>(pair.key));
        std::free(const_cast<char*>(pair.value));
    }
    list.pairs.clear();
}

MissingRequiredPropertyException::MissingRequiredPropertyException(const std::string& name) : propertyName(name)
{
}

MissingRequiredPropertyException::MissingRequiredPropertyException(const MissingRequiredPropertyException& other)
    : std::exception(other), message(other.message), propertyName(other.propertyName)
{
}

const char* MissingRequiredPropertyException::what() const noexcept
{
    try
    {
        message = kMissingRequiredProperty + propertyName;
    }
    catch (...)
    {
        return "Missing required property";
    }
    return message.c_str();
}

CStringPair makeCStringPair(const std::string& name, const std::string& text)
{
    CStringPair result;
    char* key = ZeroFilledCopy(name);
    char* value = ZeroFilledCopy(text);
    if (key == nullptr || value == nullptr)
    {
        std::free(key);
        std::free(value);
        return result;
    }
    result.pair = AnalyticsKeyValue{key, value};
    result.valid = true;
    return result;
}

bool isSampledOut(std::uint32_t rate)
{
    if (rate < 2)
        return false;
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
    const auto draw = static_cast<std::uint32_t>(std::rand());
    return draw % rate != 0;
}

Sink::Sink(const Configuration& configuration_) : configuration(configuration_)
{
}

Sink::~Sink() = default;

bool Sink::send(const Event& event, const std::vector<Property>& properties)
{
    return submit(event, properties, false);
}

std::string Sink::name() const
{
    return ZubSinkName;
}

FeatureSet Sink::supportedFeatures() const
{
    return {6, 7, 8};
}

std::optional<Metadata> Sink::findMetadata(const Event& event) const
{
    try
    {
        const auto entry = event.sinkMetadata.find(name());
        if (entry == event.sinkMetadata.end())
            return std::nullopt;
        if (const Metadata* metadata = std::any_cast<Metadata>(&entry->second))
            return *metadata;
    }
    catch (...)
    {
    }
    return std::nullopt;
}

CStringPropertyList Sink::buildPropertyList(const std::vector<Property>& properties, CStringPropertyList& owned) const
{
    for (const Property& property : properties)
    {
        std::string text = valueToString(property.value);
        if (property.name == kLabelName)
        {
            owned.label = std::move(text);
            continue;
        }
        if (!text.empty())
        {
            const CStringPair made = makeCStringPair(property.name, text);
            if (made.valid)
            {
                try
                {
                    owned.pairs.push_back(made.pair);
                }
                catch (...)
                {
                    std::free(const_cast<char*>(made.pair.key));
                    std::free(const_cast<char*>(made.pair.value));
                    throw;
                }
            }
            continue;
        }
        if (property.flags == 1)
            throw MissingRequiredPropertyException(property.name);
    }
    return owned;
}

bool Sink::submit(const Event& event, const std::vector<Property>& properties, bool force)
{
    const std::optional<Metadata> metadata = findMetadata(event);
    if (!metadata)
        return false;
    if (isSampledOut(metadata->sampleRate))
        return true;

    SubmitStrings strings;
    try
    {
        const CStringPropertyList list = buildPropertyList(properties, strings.owned);

        strings.eventName = ZeroFilledCopy(event.name);
        if (strings.eventName == nullptr)
            return false;

        AnalyticsEventRecord record{};
        record.eventName = strings.eventName;
        record.flag = metadata->mode == 0 ? 1u : 0u;
        record.properties = list.pairs.empty() ? nullptr : list.pairs.data();
        record.propertyCount = static_cast<std::uint32_t>(list.pairs.size());

        AnalyticsClientInfo client{};
        client.applicationId = configuration.applicationId.c_str();
        client.platform = configuration.platform.c_str();
        client.deviceId = configuration.deviceId.c_str();
        client.key = configuration.key.c_str();
        client.discoveryFilePath = configuration.discoveryFilePath.c_str();
        client.endpointUrl = configuration.endpointUrl.c_str();
        client.productName = configuration.productName.c_str();
        client.productVersion = configuration.productVersion.c_str();
        client.flags = 1;

        std::lock_guard<std::mutex> bridgeLock(gBridgeMutex);
        OrvAnalytics* bridge = OrvAnalytics::GetInstance(client);
        bridge->Load(std::string());
        const std::int32_t answer =
            force ? bridge->ForceLogEvent(&record) : bridge->LogEventWithPropertiesV2(&record, event.flags == 0, 1);
        return answer != 0;
    }
    catch (const MissingRequiredPropertyException&)
    {
        return false;
    }
}

} // namespace Telemetry::ZUB
