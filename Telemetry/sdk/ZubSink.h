#pragma once

// Hands events to the telemetry service through the analytics bridge: turns
// the event and its merged properties into the library's C records, applies
// the per-event sampling and mode kept in the event's metadata, and enforces
// required properties. Any thread may send: the shared bridge is reached under
// one process-wide lock, taken only by events that pass the sampling.

#include "AnalyticsInterface.h"
#include "Sink.h"
#include "ZubConfiguration.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace Telemetry::ZUB {

// Stored by value under the sink's name ("ZUBSink") in Event::sinkMetadata.
struct Metadata
{
    std::uint32_t mode = 0;       // the record's flag is 1 when mode is 0
    std::uint32_t sampleRate = 0; // above 1: about one event in sampleRate goes on
};

// Pairs of NUL-terminated heap strings (free with std::free); the library
// reads the vector's storage as its array of pairs.
struct CStringPropertyList
{
    std::vector<AnalyticsKeyValue> pairs;
    std::string label; // kept, not sent
};

// Frees every string of the list's pairs and empties it.
void releasePairs(CStringPropertyList& list) noexcept;

class MissingRequiredPropertyException : public std::exception
{
public:
    explicit MissingRequiredPropertyException(const std::string& name);
    MissingRequiredPropertyException(const MissingRequiredPropertyException& other);
    MissingRequiredPropertyException& operator=(const MissingRequiredPropertyException&) = delete;

    // "Missing required property: " + the property's name.
    const char* what() const noexcept override;

private:
    mutable std::string message;
    std::string propertyName;
};

struct CStringPair
{
    AnalyticsKeyValue pair{};
    bool valid = false;
};

// Zero-filled heap copies of both texts; invalid (nothing allocated) when a
// copy cannot be made.
CStringPair makeCStringPair(const std::string& name, const std::string& text);

// Seeds the C runtime's generator with the current second and draws once:
// true (drop the event) when the draw is not a multiple of rate. A rate below
// 2 never draws.
bool isSampledOut(std::uint32_t rate);

class Sink : public Telemetry::Sink
{
public:
    explicit Sink(const Configuration& configuration);
    ~Sink() override;

    bool send(const Event& event, const std::vector<Property>& properties) override;
    std::string name() const override;
    FeatureSet supportedFeatures() const override;

    // force: the library's immediate-logging call instead of the usual one.
    bool submit(const Event& event, const std::vector<Property>& properties, bool force);
    std::optional<Metadata> findMetadata(const Event& event) const;
    // Fills owned (whose strings the caller releases, also when this throws)
    // and answers a list holding the same pointers and a copy of the label.
    // Throws MissingRequiredPropertyException for a property with flags 1
    // that renders empty.
    CStringPropertyList buildPropertyList(const std::vector<Property>& properties, CStringPropertyList& owned) const;

    const Configuration& config() const { return configuration; }

private:
    const Configuration configuration;
};

} // namespace Telemetry::ZUB
