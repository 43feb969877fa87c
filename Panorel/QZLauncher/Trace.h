// Trace runtime of the launcher: a classic event-tracing provider whose
// messages carry a message GUID, a 16-bit number and raw argument bytes.
#pragma once

#include <windows.h>
#include <evntrace.h>
#include <evntprov.h>

#include "Seam.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Session state of the enabling tracing session. Field order is fixed.
struct TraceControlBlock
{
    std::uint64_t loggerHandle;       // 0 while not enabled
    std::uint32_t enableFlags;
    std::uint8_t enableLevel;
    std::uint64_t registrationHandle; // from RegisterTraceGuidsW
};

// Static control entry: only the control GUID is read by code.
struct TraceControlEntry
{
    const GUID* controlGuid;
    const wchar_t* providerName;
    const wchar_t* flagNames;
};

// Platform calls of both providers, a process-wide seam (Seam.h). Wine stubs
// classic ETW, so tests put their own table in place to enable the provider and
// capture what would be written.
struct TraceCalls
{
    decltype(&::RegisterTraceGuidsW) registerTraceGuids;
    decltype(&::UnregisterTraceGuids) unregisterTraceGuids;
    decltype(&::TraceEvent) traceEvent;
    decltype(&::GetTraceLoggerHandle) getTraceLoggerHandle;
    decltype(&::GetTraceEnableLevel) getTraceEnableLevel;
    decltype(&::GetTraceEnableFlags) getTraceEnableFlags;
    decltype(&::EventRegister) eventRegister;
    decltype(&::EventUnregister) eventUnregister;
    // EventSetInformation with EventProviderSetTraits, found among the modules
    // already loaded; ERROR_NOT_SUPPORTED when no module offers it.
    ULONG (*setProviderTraits)(REGHANDLE handle, const void* metadata, ULONG size);
};

// The platform's own calls, and the table in use.
const TraceCalls& PlatformTraceCalls();
Seam::Hook<TraceCalls>& TraceCallsHook();

// Provider identity.
extern const GUID kTraceControlGuid;          // {627451FC-A49A-42F3-9DAE-F2BA3D7A87FE}
extern const GUID kTraceRegistrationGuid;     // {9741DD02-EED1-490D-BA8D-6DC342214DD6}
extern const GUID kEntryPointMessageGuid;     // {7E7EB66E-91BC-3C2F-CB37-582FA8B1E8AF}
extern const GUID kLauncherMessageGuid;       // {2CC9B3F1-1E6E-374A-AC71-CA11CF672919}
extern const wchar_t kTraceProviderName[];    // "KuaClient_ConnectionManager_QZLauncher"
extern const wchar_t kTraceFlagNames[];
extern const TraceControlEntry kTraceControlEntry;

// TraceLogging provider, registered at load and never written to.
extern const GUID kTraceLoggingProviderGuid;  // {C4830C11-6944-44A9-9363-03BB6F93000F}
extern const char kTraceLoggingProviderName[]; // "KtrLog_QyxCommon"

enum : ULONG
{
    KTF_ERROR = 0x1,
    KTF_INFO = 0x2,
    KTF_PRIVATE = 0x4,
    KTF_ENTRYEXIT = 0x8,
    KTF_PROFILE = 0x10,
    KTF_UNITTEST = 0x20,
    KTF_WARNING = 0x40,
    KTF_FAILURE = 0x80,
    KTF_STARTEND = 0x100,
    KTF_LOADUNLOAD = 0x200,
    KTF_NOISE = 0x400,
    KTF_METRICS = 0x800,
};

// TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_GUID | TRACE_MESSAGE_SYSTEMINFO | TRACE_MESSAGE_TIMESTAMP
constexpr ULONG kTraceMessageFlags = 43;
constexpr UCHAR kTraceMinimumLevel = 9;
constexpr std::size_t kTraceMaxArgumentBytes = 0x10000;
constexpr ULONG kTraceStatusTooLarge = 0xC0000001;   // STATUS_UNSUCCESSFUL
constexpr ULONG kTraceStatusNoMemory = 0xC0000017;   // STATUS_NO_MEMORY

// Message numbers under kEntryPointMessageGuid.
namespace EntryTrace {
enum : USHORT
{
    ProcessAttach = 10,
    ProcessDetach = 11,
};
}

