#pragma once

// The utility library's general registry helper: typed reads with defaults,
// machine-then-user fallback, reads in the installed package's view, key
// creation, value-name listing, and operations in the logged-on user's hive.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "IRegUtil.h"
#include "OrvRegistryUtilApiWrapper.h"
#include "Scoped.h"

namespace OrvantaUtility {

class EnvChecker;

// One thread at a time. The operations in the user's hive give the calling
// thread back the token it had when they end their impersonation, so a caller
// that impersonates (a service serving a client) goes on as it was.
class RegUtil : public IRegUtil
{
public:
    // Makes its own OrvRegistryUtilApiWrapper.
    RegUtil();
    // Takes ownership of api; a null api throws std::invalid_argument.
    explicit RegUtil(IOrvRegistryUtilApiWrapper* api);
    // Uses the same call wrapper as other (released once, after its last
    // user); the cached user token is not copied.
    RegUtil(const RegUtil& other);
    RegUtil& operator=(const RegUtil&) = delete;
    // Virtual so that a derived helper (a test's, say) is destroyed whole.
    virtual ~RegUtil();

    LSTATUS ReadString(HKEY root, std::wstring subKey, std::wstring valueName, std::wstring* out,
                       std::wstring defaultValue, REGSAM sam, DWORD type) override;
    LSTATUS ReadStringWithFallback(std::wstring subKey, std::wstring valueName, std::wstring* out,
                                   std::wstring defaultValue, REGSAM sam) override;
    LSTATUS ReadBoolWithFallback(std::wstring subKey, std::wstring valueName, bool* out, bool defaultValue) override;
    LSTATUS ReadDword(HKEY root, std::wstring subKey, std::wstring valueName, DWORD* out, DWORD defaultValue,
                      REGSAM sam) override;
    LSTATUS ReadDwordAsBool(HKEY root, std::wstring subKey, std::wstring valueName, bool* out, bool defaultValue,
                            REGSAM sam) override;
    DWORD CreateKeyAndSetValue(HKEY root, const wchar_t* subKey, const wchar_t* valueName, const BYTE* data,
                               DWORD type, DWORD dataSize) override;
    LSTATUS CreateKeyAndSetValueEx(HKEY root, const wchar_t* subKey, const wchar_t* valueName, const BYTE* data,
                                   DWORD type, DWORD dataSize, DWORD* disposition, void* unused,
                                   REGSAM extraAccess) override;
    LSTATUS ReadStringInPackageView(std::wstring& out, std::wstring subKey, std::wstring valueName,
                                    bool machine) override;
    std::wstring ToPackedGuid(std::wstring guid) override;
    LSTATUS ReadBool(HKEY root, const std::wstring& subKey, const std::wstring& valueName, bool* out,
                     bool defaultValue) override;
    LSTATUS ReadBoolAsUser(const std::wstring& subKey, const std::wstring& valueName, bool* out, bool defaultValue,
                           HANDLE token) override;
    LSTATUS QueryValueAsUser(const wchar_t* subKey, DWORD* type, const wchar_t* valueName, BYTE* data,
                             DWORD* dataSize, HANDLE token) override;
    LSTATUS SetValueAsUser(const wchar_t* subKey, const wchar_t* valueName, DWORD type, const BYTE* data,
                           DWORD dataSize, HANDLE token) override;
    LSTATUS CreateKeyAsUser(const wchar_t* subKey, DWORD* created, HANDLE token) override;
    bool DeleteSubKeyAsUser(const wchar_t* subKey, const wchar_t* name, HANDLE token) override;
    bool DeleteValueAsUser(const wchar_t* subKey, const wchar_t* valueName, HANDLE token) override;
    std::vector<std::wstring> GetValueNames(HKEY root, const std::wstring& subKey, bool asUser, REGSAM sam,
                                            HANDLE token) override;
    bool KeyExists(HKEY root, const std::wstring& subKey, REGSAM sam) override;

    // The interactive user's token, fetched on first use (GetExplorerToken) and
    // kept, open, for the life of this object and of the EnvChecker objects
    // that share it; null when no user token could be found (a later call
    // tries again). The caller must not close it.
    HANDLE GetCachedUserToken();

    // Deletes everything below subKey in the logged-on user's hive (the key
    // itself stays). False when the impersonation or the deletion fails, or
    // when subKey is null, empty or nothing but backslashes.
    bool DeleteTreeAsUser(const wchar_t* subKey, HANDLE token);
    // Deletes everything below root\subKey (the key itself stays). False when
    // the key does not open, the deletion fails, or subKey is null, empty or
    // nothing but backslashes.
    bool DeleteTree(HKEY root, const wchar_t* subKey);

private:
    friend class EnvChecker;

    // Shares both the call wrapper and the cached user token of other.
    struct ShareToken
    {
    };
    RegUtil(const RegUtil& other, ShareToken);

    std::shared_ptr<IOrvRegistryUtilApiWrapper> api;
    std::shared_ptr<Scoped::Token> cachedUserToken;
};

// The registry view rule: clears KEY_WOW64_32KEY in *mask when the process
// does not run under WOW64 and the machine value "QwmPackageType" under
// "SOFTWARE\Orvanta\Install" is exactly "x64" or "ARM64". Needs no object.
void AdjustSamForPackageType(REGSAM* mask);

} // namespace OrvantaUtility
