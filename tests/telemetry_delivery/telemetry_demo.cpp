// Demo program: carries one event through a context and the analytics-library
// sink, and one through the telemetry-service sink with the launcher's
// configuration, to the stand-in analytics library beside this program, and
// prints what the library received. The service key is never printed: only
// its length is shown. Exit code 0 when both events arrived.
//
//   telemetry_demo.exe --decision pass|drop [--attempts <n>] <host> [arguments...]
// starts the stand-in host so that its export is called in the next second in
// which the telemetry-service sink lets a sampled decision event through (pass)
// or drops it (drop), prints its output, says in which second the call ran and
// what the sink's draw was, and shows the decision events the stand-in library
// received, or that none arrived. A pass attempt counts when its event
// arrived, a drop attempt when every second the call ran in drops events and
// none arrived; any other attempt is made again in the next suitable second,
// up to <n> attempts in all (3 unless given). The viewer record named by
// QZ_VIEWER_RECORD goes before each attempt, so that what is left is the
// counted attempt's. Exit code: the host's answer (0 or 1) when an attempt
// counted, otherwise 3: the event was not shown, which includes a host that
// did not start, did not end, made no call or ended with another code.
#include "AnalyticsLoader.h"
#include "DeviceIdGenerator.h"
#include "SampledSeconds.h"
#include "Telemetry.h"
#include "TallyportRecord.h"
#include "TelemetryServiceConfiguration.h"
#include "TestSupport.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

void Print(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class PrintingLogger : public Telemetry::Logger
{
public:
    PrintingLogger() : Logger(Telemetry::LogAll{true}) {}
    void logError(std::string_view text) override { Print("   logger (error): " + std::string(text)); }
    void logInfo(std::string_view text) override { Print("   logger (info):  " + std::string(text)); }
};

Telemetry::Property Text(std::string name, std::string value)
{
    return Telemetry::Property{std::move(name), Telemetry::PropertyValue{std::move(value)}, 0};
}

std::string Shown(const std::optional<std::string>& text)
{
    return text ? "\"" + *text + "\"" : std::string("(null)");
}

std::string PairList(const tallytest::TallyportCall& call, const std::string& prefix)
{
    std::string out;
    for (const auto& [key, value] : call.pairs(prefix))
        out += (out.empty() ? "" : ", ") + key + " = " + value;
    return out.empty() ? "(none)" : out;
}

void ShowLogEventWithProperties(const tallytest::TallyportCall& call)
{
    Print("   OrvAnalyticsLogEventWithProperties, in " + call.text("module").value_or("?"));
    Print("     category:  " + Shown(call.text("category")));
    Print("     name:      " + Shown(call.text("name")));
    Print("     label:     " + Shown(call.text("label")));
    Print("     value:     " + call.field("value").raw);
    Print("     pairs:     " + PairList(call, "pair") + " (" + call.field("pairCount").raw + ")");
    Print("     flag:      " + call.field("flag").raw + " (true when the event's flags are 0)");
    Print("     answered:  " + call.field("answer").raw);
}

void ShowLogEventWithPropertiesV2(const tallytest::TallyportCall& call)
{
    Print("   OrvAnalyticsLogEventWithPropertiesV2, in " + call.text("module").value_or("?"));
    Print("     event record: name " + Shown(call.text("event.name")) + ", flag " + call.field("event.flag").raw +
          ", " + call.field("event.propertyCount").raw + " pair(s): " + PairList(call, "property"));
    Print("     client record:");
    for (const char* field : {"applicationId", "platform", "deviceId", "key", "discoveryFilePath", "endpointUrl",
                              "productName", "productVersion", "extra"})
    {
        const std::string name = std::string("client.") + field;
        std::string shown = Shown(call.text(name));
        if (std::string(field) == "key")
        {
            // The library kept only the key's length and digest.
            const long long length = call.number(name + "Length");
            shown = call.field(name).null ? std::string("(null)")
                                          : std::string(static_cast<std::size_t>(length), '*') + " (" +
                                                std::to_string(length) + " characters, masked)";
        }
        Print("       " + std::string(field) + ": " + std::string(18 - std::string(field).size(), ' ') + shown);
    }
    Print("       flags: " + call.field("client.flags").raw + ", custom dimensions in the record: " +
          call.field("client.customDimensionCount").raw);
    Print("     dimensions: " + PairList(call, "dimension") + ", flag " + call.field("flag").raw + ", value " +
          call.field("value").raw);
    Print("     answered:  " + call.field("answer").raw);
}

std::wstring RecordPath()
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"qz-telemetry-demo-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
}

