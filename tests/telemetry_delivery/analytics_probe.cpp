// Child program of the loading tests: the bridge's process-wide instances and
// the procedural loader's state live for the process, and where the library
// is found depends on this program's own folder, so each scenario runs in a
// fresh process (often a copy of this program placed in a scratch folder).
//   analytics_probe bridge-load PATH          Load on a new bridge ("-": empty path)
//   analytics_probe bridge-load-twice PATH    two Loads, then one FreeLibrary, then Unload
//   analytics_probe bridge-configure          the configured instance through several records
//   analytics_probe bridge-configure-plain    the same with records without dimensions
//   analytics_probe bridge-kept               a bridge of its own handing the stand-in (which keeps
//                                             what it is handed) two records and their dimensions
//   analytics_probe sink-threads THREADS EVENTS  telemetry-service sinks sending from many threads at once;
//                                               ATONCE: the most senders inside a send together
//   analytics_probe proc-load FOLDER USE      LoadAnalyticsLibrary ("-": null folder)
//   analytics_probe proc-unloaded             the procedural side before any load
//   analytics_probe proc-load-resolve FOLDER...  LoadAnalyticsLibrary from each, then ResolveAnalyticsExports
//   analytics_probe install-folder SIZE       both install-folder readers
// Every answer is one line on standard output.
#include "AnalyticsLoader.h"
#include "OrvAnalytics.h"
#include "OrvAnalyticsSink.h"
#include "ProbeOutput.h"
#include "Scoped.h"
#include "TallyportRecord.h"
#include "ZubSink.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using probe::Emit;
using probe::Hex;
using tallytest::Ansi;

