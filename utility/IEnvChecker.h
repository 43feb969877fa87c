#pragma once

// The environment checker as its users see it, so that they can be given
// another implementation (or a derived one: the composite questions ask their
// parts through this interface).

#include <windows.h>

#include <cstddef>
#include <string>

#include "OrvSecurityTokenApiWrapper.h"

namespace OrvantaUtility {

class IEnvChecker
{
public:
    virtual ~IEnvChecker() = default;

    // The object owns api from now on (a wrapper that nothing else owns); the
    // one it used before stays with its other users (copies) and is released
    // after the last of them. A null api is ignored.
    virtual void SetSecurityTokenApi(IOrvSecurityTokenApiWrapper* api) = 0;
    // The SID is LocalSystem ("S-1-5-18").
    virtual bool IsLocalSystemSid(PSID sid) = 0;
    // The token's user is LocalSystem; false for a null or invalid token.
    virtual bool IsTokenLocalSystem(HANDLE token) = 0;
    virtual bool IsRunningAsLocalSystem() = 0;
    // NT platform, major version 6 or more.
    virtual bool IsVistaOrLater() = 0;
    virtual bool IsTokenElevated(HANDLE token) = 0;
    virtual bool IsProcessElevated() = 0;
    // The token of the interactive user's explorer.exe (the first one that is
    // not elevated), or null. The caller owns it and closes it.
    virtual HANDLE GetExplorerToken() = 0;
    // The calling thread's token is a member of BUILTIN\Administrators.
    virtual BOOL IsUserAdmin() = 0;
    // -1, 0 or 1 over the dot-separated numbers; a version that is a prefix of
    // the other compares equal. A null text counts as empty.
    virtual int CompareVersions(const wchar_t* a, const wchar_t* b) = 0;
    // The installed VC 14.0 runtime versions, without a leading "v". Each
    // output is a caller buffer of `capacity` characters; it gets "" when the
    // version is missing or does not fit with its terminator. Null outputs are
    // skipped.
    virtual void GetVCRuntimeVersions(std::size_t capacity, wchar_t* x86, wchar_t* x64, wchar_t* arm64) = 0;
    // Native processor architecture AMD64 or IA64, asked through api (the
    // object's own wrapper when api is null).
    virtual bool IsNative64Bit(IOrvSecurityTokenApiWrapper* api) = 0;
    // Native processor architecture ARM64, asked through api (the object's own
    // wrapper when api is null).
    virtual bool IsArm64(IOrvSecurityTokenApiWrapper* api) = 0;
    // The own process runs under WOW64; asked once per process. *lastError is
    // the error of that first question, 0 otherwise.
    virtual BOOL IsWow64(DWORD* lastError) = 0;
    virtual LSTATUS LoadUserHive(const wchar_t* subKey, const wchar_t* file) = 0;
    virtual LSTATUS UnloadUserHive(const wchar_t* subKey) = 0;
    // Turns WOW64 file-system redirection off for the calling thread; pair it
    // with RevertFsRedirection on the same thread.
    virtual void DisableFsRedirection() = 0;
    virtual void RevertFsRedirection() = 0;
    // The token of the first explorer.exe in the session (0xFFFFFFFF: the own
    // process's session), or null. The caller owns it and closes it.
    virtual HANDLE GetExplorerTokenForSession(DWORD sessionId) = 0;
    // Highest installed .NET Framework version, "0.0.0.0" when none.
    virtual std::wstring GetDotNetFrameworkVersion() = 0;
    // The .NET shared host version, "" when none.
    virtual std::wstring GetDotNetSharedHostVersion() = 0;
};

} // namespace OrvantaUtility
