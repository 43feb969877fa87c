// Runs one launch through the export in a fresh process and prints what it saw:
//   ANSWER TRUE|FALSE, EVENTS <count>, TRACE <number> [<argument>]
// The launch command line is read from the UTF-8 file named by the argument.
// Copied into a folder of its own, it shows what happens beside another viewer.
#include "Exports.h"
#include "TelemetryEvent.h"
#include "TestSupport.h"
#include "TraceCapture.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

int gEvents = 0;

void Count(const std::vector<Telemetry::Property>&, const std::string&)
{
    ++gEvents;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    const std::wstring commandLine = qztest::Wide(bytes.str());

    TraceCapture capture;
    capture.enable();
    Seam::ScopedOverride<TelemetryEventCalls> sender(TelemetryEventCallsHook(), {&Count});
    const bool answer = QzLauncher_Launch(commandLine.c_str());
    std::printf("ANSWER %s\nEVENTS %d\n", answer ? "TRUE" : "FALSE", gEvents);
    for (const auto& r : capture.records()) {
        if (r.number == LaunchTrace::PublisherCheckFailed) {
            std::printf("TRACE %u %s\n", r.number, qztest::Utf8(r.wide()).c_str());
        } else if (r.arguments.empty()) {
            std::printf("TRACE %u\n", r.number);
        } else {
            std::printf("TRACE %u %s\n", r.number, r.text().c_str());
        }
    }
    std::fflush(stdout);
    return answer ? 0 : 1;
}
