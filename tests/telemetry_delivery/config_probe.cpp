// Child program of the configuration tests: the record is built while this
// program loads, so each registry and temporary-folder setting needs a fresh
// process. Prints each field as hex, and of the service key only whether it is
// the build's setting.
#include "ProbeOutput.h"
#include "TelemetryServiceConfiguration.h"
#include "TelemetryServiceSettings.h"

#include <windows.h>

#include <string>

using probe::Emit;
using probe::Hex;

namespace {

// An ordinary static object of the program: by the time it is built, the
// record must be complete.
struct EarlyReader
{
    EarlyReader() : applicationId(TelemetryServiceConfiguration().applicationId) {}
    std::string applicationId;
};
EarlyReader gEarlyReader;

} // namespace

int main()
{
    Emit("at-static-init " + Hex(gEarlyReader.applicationId));
    const Telemetry::ZUB::Configuration& c = TelemetryServiceConfiguration();
    Emit("applicationId " + Hex(c.applicationId));
    Emit("platform " + Hex(c.platform));
    Emit("deviceId " + Hex(c.deviceId));
    Emit("discoveryFilePath " + Hex(c.discoveryFilePath));
    Emit("endpointUrl " + Hex(c.endpointUrl));
    Emit("productName " + Hex(c.productName));
    Emit("productVersion " + Hex(c.productVersion));
    Emit(std::string("key-is-setting ") + (c.key == QZ_TELEMETRY_SERVICE_KEY ? "1" : "0"));
    Emit("acp " + std::to_string(GetACP()));
    return 0;
}
