// What the feature-flag tests add to the shared helpers: the probe program and
// the registry values the bridge reads.
#pragma once

#include "TestSupport.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace fftest
{
using ProbeRun = qztest::ProgramRun;

// Runs featureflags_probe under a small debugger loop, so that its
// OutputDebugString calls are captured exactly as written.
ProbeRun RunProbe(const std::wstring& arguments, const qztest::EnvList& env = {});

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
    std::vector<std::unique_ptr<qztest::RegistryValueGuard>> m_guards;
};
} // namespace fftest
