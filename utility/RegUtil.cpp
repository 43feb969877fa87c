#include "RegUtil.h"

#include <algorithm>
#include <cwchar>
#include <exception>
#include <stdexcept>

#include "EnvChecker.h"

namespace OrvantaUtility {
namespace {

constexpr REGSAM kPackageViewMask = KEY_READ | KEY_WOW64_32KEY;                // 0x20219
constexpr REGSAM kUserKeyAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY; // 0x2001F
constexpr REGSAM kCreateAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | READ_CONTROL; // 0x20006
constexpr DWORD kNoDisposition = 0xFFFFFFFF;
constexpr std::size_t kStringUnits = 520; // 1040 bytes
const wchar_t kInstallKey[] = L"SOFTWARE\\Orvanta\\Install";
const wchar_t kPackageTypeValue[] = L"QwmPackageType";

using ApiKey = Scoped::ApiRegKey<IOrvRegistryUtilApiWrapper>;

// Opens through the wrapper; the key is closed through it too.
LSTATUS OpenThrough(IOrvRegistryUtilApiWrapper* api, HKEY root, const wchar_t* subKey, REGSAM sam, ApiKey& key)
{
    HKEY raw = nullptr;
    const LSTATUS status = api->RegOpenKeyExW(root, subKey, 0, sam, &raw);
    if (status == ERROR_SUCCESS) {
        key = ApiKey({raw, api});
    }
    return status;
}

// The logged-on user's hive for one operation. The impersonation is the
// first member, so it is reverted only after every key of the operation and
// the hive key itself have been closed.
class UserHive
{
public:
    explicit UserHive(HANDLE token) : impersonation(token) {}

    bool impersonated() const { return impersonation.active(); }

    LSTATUS Open(REGSAM mask)
    {
        const LSTATUS status = RegOpenCurrentUser(mask, root.put());
        if (status != ERROR_SUCCESS) {
            root.release();
        }
        return status;
    }