namespace {

std::string B(bool value)
{
    return value ? "1" : "0";
}

std::string V(std::int32_t value)
{
    return std::to_string(value);
}

std::string ModulePath(HMODULE module)
{
    if (module == nullptr)
        return "none";
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    return std::string(path, n);
}

std::string Text(const char* text)
{
    return text ? std::string(text) : std::string("(null)");
}

const void* P(std::uintptr_t value)
{
    return reinterpret_cast<const void*>(value);
}

void BridgeSlots(OrvAnalytics& bridge)
{
    AnalyticsEventRecord record{"probe.event", 0, nullptr, 0};
    Emit("SLOT OrvAnalyticsLogEvent " + V(bridge.LogEvent(P(1), P(2), P(3), 4)));
    Emit("SLOT OrvAnalyticsLogEventWithProperties " + V(bridge.LogEventWithProperties("c", "n", nullptr, 1, nullptr, 0, 1)));
    Emit("SLOT OrvAnalyticsLogEventWithPropertiesV2 " + V(bridge.LogEventWithPropertiesV2(&record, true, 1)));
    Emit("SLOT OrvAnalyticsLogEventSynchronous " + V(bridge.LogEventSynchronous(P(1), P(2), P(3), 4)));
    Emit("SLOT OrvAnalyticsSetProperty " + V(bridge.SetProperty(P(1), 2)));
    Emit("SLOT OrvAnalyticsSetCustomDimension " + V(bridge.SetCustomDimension(P(1), P(2))));
    Emit("SLOT OrvAnalyticsLogEventWithKvz " + V(bridge.LogEventWithKvz(P(1), P(2), P(3), 4, P(5))));
    Emit("SLOT OrvAnalyticsIsKvzTokenExpired " + V(bridge.IsKvzTokenExpired(P(1), P(2), P(3))));
    Emit("SLOT OrvAnalyticsGetCachedZubConnectivity " + V(bridge.GetCachedZubConnectivity()));
    Emit("SLOT OrvAnalyticsForceLogEvent " + V(bridge.ForceLogEvent(&record)));
}

void ProceduralSlots()
{
    Emit("SLOT OrvAnalyticsSetProperty " + V(AnalyticsSetProperty(P(1), 2)));
    Emit("SLOT OrvAnalyticsSetCustomDimension " + V(AnalyticsSetCustomDimension(P(1), P(2))));
    Emit("SLOT OrvAnalyticsLogEvent " + V(AnalyticsLogEvent(P(1), P(2), P(3), 4)));
    Emit("SLOT OrvAnalyticsLogEventWithProperties " +
         V(AnalyticsLogEventWithProperties("c", "n", nullptr, 1, nullptr, 0, true)));
    Emit("SLOT OrvAnalyticsLogEventSynchronous " + V(AnalyticsLogEventSynchronous(P(1), P(2), P(3), 4)));
    Emit("SLOT OrvAnalyticsLogEventWithKvz " + V(AnalyticsLogEventWithKvz(P(1), P(2), P(3), 4, P(5))));
    Emit("SLOT DecodeKVZToken " + V(AnalyticsDecodeKVZToken(P(1), nullptr, 3)));
    AnalyticsGetCustomerIdFromKVZToken(P(1), nullptr, 3);
    Emit("SLOT GetCustomerIdFromKVZToken -");
    Emit("SLOT OrvAnalyticsGetCachedZubConnectivity " + V(AnalyticsGetCachedZubConnectivity()));
}

int BridgeLoad(const std::string& path)
{
    OrvAnalytics bridge;
    Emit("LOAD " + B(bridge.Load(path)));
    Emit("MODULE " + ModulePath(bridge.heldModule()));
    BridgeSlots(bridge);
    return 0;
}

int BridgeLoadTwice(const std::string& path)
{
    OrvAnalytics bridge;
    const bool first = bridge.Load(path);
    // The first load's reference, which the second load leaves to us.
    Scoped::Module firstReference(bridge.heldModule());
    const bool second = bridge.Load(path);
    const std::string modulePath = ModulePath(bridge.heldModule());
    Emit("LOADS " + B(first) + " " + B(second) + " same=" + B(firstReference.get() == bridge.heldModule()));
    firstReference.reset();
    Emit("AFTER_ONE_FREE " + B(GetModuleHandleA(modulePath.c_str()) != nullptr));
    bridge.Unload();
    Emit("AFTER_UNLOAD " + B(GetModuleHandleA(modulePath.c_str()) != nullptr));
    return 0;
}

int gOwnedDeletions = 0;

void* DeleteOwned(AnalyticsOwnedObject* self, unsigned int flags)
{
    ++gOwnedDeletions;
    Emit("OWNED_DELETED flags=" + std::to_string(flags));
    delete self;
    return nullptr;
}

const AnalyticsOwnedObjectTable kOwnedTable{&DeleteOwned};

AnalyticsClientInfo Record(const char* tag)
{
    AnalyticsClientInfo info{};
    static std::string texts[8][4];
    const char* names[] = {"app", "platform", "device", "key", "discovery", "endpoint", "product", "version"};
    const char** fields[] = {&info.applicationId, &info.platform, &info.deviceId, &info.key,
                             &info.discoveryFilePath, &info.endpointUrl, &info.productName, &info.productVersion};
    const int slot = tag[0] - 'A';
    for (int i = 0; i < 8; ++i)
    {
        texts[i][slot] = std::string(names[i]) + "-" + tag;
        *fields[i] = texts[i][slot].c_str();
    }
    info.flags = 1;
    return info;
}

void EmitHeld(const char* step, const OrvAnalytics* bridge)
{
    const AnalyticsClientInfo& held = bridge->heldClientInfo();
    Emit(std::string("HELD ") + step + " applicationId=" + Text(held.applicationId) + " deviceId=" + Text(held.deviceId) +
         " productVersion=" + Text(held.productVersion) + " dimensions=" + std::to_string(bridge->heldCustomDimensionCount()));
}

int BridgeConfigure()
{
    AnalyticsEventRecord record{"probe.event", 0, nullptr, 0};

    // A record with an empty device identifier copies but does not configure.
    AnalyticsClientInfo incomplete = Record("A");
    incomplete.deviceId = "";
    OrvAnalytics* instance = OrvAnalytics::GetInstance(incomplete);
    EmitHeld("incomplete", instance);
    Emit("LOAD " + B(instance->Load(std::string())));
    Emit("V2 incomplete " + V(instance->LogEventWithPropertiesV2(&record, true, 1)));

    // A null required string: nothing is copied at all.
    AnalyticsClientInfo withNull = Record("A");
    withNull.productVersion = nullptr;
    Emit("SAME withNull " + B(OrvAnalytics::GetInstance(withNull) == instance));
    EmitHeld("withNull", instance);

    // The first complete record configures, with its two dimensions (the
    // second value empty) and its owned object.
    AnalyticsClientInfo complete = Record("B");
    const AnalyticsKeyValue dimensions[] = {{"tenant", "t-1"}, {"ring", ""}};
    complete.customDimensions = dimensions;
    complete.customDimensionCount = 2;
    complete.ownedObject = new AnalyticsOwnedObject{&kOwnedTable};
    Emit("SAME complete " + B(OrvAnalytics::GetInstance(complete) == instance));
    EmitHeld("complete", instance);
    Emit("V2 complete " + V(instance->LogEventWithPropertiesV2(&record, true, 1)));

    // Later records change nothing.
    AnalyticsClientInfo other = Record("C");
    Emit("SAME other " + B(OrvAnalytics::GetInstance(other) == instance));
    EmitHeld("other", instance);
    Emit("V2 other " + V(instance->LogEventWithPropertiesV2(&record, true, 1)));

    other.flags = 0;
    Emit("IFENABLED off " + B(OrvAnalytics::GetInstanceIfEnabled(other) == nullptr));
    other.flags = 3;
    Emit("IFENABLED on " + B(OrvAnalytics::GetInstanceIfEnabled(other) == instance));

    OrvAnalytics* defaultInstance = OrvAnalytics::GetDefaultInstance();
    Emit("DEFAULT distinct=" + B(defaultInstance != instance) + " same=" +
         B(OrvAnalytics::GetDefaultInstance() == defaultInstance) + " module=" +
         ModulePath(defaultInstance->heldModule()) + " applicationId=" + Text(defaultInstance->heldClientInfo().applicationId));

    // Unload: every slot answers 0, and the instance stays configured without
    // a record of its own.
    instance->Unload();
    Emit("OWNED_DELETIONS " + std::to_string(gOwnedDeletions));
    BridgeSlots(*instance);
    Emit("SAME afterUnload " + B(OrvAnalytics::GetInstance(other) == instance));
    EmitHeld("afterUnload", instance);
    Emit("LOAD " + B(instance->Load(std::string())));
    Emit("V2 reloaded " + V(instance->LogEventWithPropertiesV2(&record, true, 1)));
    return 0;
}

// The path the telemetry-service sink takes: records without dimensions. The
// first complete one configures; a later one, complete as well, is ignored.
int BridgeConfigurePlain()
{
    AnalyticsEventRecord record{"probe.event", 0, nullptr, 0};
    OrvAnalytics* instance = OrvAnalytics::GetInstance(Record("A"));
    EmitHeld("first", instance);
    Emit("SAME second " + B(OrvAnalytics::GetInstance(Record("B")) == instance));
    EmitHeld("second", instance);
    Emit("LOAD " + B(instance->Load(std::string())));
    Emit("V2 second " + V(instance->LogEventWithPropertiesV2(&record, true, 1)));
    return 0;
}

// Two records whose texts differ but have the same lengths, so that a freed
// copy's block would serve the next copy; the stand-in, told by TALLYPORT_KEEP,
// reads at each call what it was handed at the one before. Then the same
// texts again: they take the copies made for them before, no new ones.
int BridgeKept()
{
    OrvAnalytics bridge;
    Emit("LOAD " + B(bridge.Load(tallytest::AnsiBinDir() + "\\Tallyport.dll")));
    AnalyticsEventRecord record{"e", 0, nullptr, 0};

    const AnalyticsKeyValue firstDimensions[] = {{"tenant", "t-1"}, {"ring", "r-1"}};
    AnalyticsClientInfo first = Record("A");
    first.applicationId = "Orvanta.NimbrelApp.Win.Prod";
    first.key = "sample-service-key-0000000000000";
    first.deviceId = "device-aaaa";
    first.productVersion = "24.5.1";
    first.extra = "extra-1";
    first.customDimensions = firstDimensions;
    first.customDimensionCount = 2;
    AnalyticsClientInfo second = first;
    const AnalyticsKeyValue secondDimensions[] = {{"tenant", "t-2"}, {"ring", "r-2"}};
    second.deviceId = "device-bbbb";
    second.productVersion = "24.5.2";
    second.extra = "extra-2";
    second.customDimensions = secondDimensions;

    Emit("SET first " + B(bridge.SetClientInfo(first)) + " " + B(bridge.SetCustomDimensions(first)));
    const AnalyticsClientInfo firstHeld = bridge.heldClientInfo();
    const AnalyticsKeyValue* firstHeldDimensions = bridge.heldCustomDimensions();
    Emit("V2 first " + V(bridge.LogEventWithPropertiesV2(&record, true, 1)));

    Emit("SET second " + B(bridge.SetClientInfo(second)) + " " + B(bridge.SetCustomDimensions(second)));
    Emit("V2 second " + V(bridge.LogEventWithPropertiesV2(&record, true, 1)));
    Emit("FORCE second " + V(bridge.ForceLogEvent(&record)));

    const AnalyticsClientInfo secondHeld = bridge.heldClientInfo();
    const AnalyticsKeyValue* secondHeldDimensions = bridge.heldCustomDimensions();
    Emit("SET second " + B(bridge.SetClientInfo(second)) + " " + B(bridge.SetCustomDimensions(second)));
    Emit("AGAIN second deviceId=" + B(bridge.heldClientInfo().deviceId == secondHeld.deviceId) +
         " applicationId=" + B(bridge.heldClientInfo().applicationId == firstHeld.applicationId) +
         " dimensions=" + B(bridge.heldCustomDimensions() == secondHeldDimensions));
    Emit("SET first " + B(bridge.SetClientInfo(first)) + " " + B(bridge.SetCustomDimensions(first)));
    Emit("AGAIN first deviceId=" + B(bridge.heldClientInfo().deviceId == firstHeld.deviceId) +
         " productVersion=" + B(bridge.heldClientInfo().productVersion == firstHeld.productVersion) +
         " extra=" + B(bridge.heldClientInfo().extra == firstHeld.extra) +
         " dimensions=" + B(bridge.heldCustomDimensions() == firstHeldDimensions) +
         " text=" + Text(bridge.heldClientInfo().deviceId));
    bridge.Unload();
    return 0;
}

// Sender t's configuration: its own device identifier and discovery path,
// and an empty product version, so that the bridge is never configured and
// every event hands it its sender's record again.
Telemetry::ZUB::Configuration SenderConfiguration(int sender)
{
    const std::string tag = (sender < 10 ? "0" : "") + std::to_string(sender);
    Telemetry::ZUB::Configuration c;
    c.applicationId = "app-probe";
    c.platform = "Windows";
    c.deviceId = "device-" + tag;
    c.key = "probe-service-key-00000000000000";
    c.discoveryFilePath = "C:\\probe\\sender-" + tag + "\\zubDiscovery.txt";
    c.endpointUrl = "https://telemetry.example/telemetry/app-probe/";
    c.productName = "product-probe";
    return c;
}

// Each thread sends `events` events through a sink of its own, all threads
// let go at once; odd senders force. Every event goes on (sampling rate 1),
// and carries its sender in the property "sender".
int SinkThreads(int threads, int events)
{
    const Scoped::Handle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!gate)
        return 2;
    std::atomic<int> delivered{0};
    std::atomic<int> failed{0};
    // The most senders inside a send at one moment: more than one, and the
    // sends met.
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
    {
        workers.emplace_back([&, t] {
            Telemetry::ZUB::Sink sink(SenderConfiguration(t));
            Telemetry::Event event{std::string(), "probe.crowd", Telemetry::Payload{}, 1, {}};
            event.sinkMetadata[sink.name()] = Telemetry::ZUB::Metadata{1, 1};
            const std::vector<Telemetry::Property> properties = {{"sender", std::to_string(t), 0}};
            WaitForSingleObject(gate.get(), INFINITE);
            for (int i = 0; i < events; ++i)
            {
                const int now = ++inside;
                for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);)
                {
                }
                ++(sink.submit(event, properties, t % 2 == 1) ? delivered : failed);
                --inside;
            }
        });
    }
    SetEvent(gate.get());
    for (std::thread& worker : workers)
        worker.join();
    Emit("SENT " + std::to_string(delivered.load()) + " " + std::to_string(failed.load()));
    Emit("ATONCE " + std::to_string(most.load()));
    return 0;
}