void ShowDecisionEvent(const tallytest::TallyportCall& call)
{
    Print("   decision event at the stand-in analytics library (" + call.exportName + ", in " +
          call.text("module").value_or("?") + "):");
    Print("     name:       " + Shown(call.text("event.name")));
    Print("     properties: " + PairList(call, "property"));
    const std::string deviceId = call.text("client.deviceId").value_or("(null)");
    const std::string computed = OrvantaUtility::DeviceIdGenerator::createClientID();
    Print("     device id:  \"" + deviceId + "\"" +
          (deviceId == computed ? " (this machine's identifier, as DeviceIdGenerator computes it now)"
                                : " (DeviceIdGenerator computes \"" + computed + "\" here)"));
    Print("     app, product, version: " + Shown(call.text("client.applicationId")) + ", " +
          Shown(call.text("client.productName")) + ", " + Shown(call.text("client.productVersion")));
    const long long keyLength = call.number("client.keyLength");
    Print("     service key: " + std::string(static_cast<std::size_t>(keyLength), '*') + " (" +
          std::to_string(keyLength) + " characters, masked)");
    Print("     library answered: " + call.field("answer").raw);
}

// "made a multiple of 10, so ..." for the draw of a second.
std::string Outcome(std::time_t second)
{
    const int draw = qztest::DrawIn(second);
    return "the sink's draw (srand of the second, then rand) is " + std::to_string(draw) + ": " +
           (draw % 10 == 0 ? "a multiple of 10, so a decision event goes on to the analytics library"
                           : "not a multiple of 10, so a decision event is sampled away (and reported as sent)");
}

// An attempt that did not show what it was for is made again in the next
// suitable second, this many times in all unless the command line says; a
// second that passes can be 40 seconds away.
constexpr int kDecisionAttempts = 3;
// Exit code of a decision run that did not show what it was for.
constexpr int kNotShown = 3;
// A host waits for its second, and may be asked to wait up to a minute more
// for what its call started (qzhost --await-started).
constexpr DWORD kHostTimeoutMs = 180000;

std::wstring EnvironmentValue(const wchar_t* name)
{
    wchar_t value[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring();
}

// Whether the sink does with an event what `passing` says in every second
// from first to last.
bool EverySecond(bool passing, long long first, long long last)
{
    for (long long second = first; second <= last; ++second) {
        if (qztest::EventPassesIn(static_cast<std::time_t>(second)) != passing)
            return false;
    }
    return true;
}

// A viewer that an attempt started writes its record on its own time: one
// that is left over must have written it before it goes, or it could stand
// in for the next attempt's.
void ClearViewerRecord(const std::wstring& path, bool viewerStarted)
{
    if (path.empty())
        return;
    for (int waited = 0; viewerStarted && waited < 600 && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
         ++waited)
        Sleep(100);
    DeleteFileW(path.c_str());
}

int DecisionAttempts(bool passing, int attempts, const std::wstring& host, const std::wstring& arguments,
                     const std::wstring& record)
{
    const std::string wanted = passing ? "lets the event through" : "drops the event";
    const std::wstring viewerRecord = EnvironmentValue(L"QZ_VIEWER_RECORD");
    bool viewerStarted = false;
    for (int attempt = 1;; ++attempt) {
        DeleteFileW(record.c_str());
        ClearViewerRecord(viewerRecord, viewerStarted);
        // The host loads the library, waits for the second and then calls; it
        // says in which seconds its call began and ended. A host that began
        // late gets more time to start in the next attempt.
        const std::time_t second = qztest::NextSecond(passing, 1500LL * attempt);
        const qztest::ProgramRun run = qztest::RunProgram(
            host, L"--at " + std::to_wstring(static_cast<long long>(second)) + L" " + arguments, {}, false, kHostTimeoutMs);
        const std::string calledIn = "called in seconds ";
        long long first = 0;
        long long last = 0;
        for (const std::string& line : run.lines) {
            if (line.rfind(calledIn, 0) == 0) {
                std::sscanf(line.c_str() + calledIn.size(), "%lld %lld", &first, &last);
            } else {
                Print(line);
            }
        }
        const std::string exitCode = std::to_string(run.exitCode);
        if (!run.started) {
            Print("telemetry: the host did not start");
            return kNotShown;
        }
        if (run.timedOut) {
            Print("telemetry: the host did not end within " + std::to_string(kHostTimeoutMs / 1000) + " s and was ended");
            return kNotShown;
        }
        if (first == 0) {
            Print("telemetry: the host made no call (exit code " + exitCode + ")");
            return kNotShown;
        }
        viewerStarted = run.exitCode == 0;
        Print("telemetry: the call ran in second " + std::to_string(first) + ", where " + Outcome(first));
        if (last != first)
            Print("telemetry: the call ran on into second " + std::to_string(last) + ", where " + Outcome(last));

        const std::vector<tallytest::TallyportCall> events = tallytest::CallsTo(
            tallytest::TallyportRecording::Read(record), {"OrvAnalyticsLogEventWithPropertiesV2"});
        for (const tallytest::TallyportCall& call : events)
            ShowDecisionEvent(call);
        const bool everySecond = EverySecond(passing, first, last);
        if (events.empty())
            Print(std::string("   no decision event reached the stand-in analytics library") +
                  (everySecond && passing ? ", although the second lets events through" : ": it was sampled away"));
        DeleteFileW(record.c_str());

        if (passing ? !events.empty() : events.empty() && everySecond) {
            if (run.exitCode > 1) {
                Print("telemetry: the host ended with exit code " + exitCode);
                return kNotShown;
            }
            return static_cast<int>(run.exitCode);
        }
        if (everySecond) {
            Print("telemetry: the demo could not show what becomes of the event in a second that " + wanted);
            return kNotShown;
        }
        if (attempt >= attempts) {
            Print("telemetry: the call left its second in each of " + std::to_string(attempts) +
                  " attempts, so the demo could not show what becomes of the event in a second that " + wanted);
            return kNotShown;
        }
        Print("telemetry: the call did not stay inside second " + std::to_string(static_cast<long long>(second)) +
              "; once more in the next second that " + wanted);
    }
}

int RunDecision(bool passing, int attempts, const std::wstring& host, const std::wstring& arguments)
{
    const std::wstring record = RecordPath();
    SetEnvironmentVariableW(L"TALLYPORT_RECORD", record.c_str());
    const int result = DecisionAttempts(passing, attempts, host, arguments, record);
    SetEnvironmentVariableW(L"TALLYPORT_RECORD", nullptr);
    return result;
}

// The raw command line after the first `skip` arguments.
std::wstring RestOfCommandLine(int skip)
{
    const wchar_t* p = GetCommandLineW();
    for (int i = 0; i < skip && *p; ++i)
    {
        while (*p == L' ' || *p == L'\t')
            ++p;
        bool quoted = false;
        while (*p && (quoted || (*p != L' ' && *p != L'\t')))
        {
            if (*p == L'"')
                quoted = !quoted;
            ++p;
        }
    }
    while (*p == L' ' || *p == L'\t')
        ++p;
    return p;
}

} // namespace

