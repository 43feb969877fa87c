#pragma once

// A property list as a flat JSON object of strings, and back. The names and
// parameter forms are those of nlohmann json's conversion hooks.

#include "TelemetryTypes.h"

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace Telemetry {

// Null for an empty list; otherwise one string member per name (rendered
// text, a later property replacing an earlier one of the same name); flags
// are not written. A rendering that throws leaves the members made so far.
void to_json(nlohmann::json& json, const std::vector<Property>& properties);

// Appends one property (flags 0) per item of the value: an object's members,
// an array's elements keyed by index, nothing for null, a single value with
// an empty name. A value that is not a string throws type error 302, after
// the items before it were appended.
void from_json(const nlohmann::json& json, std::vector<Property>& properties);

} // namespace Telemetry