    HKEY key() const { return root.get(); }

private:
    Scoped::Impersonation impersonation;
    Scoped::RegKey root;
};

// A key under the user's hive, opened directly.
LSTATUS OpenUnder(HKEY parent, const wchar_t* subKey, REGSAM sam, Scoped::RegKey& key)
{
    const LSTATUS status = RegOpenKeyExW(parent, subKey, 0, sam, key.put());
    if (status != ERROR_SUCCESS) {
        key.release();
    }
    return status;
}

// A sub-key that names no key below its root: null, empty, or backslashes
// alone (which open the root itself under HKEY_CLASSES_ROOT).
bool NamesNoSubKey(const wchar_t* subKey)
{
    if (subKey == nullptr) {
        return true;
    }
    while (*subKey == L'\\') {
        ++subKey;
    }
    return *subKey == L'\0';
}

// The deletions in the user's hive: a hive or a key that does not open leaves
// nothing to delete, which counts as done.
template <typename Delete>
bool DeleteUnderUserKey(UserHive& hive, const wchar_t* subKey, Delete remove)
{
    if (hive.Open(KEY_CREATE_SUB_KEY) != ERROR_SUCCESS) {
        return true;
    }
    Scoped::RegKey key;
    if (OpenUnder(hive.key(), subKey, kUserKeyAccess, key) != ERROR_SUCCESS) {
        return true;
    }
    return remove(key.get());
}

// The token an operation in the user's hive impersonates: the caller's, or the
// one this helper keeps.
HANDLE TokenOrCached(RegUtil& regUtil, HANDLE token)
{
    return token != nullptr ? token : regUtil.GetCachedUserToken();
}

} // namespace

RegUtil::RegUtil() : RegUtil(new OrvRegistryUtilApiWrapper) {}

RegUtil::RegUtil(IOrvRegistryUtilApiWrapper* wrapper)
{
    if (wrapper == nullptr) {
        throw std::invalid_argument("Unable to properly construct RegUtil object");
    }
    api.reset(wrapper);
    cachedUserToken = std::make_shared<Scoped::Token>();
}

RegUtil::RegUtil(const RegUtil& other) : api(other.api), cachedUserToken(std::make_shared<Scoped::Token>()) {}

RegUtil::RegUtil(const RegUtil& other, ShareToken) : api(other.api), cachedUserToken(other.cachedUserToken) {}

RegUtil::~RegUtil() = default;

HANDLE RegUtil::GetCachedUserToken()
{
    if (*cachedUserToken) {
        return cachedUserToken->get();
    }
    EnvChecker checker;
    cachedUserToken->reset(checker.GetExplorerToken());
    return cachedUserToken->get();
}

LSTATUS RegUtil::ReadString(HKEY root, std::wstring subKey, std::wstring valueName, std::wstring* out,
                            std::wstring defaultValue, REGSAM sam, DWORD type)
{
    if (out == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *out = defaultValue;
    wchar_t buffer[kStringUnits] = {};
    DWORD size = sizeof buffer;

    ApiKey key;
    const LSTATUS opened = OpenThrough(api.get(), root, subKey.c_str(), sam, key);
    if (opened != ERROR_SUCCESS) {
        return opened;
    }
    // Any value whose data fits is taken as text, whatever its stored type.
    DWORD typeCopy = type;
    const LSTATUS status = api->RegQueryValueExW(key.get().value, valueName.c_str(), nullptr, &typeCopy,
                                                 reinterpret_cast<BYTE*>(buffer), &size);
    if (status == ERROR_SUCCESS && size > 0) {
        // Up to the first NUL, and never past the bytes returned (an odd last
        // byte is a unit of its own, zero-extended by the cleared buffer).
        const std::size_t units = std::min<std::size_t>((static_cast<std::size_t>(size) + 1) / 2, kStringUnits);
        out->assign(buffer, wcsnlen(buffer, units));
    }
    return status;
}

LSTATUS RegUtil::ReadStringWithFallback(std::wstring subKey, std::wstring valueName, std::wstring* out,
                                        std::wstring defaultValue, REGSAM sam)
{
    const LSTATUS status = ReadString(HKEY_LOCAL_MACHINE, subKey, valueName, out, defaultValue, sam, REG_SZ);
    if (status == ERROR_SUCCESS) {
        return status;
    }
    return ReadString(HKEY_CURRENT_USER, subKey, valueName, out, defaultValue, sam, REG_SZ);
}

LSTATUS RegUtil::ReadBoolWithFallback(std::wstring subKey, std::wstring valueName, bool* out, bool defaultValue)
{
    const LSTATUS status = ReadBool(HKEY_LOCAL_MACHINE, subKey, valueName, out, defaultValue);
    if (status == ERROR_SUCCESS) {
        return status;
    }
    return ReadBool(HKEY_CURRENT_USER, subKey, valueName, out, defaultValue);
}

LSTATUS RegUtil::ReadDword(HKEY root, std::wstring subKey, std::wstring valueName, DWORD* out, DWORD defaultValue,
                           REGSAM sam)
{
    if (out == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *out = defaultValue;
    DWORD value = 0;
    DWORD size = sizeof value;
    ApiKey key;
    const LSTATUS opened = OpenThrough(api.get(), root, subKey.c_str(), sam, key);
    if (opened != ERROR_SUCCESS) {
        return opened;
    }
    // Not type-checked: 1 to 4 bytes of any type are taken, zero-extended.
    const LSTATUS status = api->RegQueryValueExW(key.get().value, valueName.c_str(), nullptr, nullptr,
                                                 reinterpret_cast<BYTE*>(&value), &size);
    if (status == ERROR_SUCCESS) {
        *out = value;
    }
    return status;
}

LSTATUS RegUtil::ReadDwordAsBool(HKEY root, std::wstring subKey, std::wstring valueName, bool* out,
                                 bool defaultValue, REGSAM sam)
{
    if (out == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *out = defaultValue;
    DWORD value = 0;
    const LSTATUS status = ReadDword(root, subKey, valueName, &value, defaultValue ? 1 : 0, sam);
    if (status == ERROR_SUCCESS) {
        *out = value != 0;
    }
    return status;
}

DWORD RegUtil::CreateKeyAndSetValue(HKEY root, const wchar_t* subKey, const wchar_t* valueName, const BYTE* data,
                                    DWORD type, DWORD dataSize)
{
    HKEY raw = nullptr;
    DWORD disposition = 0;
    if (api->RegCreateKeyExW(root, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw, &disposition) !=
        ERROR_SUCCESS) {
        return kNoDisposition;
    }
    const ApiKey key({raw, api.get()});
    if (api->RegSetValueExW(raw, valueName, 0, type, data, dataSize) != ERROR_SUCCESS) {
        return kNoDisposition;
    }
    return disposition;
}

LSTATUS RegUtil::CreateKeyAndSetValueEx(HKEY root, const wchar_t* subKey, const wchar_t* valueName,
                                        const BYTE* data, DWORD type, DWORD dataSize, DWORD* disposition,
                                        void* /*unused*/, REGSAM extraAccess)
{
    if (disposition != nullptr) {
        *disposition = kNoDisposition;
    }
    HKEY raw = nullptr;
    DWORD made = 0;
    const LSTATUS created =
        api->RegCreateKeyExW(root, subKey, 0, nullptr, 0, extraAccess | KEY_ALL_ACCESS, nullptr, &raw, &made);
    if (created != ERROR_SUCCESS) {
        return created;
    }
    const ApiKey key({raw, api.get()});
    const LSTATUS written = api->RegSetValueExW(raw, valueName, 0, type, data, dataSize);
    if (written == ERROR_SUCCESS && disposition != nullptr) {
        *disposition = made;
    }
    return written;
}

LSTATUS RegUtil::ReadStringInPackageView(std::wstring& out, std::wstring subKey, std::wstring valueName,
                                         bool machine)
{
    REGSAM mask = kPackageViewMask;
    AdjustSamForPackageType(&mask);
    std::wstring text;
    const LSTATUS status = ReadString(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, subKey, valueName, &text,
                                      L"", mask, REG_SZ);
    if (status == ERROR_SUCCESS) {
        out = text;
    } else {
        out.clear();
    }
    return status;
}

std::wstring RegUtil::ToPackedGuid(std::wstring guid)
{
    try {
        if (guid.size() < 36) {
            return {};
        }
        if (guid.front() == L'{') {
            guid.erase(0, 1);
        }
        if (!guid.empty() && guid.back() == L'}') {
            guid.pop_back();
        }
        guid.erase(std::remove(guid.begin(), guid.end(), L'-'), guid.end());

        static const std::size_t kPieces[] = {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
        std::wstring packed;
        std::size_t pos = 0;
        for (const std::size_t length : kPieces) {
            if (pos + length > guid.size()) {
                return {};
            }
            const std::wstring piece = guid.substr(pos, length);
            packed.append(piece.rbegin(), piece.rend());
            pos += length;
        }
        return packed;
    } catch (const std::exception&) {
        return {};
    }
}

LSTATUS RegUtil::ReadBool(HKEY root, const std::wstring& subKey, const std::wstring& valueName, bool* out,
                          bool defaultValue)
{
    if (out == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *out = defaultValue;
    std::wstring text;
    const LSTATUS status = ReadString(root, subKey, valueName, &text, L"", KEY_READ, REG_SZ);
    if (status == ERROR_SUCCESS && !text.empty()) {
        for (wchar_t& c : text) {
            if (c >= L'A' && c <= L'Z') {
                c = static_cast<wchar_t>(c - L'A' + L'a');
            }
        }
        if (text == L"true") {
            *out = true;
        } else if (text == L"false") {
            *out = false;
        }
    }
    return status;
}

LSTATUS RegUtil::ReadBoolAsUser(const std::wstring& subKey, const std::wstring& valueName, bool* out,
                                bool defaultValue, HANDLE token)
{
    if (out == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *out = defaultValue;
    UserHive hive(TokenOrCached(*this, token));
    const LSTATUS opened = hive.Open(KEY_READ);
    if (opened != ERROR_SUCCESS) {
        return opened;
    }
    return ReadBool(hive.key(), subKey, valueName, out, defaultValue);
}

LSTATUS RegUtil::QueryValueAsUser(const wchar_t* subKey, DWORD* type, const wchar_t* valueName, BYTE* data,
                                  DWORD* dataSize, HANDLE token)
{
    UserHive hive(TokenOrCached(*this, token));
    if (hive.Open(KEY_QUERY_VALUE) != ERROR_SUCCESS) {
        return E_FAIL;
    }
    Scoped::RegKey key;
    const LSTATUS opened = OpenUnder(hive.key(), subKey, KEY_READ, key);
    if (opened != ERROR_SUCCESS) {
        return opened;
    }
    return RegQueryValueExW(key.get(), valueName, nullptr, type, data, dataSize);
}

LSTATUS RegUtil::SetValueAsUser(const wchar_t* subKey, const wchar_t* valueName, DWORD type, const BYTE* data,
                                DWORD dataSize, HANDLE token)
{
    UserHive hive(TokenOrCached(*this, token));
    if (hive.Open(KEY_SET_VALUE) != ERROR_SUCCESS) {
        return E_FAIL;
    }
    Scoped::RegKey key;
    const LSTATUS opened = OpenUnder(hive.key(), subKey, kUserKeyAccess, key);
    if (opened != ERROR_SUCCESS) {
        return opened;
    }
    return RegSetValueExW(key.get(), valueName, 0, type, data, dataSize);
}

LSTATUS RegUtil::CreateKeyAsUser(const wchar_t* subKey, DWORD* created, HANDLE token)
{
    UserHive hive(TokenOrCached(*this, token));
    if (hive.Open(KEY_CREATE_SUB_KEY) != ERROR_SUCCESS) {
        return E_FAIL;
    }
    Scoped::RegKey key;
    if (OpenUnder(hive.key(), subKey, kCreateAccess, key) == ERROR_SUCCESS) {
        if (created != nullptr) {
            *created = 0;
        }
        return ERROR_SUCCESS;
    }
    const LSTATUS status =
        RegCreateKeyExW(hive.key(), subKey, 0, nullptr, 0, kCreateAccess, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) {
        key.release();
    }
    // A failed creation made nothing.
    if (created != nullptr) {
        *created = status == ERROR_SUCCESS ? 1 : 0;
    }
    return status;
}

bool RegUtil::DeleteSubKeyAsUser(const wchar_t* subKey, const wchar_t* name, HANDLE token)
{
    UserHive hive(TokenOrCached(*this, token));
    return DeleteUnderUserKey(hive, subKey, [name](HKEY key) {
        return name != nullptr && RegDeleteKeyExW(key, name, kCreateAccess, 0) == ERROR_SUCCESS;
    });
}

bool RegUtil::DeleteValueAsUser(const wchar_t* subKey, const wchar_t* valueName, HANDLE token)
{
    UserHive hive(TokenOrCached(*this, token));
    return DeleteUnderUserKey(hive, subKey,
                              [valueName](HKEY key) { return RegDeleteValueW(key, valueName) == ERROR_SUCCESS; });
}

bool RegUtil::DeleteTreeAsUser(const wchar_t* subKey, HANDLE token)
{
    // Without a sub-key the whole hive would be emptied.
    if (NamesNoSubKey(subKey)) {
        return false;
    }
    UserHive hive(TokenOrCached(*this, token));
    if (!hive.impersonated()) {
        return false;
    }
    return DeleteUnderUserKey(hive, subKey, [](HKEY key) { return RegDeleteTreeW(key, nullptr) == ERROR_SUCCESS; });
}

bool RegUtil::DeleteTree(HKEY root, const wchar_t* subKey)
{
    // Without a sub-key the whole root would be emptied.
    if (NamesNoSubKey(subKey)) {
        return false;
    }
    Scoped::RegKey key;
    if (OpenUnder(root, subKey, kUserKeyAccess, key) != ERROR_SUCCESS) {
        return false;
    }
    return RegDeleteTreeW(key.get(), nullptr) == ERROR_SUCCESS;
}

std::vector<std::wstring> RegUtil::GetValueNames(HKEY root, const std::wstring& subKey, bool asUser, REGSAM sam,
                                                 HANDLE token)
{
    std::vector<std::wstring> names;
    // Outside the try: whatever ends the listing, the revert comes last.
    Scoped::Impersonation impersonation;
    try {
        ApiKey key;
        if (!asUser || root == HKEY_LOCAL_MACHINE) {
            if (OpenThrough(api.get(), root, subKey.c_str(), sam, key) != ERROR_SUCCESS) {
                return names;
            }
        } else {
            impersonation = Scoped::Impersonation(TokenOrCached(*this, token));
            Scoped::RegKey userRoot;
            if (RegOpenCurrentUser(sam, userRoot.put()) != ERROR_SUCCESS) {
                userRoot.release();
                return names;
            }
            const LSTATUS opened = OpenThrough(api.get(), userRoot.get(), subKey.c_str(), sam, key);
            userRoot.reset();
            if (opened != ERROR_SUCCESS) {
                return names;
            }
        }

        DWORD count = 0;
        DWORD longest = 0;
        if (api->RegQueryInfoKeyW(key.get().value, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest,
                                  nullptr, nullptr) != ERROR_SUCCESS ||
            count == 0) {
            return names;
        }
        for (DWORD index = 0; index < count; ++index) {
            std::vector<wchar_t> buffer(static_cast<std::size_t>(longest) + 1);
            DWORD length = longest + 1;
            if (api->RegEnumValueW(key.get().value, index, buffer.data(), &length, nullptr, nullptr, nullptr,
                                   nullptr) == ERROR_SUCCESS) {
                names.emplace_back(buffer.data(), std::min<std::size_t>(length, longest));
            }
        }
    } catch (const std::exception&) {
        // The names gathered so far.
    }
    return names;
}

bool RegUtil::KeyExists(HKEY root, const std::wstring& subKey, REGSAM sam)
{
    Scoped::RegKey key;
    return OpenUnder(root, subKey.c_str(), sam, key) == ERROR_SUCCESS;
}

void AdjustSamForPackageType(REGSAM* mask)
{
    if (mask == nullptr) {
        return;
    }
    // A failed question counts as running outside WOW64.
    BOOL wow64 = FALSE;
    if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64) {
        return;
    }
    RegUtil regUtil;
    std::wstring packageType;
    if (regUtil.ReadString(HKEY_LOCAL_MACHINE, kInstallKey, kPackageTypeValue, &packageType, L"", KEY_READ,
                           REG_SZ) != ERROR_SUCCESS) {
        return;
    }
    // Whole text, case-sensitive.
    if (packageType == L"x64" || packageType == L"ARM64") {
        *mask &= ~static_cast<REGSAM>(KEY_WOW64_32KEY);
    }
}

} // namespace OrvantaUtility
