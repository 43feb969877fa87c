#include "OrvDeviceConfiguration.h"

BOOL OrvDeviceConfiguration::GetVersionExW(LPOSVERSIONINFOW versionInformation)
{
    return ::GetVersionExW(versionInformation);
}

NET_API_STATUS OrvDeviceConfiguration::NetWkstaGetInfo(LMSTR serverName, DWORD level, LPBYTE* buffer)
{
    return ::NetWkstaGetInfo(serverName, level, buffer);
}

NET_API_STATUS OrvDeviceConfiguration::NetApiBufferFree(LPVOID buffer)
{
    return ::NetApiBufferFree(buffer);
}

ULONGLONG OrvDeviceConfiguration::VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition)
{
    return ::VerSetConditionMask(conditionMask, typeMask, condition);
}

BOOL OrvDeviceConfiguration::VerifyVersionInfoW(LPOSVERSIONINFOEXW versionInformation, DWORD typeMask,
                                                DWORDLONG conditionMask)
{
    return ::VerifyVersionInfoW(versionInformation, typeMask, conditionMask);
}
