#include "FlagTestSupport.h"

namespace fftest
{
using qztest::DeleteValue;
using qztest::WriteString;
using qztest::WriteValue;

ProbeRun RunProbe(const std::wstring& arguments, const qztest::EnvList& env)
{
    return qztest::RunProgram(qztest::BinDir() + L"\\featureflags_probe.exe", arguments, env, true);
}

const wchar_t kModuleKey[] = L"Software\\Orvanta\\Tessel\\Modules\\Flagwell.dll";
const wchar_t kPathValue[] = L"X64";
const wchar_t kInstallKey[] = L"SOFTWARE\\Orvanta\\Install";
const wchar_t kPackageTypeValue[] = L"QwmPackageType";

FlagwellRegistry::FlagwellRegistry()
{
    const struct
    {
        HKEY root;
        REGSAM view;
        const wchar_t* key;
        const wchar_t* value;
    } places[] = {
        {HKEY_LOCAL_MACHINE, kNative, kInstallKey, kPackageTypeValue},
        {HKEY_LOCAL_MACHINE, kWow32, kInstallKey, kPackageTypeValue},  // written only to show it is ignored
        {HKEY_LOCAL_MACHINE, kWow32, kModuleKey, kPathValue},
        {HKEY_LOCAL_MACHINE, kNative, kModuleKey, kPathValue},
        {HKEY_CURRENT_USER, kWow32, kModuleKey, kPathValue},
        {HKEY_CURRENT_USER, kNative, kModuleKey, kPathValue},
    };
    for (const auto& place : places)
    {
        m_guards.push_back(std::make_unique<qztest::RegistryValueGuard>(place.root, place.view, place.key, place.value));
        DeleteValue(place.root, place.view, place.key, place.value);
    }
}

FlagwellRegistry::~FlagwellRegistry()
{
    // Last snapshot first, so shared parent keys go only once nothing needs them.
    while (!m_guards.empty())
        m_guards.pop_back();
}

bool FlagwellRegistry::SetPath(HKEY root, const std::wstring& path, REGSAM view)
{
    return WriteString(root, view, kModuleKey, kPathValue, path);
}

bool FlagwellRegistry::SetPathRaw(HKEY root, DWORD type, const void* bytes, DWORD size, REGSAM view)
{
    return WriteValue(root, view, kModuleKey, kPathValue, type, bytes, size);
}

bool FlagwellRegistry::SetPackageType(const std::wstring& text)
{
    return WriteString(HKEY_LOCAL_MACHINE, kNative, kInstallKey, kPackageTypeValue, text);
}

bool FlagwellRegistry::SetPackageTypeRaw(DWORD type, const void* bytes, DWORD size, REGSAM view)
{
    return WriteValue(HKEY_LOCAL_MACHINE, view, kInstallKey, kPackageTypeValue, type, bytes, size);
}

void FlagwellRegistry::ClearPackageType()
{
    DeleteValue(HKEY_LOCAL_MACHINE, kNative, kInstallKey, kPackageTypeValue);
}
} // namespace fftest
