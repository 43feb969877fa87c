// Where the device-identifier tests find their helpers, and the registration
// that makes the stand-in runtime class the system's SMBIOS class.
#pragma once

#include <windows.h>

#include <string>

#include "TestSupport.h"

namespace devidtest {

inline std::wstring ProbePath()
{
    return qztest::BinDir() + L"\\device_id_probe.exe";
}

inline std::wstring StandinPath()
{
    return qztest::BinDir() + L"\\smbios_standin.dll";
}

const wchar_t kActivatableClassKey[] =
    L"SOFTWARE\\Microsoft\\WindowsRuntime\\ActivatableClassId\\"
    L"Windows.System.Profile.SystemManufacturers.SmbiosInformation";

// While it lives, the runtime resolves the SMBIOS class to the stand-in
// library; the key goes again afterwards.
class StandinRegistration
{
public:
    StandinRegistration()
        : guard_(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kActivatableClassKey, L"DllPath"),
          written_(qztest::WriteString(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kActivatableClassKey, L"DllPath",
                                       StandinPath()))
    {
    }
    bool written() const { return written_; }

private:
    qztest::RegistryValueGuard guard_;
    bool written_;
};

} // namespace devidtest
