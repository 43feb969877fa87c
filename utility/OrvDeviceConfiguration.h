#pragma once

// The operating-system version and workstation calls of the device
// information functions, one Windows call each, so that a test can put
// another implementation in their place.

#include <windows.h>

#include <lm.h>

class IOrvDeviceConfiguration
{
public:
    virtual BOOL GetVersionExW(LPOSVERSIONINFOW versionInformation) = 0;
    virtual NET_API_STATUS NetWkstaGetInfo(LMSTR serverName, DWORD level, LPBYTE* buffer) = 0;
    virtual NET_API_STATUS NetApiBufferFree(LPVOID buffer) = 0;
    virtual ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) = 0;
    virtual BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW versionInformation, DWORD typeMask,
                                    DWORDLONG conditionMask) = 0;
    // Declared after the calls, so that their order stays the one above; the
    // owner deletes its object through this interface.
    virtual ~IOrvDeviceConfiguration() = default;
};

// Forwards every call unchanged to the Windows function of the same name.
class OrvDeviceConfiguration : public IOrvDeviceConfiguration
{
public:
    BOOL GetVersionExW(LPOSVERSIONINFOW versionInformation) override;
    NET_API_STATUS NetWkstaGetInfo(LMSTR serverName, DWORD level, LPBYTE* buffer) override;
    NET_API_STATUS NetApiBufferFree(LPVOID buffer) override;
    ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) override;
    BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW versionInformation, DWORD typeMask,
                            DWORDLONG conditionMask) override;
};