int main()
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv != nullptr && argc >= 4 && std::wstring(argv[1]) == L"--decision")
    {
        const bool passing = std::wstring(argv[2]) != L"drop";
        int attempts = kDecisionAttempts;
        int next = 3;
        if (argc >= 6 && std::wstring(argv[3]) == L"--attempts")
        {
            attempts = std::max(1, static_cast<int>(std::wcstol(argv[4], nullptr, 10)));
            next = 5;
        }
        const std::wstring program = argv[next];
        LocalFree(argv);
        return RunDecision(passing, attempts, program, RestOfCommandLine(next + 1));
    }
    LocalFree(argv);

    // The stand-in's record; it goes as soon as it has been shown.
    const std::wstring record = RecordPath();
    DeleteFileW(record.c_str());
    SetEnvironmentVariableW(L"TALLYPORT_RECORD", record.c_str());
    auto logger = std::make_shared<PrintingLogger>();
    int arrived = 0;

    Print("== Telemetry: an event through a context and the analytics-library sink");
    const std::string folder = tallytest::AnsiBinDir();
    const bool loaded = LoadAnalyticsLibrary(folder.c_str(), 1);
    Print("   analytics library " + std::string(loaded ? "loaded: " : "not loaded") +
          (AnalyticsState().module ? folder + "\\Tallyport.dll" : std::string()));
    {
        std::unique_ptr<Telemetry::Context> context = Telemetry::makeAnalyticsContext("Orvanta.Panorel", false, logger);
        context->setProperty("LaunchMode", Telemetry::PropertyValue{std::string("inline")}, 0);
        const bool sent = context->sendPlainEvent(
            "Feature.AppExperience.Panorel",
            {Text("LegacyPanorelEnabled", "false"), Text("label", "current viewer"), Text("Skipped", "")}, 0);
        Print(std::string("   context answered: ") + (sent ? "true" : "false"));
    }
    for (const tallytest::TallyportCall& call :
         tallytest::CallsTo(tallytest::TallyportRecording::Read(record), {"OrvAnalyticsLogEventWithProperties"}))
    {
        ShowLogEventWithProperties(call);
        ++arrived;
    }
    DeleteFileW(record.c_str());

    Print("== Telemetry: an event through the telemetry-service sink and the analytics bridge");
    Print("   (the launcher core's configuration as built when this program loaded: the device GUID is the registry's,");
    Print("    all zeros when none is set;");
    Print("    sample rate 1 here, while the launcher's decision events use 10 and carry the identifier computed at each send)");
    {
        auto sink = std::make_shared<Telemetry::ZUB::Sink>(TelemetryServiceConfiguration());
        Telemetry::Context context("Orvanta.Panorel", sink, logger);
        Telemetry::Event event{"", "Feature.AppExperience.Panorel", Telemetry::Payload{}, 1, {}};
        event.sinkMetadata[sink->name()] = Telemetry::ZUB::Metadata{1, 1};
        const bool sent = context.send(event, {Text("LegacyPanorelEnabled", "true"), Text("LegacyPanorelReason", "machine value")});
        Print(std::string("   context answered: ") + (sent ? "true" : "false"));
    }
    for (const tallytest::TallyportCall& call :
         tallytest::CallsTo(tallytest::TallyportRecording::Read(record), {"OrvAnalyticsLogEventWithPropertiesV2"}))
    {
        ShowLogEventWithPropertiesV2(call);
        ++arrived;
    }
    DeleteFileW(record.c_str());
    return arrived == 2 ? 0 : 1;
}
