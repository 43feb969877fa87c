// Runs the legacy decision once in a fresh process (the feature-flag bridge
// loads once per process) and prints what it saw:
//   ANSWER TRUE|FALSE, EVENT <name>, PROP <name>=<value>, TRACE <number> [<text>]
#include "Exports.h"
#include "TelemetryEvent.h"
#include "TraceCapture.h"

#include <cstdio>

namespace {

void Record(const std::vector<Telemetry::Property>& properties, const std::string& name)
{
    std::printf("EVENT %s\n", name.c_str());
    for (const auto& p : properties) {
        const std::string* text = std::get_if<std::string>(&p.value);
        std::printf("PROP %s=%s flags=%u\n", p.name.c_str(), text ? text->c_str() : "<not text>",
                    static_cast<unsigned>(p.flags));
    }
}

} // namespace

int main()
{
    TraceCapture capture;
    capture.enable();
    Seam::ScopedOverride<TelemetryEventCalls> sender(TelemetryEventCallsHook(), {&Record});
    const bool answer = QzLauncher_IsLegacyPanorelEnabled();
    std::printf("ANSWER %s\n", answer ? "TRUE" : "FALSE");
    for (const auto& r : capture.records()) {
        if (r.arguments.size() == 1 && r.arguments[0].size() == 4 && r.number >= 13 && r.number <= 14) {
            std::printf("TRACE %u %lu\n", r.number, static_cast<unsigned long>(r.dword()));
        } else if (!r.arguments.empty()) {
            std::printf("TRACE %u %s\n", r.number, r.text().c_str());
        } else {
            std::printf("TRACE %u\n", r.number);
        }
    }
    std::fflush(stdout);
    return 0;
}
