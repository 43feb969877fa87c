#pragma once

// The utility library's registry helper as its users see it, so that they can
// be given another implementation. Statuses are Windows LSTATUS codes.

#include <windows.h>

#include <string>
#include <vector>

namespace OrvantaUtility {

class IRegUtil
{
public:
    // *out = defaultValue, then the value's text (up to its first NUL); the
    // stored type is not compared with `type`. Status of the open or the query.
    virtual LSTATUS ReadString(HKEY root, std::wstring subKey, std::wstring valueName, std::wstring* out,
                               std::wstring defaultValue, REGSAM sam, DWORD type) = 0;
    // ReadString (REG_SZ) under HKEY_LOCAL_MACHINE, then under HKEY_CURRENT_USER
    // when the first fails; the status of the last read made.
    virtual LSTATUS ReadStringWithFallback(std::wstring subKey, std::wstring valueName, std::wstring* out,
                                           std::wstring defaultValue, REGSAM sam) = 0;
    // ReadBool under HKEY_LOCAL_MACHINE, then under HKEY_CURRENT_USER.
    virtual LSTATUS ReadBoolWithFallback(std::wstring subKey, std::wstring valueName, bool* out,
                                         bool defaultValue) = 0;
    // *out = defaultValue, then a value of 1 to 4 bytes, zero-extended.
    virtual LSTATUS ReadDword(HKEY root, std::wstring subKey, std::wstring valueName, DWORD* out,
                              DWORD defaultValue, REGSAM sam) = 0;
    virtual LSTATUS ReadDwordAsBool(HKEY root, std::wstring subKey, std::wstring valueName, bool* out,
                                    bool defaultValue, REGSAM sam) = 0;
    // The creation disposition (REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY)
    // when the value was written, else 0xFFFFFFFF.
    virtual DWORD CreateKeyAndSetValue(HKEY root, const wchar_t* subKey, const wchar_t* valueName,
                                       const BYTE* data, DWORD type, DWORD dataSize) = 0;
    // As CreateKeyAndSetValue, with extraAccess added to KEY_ALL_ACCESS (a view
    // bit); returns the status, *disposition is set when the write succeeded.
    // `unused` is not read.
    virtual LSTATUS CreateKeyAndSetValueEx(HKEY root, const wchar_t* subKey, const wchar_t* valueName,
                                           const BYTE* data, DWORD type, DWORD dataSize, DWORD* disposition,
                                           void* unused, REGSAM extraAccess) = 0;
    // A REG_SZ read in the view the installed package asks for
    // (AdjustSamForPackageType); `out` is emptied when the read fails.
    virtual LSTATUS ReadStringInPackageView(std::wstring& out, std::wstring subKey, std::wstring valueName,
                                            bool machine) = 0;
    // The packed form of a GUID text (each group reversed), or "".
    virtual std::wstring ToPackedGuid(std::wstring guid) = 0;
    // A text value "true" or "false" in any letter case; anything else leaves
    // the default.
    virtual LSTATUS ReadBool(HKEY root, const std::wstring& subKey, const std::wstring& valueName, bool* out,
                             bool defaultValue) = 0;

    // The operations below work in the hive of the logged-on user: they
    // impersonate `token`, or the interactive user's token when it is null,
    // and give the calling thread back the token it had (or none) before
    // they return.
    virtual LSTATUS ReadBoolAsUser(const std::wstring& subKey, const std::wstring& valueName, bool* out,
                                   bool defaultValue, HANDLE token) = 0;
    virtual LSTATUS QueryValueAsUser(const wchar_t* subKey, DWORD* type, const wchar_t* valueName, BYTE* data,
                                     DWORD* dataSize, HANDLE token) = 0;
    virtual LSTATUS SetValueAsUser(const wchar_t* subKey, const wchar_t* valueName, DWORD type, const BYTE* data,
                                   DWORD dataSize, HANDLE token) = 0;
    // *created = 1 when the key was made, 0 when it was there already.
    virtual LSTATUS CreateKeyAsUser(const wchar_t* subKey, DWORD* created, HANDLE token) = 0;
    // False only when the deletion itself fails; a key that does not open
    // counts as success.
    virtual bool DeleteSubKeyAsUser(const wchar_t* subKey, const wchar_t* name, HANDLE token) = 0;
    virtual bool DeleteValueAsUser(const wchar_t* subKey, const wchar_t* valueName, HANDLE token) = 0;

    // The key's value names in enumeration order; with asUser (and a root
    // other than HKEY_LOCAL_MACHINE) in the logged-on user's hive.
    virtual std::vector<std::wstring> GetValueNames(HKEY root, const std::wstring& subKey, bool asUser, REGSAM sam,
                                                    HANDLE token) = 0;
    virtual bool KeyExists(HKEY root, const std::wstring& subKey, REGSAM sam) = 0;

protected:
    // Implementations are destroyed as what they are, never through this interface.
    ~IRegUtil() = default;
};

} // namespace OrvantaUtility
