#pragma once

// Value types passed around the telemetry kit: events, their properties and
// property values, and the rules derived from them.

#include "Sample.h"

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace Telemetry {

// The payload alternatives are told apart only by their index, so each is a
// tag type carrying its index; the text ones hold one string.
template <std::size_t Index>
struct PayloadMarker
{
};

template <std::size_t Index>
struct PayloadText
{
    std::string text;
};

using PayloadValue =
    std::variant<PayloadMarker<0>, PayloadText<1>, PayloadText<2>, PayloadMarker<3>, PayloadText<4>>;

// Alternative 0: a PayloadValue; alternative 1: one 64-bit value.
using Payload = std::variant<PayloadValue, std::uint64_t>;

using SinkMetadata = std::unordered_map<std::string, std::any>;

struct Event
{
    std::string category;
    std::string name;
    Payload payload;
    std::uint32_t flags = 0;
    SinkMetadata sinkMetadata;
};

using PropertyFunction = std::function<std::string()>;

// 0: fixed text; 1: called on every rendering; 2: current aggregate.
using PropertyValue = std::variant<std::string, PropertyFunction, Sample::Aggregator>;

struct Property
{
    std::string name;
    PropertyValue value;
    std::uint32_t flags = 0; // 1 marks a required property
};

using FeatureCode = std::uint32_t;
using FeatureSet = std::unordered_set<FeatureCode>;

// Code a sink needs for any property whose flags are not 0.
inline constexpr FeatureCode PropertyFlagsFeature = 6;

// Text of a value. Function values are called; an aggregator gives its
// current aggregate in decimal, or "0" while it has nothing to aggregate.
// Throws std::bad_function_call for an empty function and
// std::bad_variant_access for a valueless variant.
std::string valueToString(PropertyValue value);

// True when a property with bit 0 of its flags set renders empty; stops at
// the first such property.
bool shouldOmitEvent(const std::vector<Property>& properties);

// The feature code a payload needs, or none. Throws std::bad_variant_access
// for a valueless payload.
std::optional<FeatureCode> payloadFeature(const Payload& payload);

// Every feature code the event and its properties need.
FeatureSet requiredFeatures(const Event& event, const std::vector<Property>& properties);

} // namespace Telemetry