// Message numbers under kLauncherMessageGuid.
namespace LaunchTrace {
enum : USHORT
{
    LaunchFileToRead = 10,            // wide: path
    LaunchFileConnectionBar = 11,     // "true"/"false"
    NoTelemetrySink = 12,             // failure
    MachineWindowsAppSdkRead = 13,    // DWORD
    UserEnableLegacyRead = 14,        // DWORD
    FeatureQueryAnswered = 15,        // "enabled"/"disabled"
    NoFeatureFlagObject = 16,         // "false"
    OpenProcessTokenFailed = 17,      // failure, DWORD error
    TokenUserSizeQueryFailed = 18,    // failure, DWORD error
    TokenUserSizeZero = 19,           // failure, DWORD 0
    TokenUserReadFailed = 20,         // failure, DWORD error
    TokenUserSidInvalid = 21,         // failure, DWORD 1337
    SidToStringFailed = 22,           // failure, DWORD error
    SddlConversionFailed = 23,        // failure, DWORD error
    DriverEntered = 24,
    EmptyCommandLine = 25,            // failure
    NoSignedLaunchFile = 26,
    InlineTextFound = 27,
    WholeCommandLineIsText = 28,
    ViewerSwitchedOff = 29,
    ConnectionBar = 30,               // "enabled"/"disabled"
    PublisherCheckFailed = 31,        // failure, wide: viewer path
    NoSecurityDescriptor = 32,        // failure
    CreateFileMappingFailed = 33,     // failure, DWORD error
    MapViewFailed = 34,               // failure, DWORD error
    InlineMode = 35,                  // "true"/"false"
    CreatePipeFailed = 36,            // failure, DWORD error
    SetHandleInformationFailed = 37,  // failure, DWORD error
    PipeWriteFailed = 38,             // failure, DWORD error
    ViewerProcessCreated = 39,        // DWORD process id
    AllowForegroundFailed = 40,       // failure, DWORD error
    CheckEntered = 41,
    CheckAnswered = 42,               // "TRUE"/"FALSE"
    LegacyQueryEntered = 43,
    LegacyQueryAnswered = 44,         // "TRUE"/"FALSE"
    LaunchEntered = 45,
    LaunchAnswered = 46,              // "TRUE"/"FALSE"
};
}

// Null before registration and after unregistration. Readers load it once and
// use what they loaded, so an unregistration meanwhile is never dereferenced.
extern std::atomic<TraceControlBlock*> gTraceControlBlock;

// Library entry work of DllMain; always TRUE.
BOOL LauncherDllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

void RegisterTraceProvider(const TraceControlEntry& entry);
// Status of UnregisterTraceGuids; ERROR_SUCCESS when nothing was registered.
ULONG UnregisterTraceProvider();
ULONG WINAPI TraceControlCallback(WMIDPREQUESTCODE requestCode, PVOID context, ULONG* bufferSize, PVOID buffer);

// Argument list: (const void* data, size_t length) pairs ended by a null pointer.
ULONG WriteTraceMessage(TRACEHANDLE logger, ULONG messageFlags, LPCGUID messageGuid, USHORT messageNumber, ...);
ULONG TraceSimpleMessage(TRACEHANDLE logger, USHORT messageNumber, LPCGUID messageGuid);
ULONG TraceWideStringMessage(TRACEHANDLE logger, USHORT messageNumber, LPCGUID messageGuid, const wchar_t* text);

// Gating rule: block set, a logger, the flag enabled and level 9 or more.
bool IsTraceEnabled(ULONG flag);

// Gated front-ends used by the launcher: each tests the gate before it builds
// anything. Text arguments are sent with their terminating NUL.
void TraceLaunch(ULONG flag, USHORT number);
void TraceLaunchDword(ULONG flag, USHORT number, DWORD value);
void TraceLaunchText(ULONG flag, USHORT number, const char* text);
void TraceLaunchWide(ULONG flag, USHORT number, const wchar_t* text);

// TraceLogging provider registration; run at load, undone at unload.
void RegisterTraceLoggingProvider();
void UnregisterTraceLoggingProvider();
REGHANDLE TraceLoggingProviderHandle();
// What the enable callback last stored; safe to read from any thread while the
// callback writes it.
struct TraceLoggingSession
{
    ULONG enabled = 0;
    UCHAR level = 0;
    ULONGLONG anyKeyword = 0;
    ULONGLONG allKeyword = 0;
};
TraceLoggingSession TraceLoggingSessionState();
// Provider traits: 16-bit total size, then the NUL-terminated name.
struct TraceLoggingProviderMetadata
{
    const unsigned char* bytes;
    std::size_t size;
};
TraceLoggingProviderMetadata TraceLoggingMetadata();
