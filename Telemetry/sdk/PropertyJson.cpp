#include "PropertyJson.h"

#include <nlohmann/json.hpp>

namespace Telemetry {

void to_json(nlohmann::json& json, const std::vector<Property>& properties)
{
    json = nullptr;
    for (const Property& property : properties)
        json[property.name] = valueToString(property.value);
}

void from_json(const nlohmann::json& json, std::vector<Property>& properties)
{
    for (const auto& item : json.items())
        properties.push_back(Property{item.key(), PropertyValue{item.value().get<std::string>()}, 0});
}

} // namespace Telemetry
