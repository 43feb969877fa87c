#pragma once

// Who reports to the telemetry service, from where, with which key, and
// where the service is: eight 8-bit strings in this fixed order.

#include <string>

namespace Telemetry::ZUB {

struct Configuration
{
    std::string applicationId;
    std::string platform;
    std::string deviceId;
    std::string key; // the service key: never logged
    std::string discoveryFilePath;
    std::string endpointUrl;
    std::string productName;
    std::string productVersion;
};

} // namespace Telemetry::ZUB
