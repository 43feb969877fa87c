#pragma once

// Questions about the environment the process runs in, and the token of the
// logged-on interactive user that the library's helpers impersonate.

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>

#include "IEnvChecker.h"
#include "OrvSecurityTokenApiWrapper.h"
#include "RegUtil.h"

namespace OrvantaUtility {

class EnvChecker : public IEnvChecker
{
public:
    // Makes its own OrvSecurityTokenApiWrapper and RegUtil.
    EnvChecker();
    // Takes ownership of tokenApi and uses regUtil's registry call wrapper and
    // cached user token. Either pointer null: std::invalid_argument, and
    // tokenApi stays the caller's.
    EnvChecker(IOrvSecurityTokenApiWrapper* tokenApi, const RegUtil* regUtil);
    // Uses the same token wrapper, registry call wrapper and cached user token
    // as other; each is released once, after its last user.
    EnvChecker(const EnvChecker& other);
    EnvChecker& operator=(const EnvChecker&) = delete;
    ~EnvChecker() override;

    void SetSecurityTokenApi(IOrvSecurityTokenApiWrapper* api) override;
    bool IsLocalSystemSid(PSID sid) override;
    bool IsTokenLocalSystem(HANDLE token) override;
    bool IsRunningAsLocalSystem() override;
    bool IsVistaOrLater() override;
    bool IsTokenElevated(HANDLE token) override;
    bool IsProcessElevated() override;
    HANDLE GetExplorerToken() override;
    BOOL IsUserAdmin() override;
    int CompareVersions(const wchar_t* a, const wchar_t* b) override;
    void GetVCRuntimeVersions(std::size_t capacity, wchar_t* x86, wchar_t* x64, wchar_t* arm64) override;
    bool IsNative64Bit(IOrvSecurityTokenApiWrapper* api) override;
    bool IsArm64(IOrvSecurityTokenApiWrapper* api) override;
    BOOL IsWow64(DWORD* lastError) override;
    LSTATUS LoadUserHive(const wchar_t* subKey, const wchar_t* file) override;
    LSTATUS UnloadUserHive(const wchar_t* subKey) override;
    void DisableFsRedirection() override;
    void RevertFsRedirection() override;
    HANDLE GetExplorerTokenForSession(DWORD sessionId) override;
    std::wstring GetDotNetFrameworkVersion() override;
    std::wstring GetDotNetSharedHostVersion() override;

private:
    WORD NativeArchitecture(IOrvSecurityTokenApiWrapper* api);

    std::shared_ptr<IOrvSecurityTokenApiWrapper> tokenApi;
    RegUtil regUtil;
};

} // namespace OrvantaUtility
