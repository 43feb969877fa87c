#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fftest
{
// Folder of the running test program; the probe and the stand-in DLLs sit beside it.
std::wstring BinDir();

struct ProbeRun
{
    bool started = false;
    bool timedOut = false;
    bool crashed = false;        // an exception the probe did not handle
    DWORD crashCode = 0;
    DWORD exitCode = 0;
    std::vector<std::string> lines;  // standard output of the probe and the library
    std::vector<std::string> debug;  // debugger output strings, one per call

    std::vector<std::string> LinesStartingWith(const std::string& prefix) const;
};

using EnvList = std::vector<std::pair<std::wstring, std::wstring>>;

// Runs the probe under a small debugger loop, so that its OutputDebugString calls
// are captured exactly as written.
ProbeRun RunProbe(const std::wstring& arguments, const EnvList& env = {});

// Snapshot of one registry value (in one view) that a test will change; the
// destructor puts back the value, or removes it and every key created for it.
class RegistryValueGuard
{
public:
    RegistryValueGuard(HKEY root, REGSAM view, std::wstring subKey, std::wstring valueName);
    ~RegistryValueGuard();
    RegistryValueGuard(const RegistryValueGuard&) = delete;
    RegistryValueGuard& operator=(const RegistryValueGuard&) = delete;

private:
    HKEY m_root;
    REGSAM m_view;
    std::wstring m_subKey;
    std::wstring m_valueName;
    std::wstring m_firstMissing;  // first key of the path that did not exist, or empty
    bool m_hadValue = false;
    DWORD m_type = 0;
    std::vector<BYTE> m_data;
};

// Writes a value, creating its key. `bytes` is written as given (no terminator added).
bool WriteValue(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& valueName, DWORD type,
                const void* bytes, DWORD size);
bool WriteString(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& valueName,
                 const std::wstring& text, DWORD type = REG_SZ);
void DeleteValue(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& valueName);

std::string Utf8(const std::wstring& text);
} // namespace fftest

namespace fftest
{
extern const wchar_t kModuleKey[];    // key of the library path value
extern const wchar_t kPathValue[];
extern const wchar_t kInstallKey[];   // key of the package type value
extern const wchar_t kPackageTypeValue[];
constexpr REGSAM kWow32 = KEY_WOW64_32KEY;
constexpr REGSAM kNative = KEY_WOW64_64KEY;

// Every registry value the bridge reads, snapshotted and cleared for one test and
// put back afterwards.
class FlagwellRegistry
{
public:
    FlagwellRegistry();
    ~FlagwellRegistry();
    FlagwellRegistry(const FlagwellRegistry&) = delete;
    FlagwellRegistry& operator=(const FlagwellRegistry&) = delete;

    bool SetPath(HKEY root, const std::wstring& path, REGSAM view = kWow32);
    bool SetPathRaw(HKEY root, DWORD type, const void* bytes, DWORD size, REGSAM view = kWow32);
    bool SetPackageType(const std::wstring& text);
    bool SetPackageTypeRaw(DWORD type, const void* bytes, DWORD size, REGSAM view = kNative);
    void ClearPackageType();

private:
    std::vector<std::unique_ptr<RegistryValueGuard>> m_guards;
};
} // namespace fftest