int ProcLoad(const wchar_t* folder, const wchar_t* use)
{
    const std::string ansi = Ansi(folder);
    const bool loaded =
        LoadAnalyticsLibrary(std::wcscmp(folder, L"-") == 0 ? nullptr : ansi.c_str(), static_cast<std::int32_t>(_wtoi(use)));
    Emit("LOAD " + B(loaded));
    Emit("MODULE " + ModulePath(AnalyticsState().module));
    ProceduralSlots();
    return 0;
}

int ProcUnloaded()
{
    Emit("RESOLVE " + B(ResolveAnalyticsExports()));
    ProceduralSlots();
    Telemetry::OrvAnalyticsSink sink;
    Emit("SEND " + B(sink.send(Telemetry::Event{"c", "n", {}, 0, {}}, {})));
    return 0;
}

// Loads from each folder in turn, then rebinds.
int ProcLoadResolve(int count, wchar_t** folders)
{
    std::string loads;
    for (int i = 0; i < count; ++i)
        loads += (i == 0 ? "" : " ") + B(LoadAnalyticsLibrary(Ansi(folders[i]).c_str(), 1));
    Emit("LOAD " + loads);
    Emit("MODULE " + ModulePath(AnalyticsState().module));
    Emit("RESOLVE " + B(ResolveAnalyticsExports()));
    Emit("SLOT OrvAnalyticsSetProperty " + V(AnalyticsSetProperty(P(1), 2)));
    return 0;
}

int InstallFolder(const wchar_t* sizeText)
{
    const int size = _wtoi(sizeText);
    char buffer[600];
    std::memset(buffer, 'X', sizeof buffer);
    GetAnalyticsInstallFolder(buffer, size);
    const std::size_t bounded = size > 0 ? static_cast<std::size_t>(size) : 0;
    const std::size_t length = bounded == 0 ? 0 : strnlen(buffer, bounded);
    Emit("PROC " + (bounded == 0 ? std::string("untouched=") + B(buffer[0] == 'X') : Hex(std::string(buffer, length))) +
         (bounded != 0 && length == bounded ? " unterminated" : ""));
    GetAnalyticsInstallFolder(nullptr, 260);
    OrvAnalytics bridge;
    Emit("BRIDGE " + Hex(bridge.GetInstallFolder()));
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return 2;
    const std::wstring command = argv[1];
    if (command == L"bridge-load" && argc == 3)
        return BridgeLoad(std::wcscmp(argv[2], L"-") == 0 ? std::string() : Ansi(argv[2]));
    if (command == L"bridge-load-twice" && argc == 3)
        return BridgeLoadTwice(Ansi(argv[2]));
    if (command == L"bridge-configure")
        return BridgeConfigure();
    if (command == L"bridge-configure-plain")
        return BridgeConfigurePlain();
    if (command == L"bridge-kept")
        return BridgeKept();
    if (command == L"sink-threads" && argc == 4)
        return SinkThreads(_wtoi(argv[2]), _wtoi(argv[3]));
    if (command == L"proc-load" && argc == 4)
        return ProcLoad(argv[2], argv[3]);
    if (command == L"proc-unloaded")
        return ProcUnloaded();
    if (command == L"proc-load-resolve" && argc >= 3)
        return ProcLoadResolve(argc - 2, argv + 2);
    if (command == L"install-folder" && argc == 3)
        return InstallFolder(argv[2]);
    return 2;
}
