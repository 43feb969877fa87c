#include "QWMHelper.h"

#include <shlobj.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "QWMHelperSecurityCalls.h"
#include "RegUtil.h"
#include "Scoped.h"
#include "StringConversions.h"

using OrvantaUtility::EnvChecker;
using OrvantaUtility::FileUtil;
using OrvantaUtility::IRegUtil;
using OrvantaUtility::RegUtil;

namespace {

constexpr REGSAM kPlainReadMask = KEY_READ;                      // 0x20019
constexpr REGSAM kThirtyTwoBitMask = KEY_READ | KEY_WOW64_32KEY; // 0x20219, before the view rule
constexpr std::size_t kPathUnits = MAX_PATH;                     // 260

const wchar_t kNimbrelUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvantaWaypostPackWeb";
const wchar_t kStillwakeUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvantaStillwakeV2";
const wchar_t kKuaClientInstallKey[] = L"SOFTWARE\\Orvanta\\Install\\KUA Client";

// The package-view mask after the registry view rule.
REGSAM PackageViewMask()
{
    REGSAM mask = kThirtyTwoBitMask;
    OrvantaUtility::AdjustSamForPackageType(&mask);
    return mask;
}

// The value exists under root\subKey (any type, at most 1024 bytes).
bool HasValue(HKEY root, const wchar_t* subKey, const wchar_t* valueName)
{
    Scoped::RegKey key;
    if (RegOpenKeyExW(root, subKey, 0, kPlainReadMask, key.put()) != ERROR_SUCCESS) {
        key.release();
        return false;
    }
    BYTE data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    return RegQueryValueExW(key.get(), valueName, nullptr, &type, data, &size) == ERROR_SUCCESS;
}

// Copies text into a caller's buffer of size units; "" when it does not fit
// with its terminator (as the bounded copies of the C runtime leave it, without
// their invalid-parameter handler).
void CopyOrEmpty(wchar_t* dst, std::size_t size, const std::wstring& text)
{
    if (text.size() + 1 > size) {
        dst[0] = L'\0';
        return;
    }
    wmemcpy(dst, text.c_str(), text.size() + 1);
}

// Checked before any member is made from them.
const std::shared_ptr<IRegUtil>& RequireAll(const std::shared_ptr<IRegUtil>& regUtil, const EnvChecker* envChecker,
                                            const FileUtil* fileUtil, const std::shared_ptr<IRegistry>& registry)
{
    if (!regUtil || envChecker == nullptr || fileUtil == nullptr || !registry) {
        throw std::invalid_argument("unable to create QWMHelper object");
    }
    return regUtil;
}

} // namespace

QWMHelper::QWMHelper()
{
    registry = std::make_shared<Registry>();
    regUtil = std::make_shared<RegUtil>();
}

QWMHelper::QWMHelper(std::shared_ptr<IRegUtil> givenRegUtil, const EnvChecker* givenEnvChecker,
                     const FileUtil* givenFileUtil, std::shared_ptr<IRegistry> givenRegistry)
    : regUtil(RequireAll(givenRegUtil, givenEnvChecker, givenFileUtil, givenRegistry)),
      envChecker(*givenEnvChecker),
      fileUtil(*givenFileUtil),
      registry(std::move(givenRegistry))
{
}

// Members go in reverse order: registry, fileUtil, envChecker, regUtil.
QWMHelper::~QWMHelper() = default;

void QWMHelper::AdjustSamForPackageType(REGSAM* sam)
{
    OrvantaUtility::AdjustSamForPackageType(sam);
}

std::wstring QWMHelper::ReadStringHklmThenHkcu(std::wstring subKey, std::wstring valueName)
{
    std::wstring result;
    const REGSAM mask = PackageViewMask();
    if (regUtil->ReadString(HKEY_LOCAL_MACHINE, subKey, valueName, &result, L"", mask, REG_SZ) != ERROR_SUCCESS) {
        regUtil->ReadString(HKEY_CURRENT_USER, subKey, valueName, &result, L"", mask, REG_SZ);
    }
    return result;
}

LSTATUS QWMHelper::RegGetValueWithWow6432Fallback(HKEY root, const wchar_t* subKey, const wchar_t* valueName,
                                                  DWORD flags, DWORD* type, void* data, DWORD* size)
{
    // A failed read may leave the size it would have needed; the retry must
    // not be told the buffer is that large.
    const DWORD bufferSize = size != nullptr ? *size : 0;
    if (RegGetValueW(root, subKey, valueName, flags, type, data, size) == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    if (size != nullptr) {
        *size = bufferSize;
    }
    const LSTATUS status = RegGetValueW(root, subKey, valueName, flags | RRF_SUBKEY_WOW6432KEY, type, data, size);
    if (status == ERROR_SUCCESS) {
        usedWow6432View = true;
    }
    return status;
}

void QWMHelper::SetStillwakeMode()
{
    stillwakeMode = true;
}

const wchar_t* QWMHelper::GetUninstallKeyPath() const
{
    return stillwakeMode ? kStillwakeUninstallKey : kNimbrelUninstallKey;
}

std::wstring QWMHelper::GetInstallFolder()
{
    return ReadStringHklmThenHkcu(L"Software\\Orvanta\\Install\\KUA Client", L"InstallFolder");
}

std::wstring QWMHelper::GetStillwakeInstallPath()
{
    return ReadStringHklmThenHkcu(L"Software\\Orvanta\\OrvantaStillwake", L"OrvantaStillwakeInstallPath");
}

std::wstring QWMHelper::GetCrashpadHandlerPath()
{
    return ReadStringHklmThenHkcu(L"Software\\Orvanta\\Tessel\\Modules\\CrashReporting\\crashpad_handler.exe", L"X64");
}

std::wstring QWMHelper::GetSentryDllPath()
{
    return ReadStringHklmThenHkcu(L"Software\\Orvanta\\Tessel\\Modules\\CrashReporting\\Sentry.dll", L"X64");
}

int QWMHelper::GetVendorProgramFilesFolder(wchar_t* dst)
{
    if (dst == nullptr) {
        return EINVAL;
    }
    dst[0] = L'\0';
    if (!SHGetSpecialFolderPathW(nullptr, dst, CSIDL_PROGRAM_FILES, FALSE)) {
        // Appending to whatever the failed call left would name "\Orvanta"
        // on the current drive.
        dst[0] = L'\0';
        return ENOENT;
    }
    dst[kPathUnits - 1] = L'\0';
    const std::wstring folder = std::wstring(dst) + L"\\Orvanta";
    if (folder.size() + 1 > kPathUnits) {
        dst[0] = L'\0';
        return ERANGE;
    }
    CopyOrEmpty(dst, kPathUnits, folder);
    return 0;
}

bool QWMHelper::IsPackagedInstall()
{
    const wchar_t* key = GetUninstallKeyPath();
    return HasValue(HKEY_LOCAL_MACHINE, key, L"ApplicationType") || HasValue(HKEY_CURRENT_USER, key, L"ApplicationType");
}

bool QWMHelper::IsStoreInstall()
{
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        std::wstring text;
        registry->GetString(root, GetUninstallKeyPath(), L"InstallType", text, L"");
        for (wchar_t& c : text) {
            c = static_cast<wchar_t>(towlower(c));
        }
        if (text == L"storewin32") {
            return true;
        }
    }
    return false;
}

bool QWMHelper::IsPerMachineInstall()
{
    bool flag = false;
    regUtil->ReadDwordAsBool(HKEY_LOCAL_MACHINE, kKuaClientInstallKey, L"is_admin", &flag, false, kPlainReadMask);
    if (!flag) {
        regUtil->ReadDwordAsBool(HKEY_LOCAL_MACHINE, kKuaClientInstallKey, L"is_admin", &flag, false,
                                 kThirtyTwoBitMask);
    }
    return flag;
}

std::string QWMHelper::GetPackageType()
{
    const HKEY root = IsPerMachineInstall() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    std::wstring text;
    regUtil->ReadString(root, L"SOFTWARE\\Orvanta\\Install", L"QwmPackageType", &text, L"", kPlainReadMask, REG_SZ);
    return WideToUtf8(text);
}

int QWMHelper::GetInstalledProducts()
{
    int products = 0;
    std::wstring text;
    if (regUtil->ReadStringWithFallback(L"SOFTWARE\\Orvanta", L"IsSWKInstalled", &text, L"", kPlainReadMask) ==
            ERROR_SUCCESS &&
        _wcsicmp(text.c_str(), L"true") == 0) {
        products |= 1;
    }
    if (regUtil->ReadStringWithFallback(L"SOFTWARE\\Orvanta", L"IsQWMInstalled", &text, L"", kPlainReadMask) ==
            ERROR_SUCCESS &&
        _wcsicmp(text.c_str(), L"true") == 0) {
        products |= 2;
    }
    return products;
}

bool QWMHelper::GetUninstallerFolderName(bool fromHkcu, wchar_t* dst, int dstSize)
{
    const HKEY root = fromHkcu ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    wchar_t buffer[kPathUnits] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(root, GetUninstallKeyPath(), L"UninstallString", RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
        size = sizeof buffer;
        if (RegGetValueW(root, GetUninstallKeyPath(), L"UninstallString", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY,
                         nullptr, buffer, &size) != ERROR_SUCCESS) {
            return false;
        }
        usedWow6432View = true;
    }
    if (dst == nullptr || dstSize < 1) {
        return true;
    }
    buffer[kPathUnits - 1] = L'\0';
    std::wstring path(buffer);
    // The uninstaller's path in double quotes, then perhaps arguments. The
    // path ends at the quote that closes it: arguments may hold quoted paths
    // of their own. A value without the opening quote is taken whole.
    if (!path.empty() && path.front() == L'"') {
        const std::size_t closing = path.find(L'"', 1);
        path = path.substr(1, closing == std::wstring::npos ? std::wstring::npos : closing - 1);
    }
    const std::size_t fileStart = path.rfind(L'\\');
    if (fileStart != std::wstring::npos) {
        path.erase(fileStart);
    }
    const std::size_t folderStart = path.rfind(L'\\');
    if (folderStart != std::wstring::npos) {
        path.erase(0, folderStart + 1);
    }
    CopyOrEmpty(dst, static_cast<std::size_t>(dstSize), path);
    return true;
}

bool QWMHelper::IsValidGuid(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    const std::regex pattern("^[{]?[0-9a-fA-F]{8}-([0-9a-fA-F]{4}-){3}[0-9a-fA-F]{12}[}]?$", std::regex::ECMAScript);
    return std::regex_match(text, pattern);
}

bool QWMHelper::IsValidGuidW(const wchar_t* text)
{
    if (text == nullptr) {
        return false;
    }
    std::string narrow;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        narrow.push_back(static_cast<char>(static_cast<unsigned char>(*p & 0xFF)));
    }
    return IsValidGuid(narrow);
}

std::int64_t QWMHelper::FileTimeToUnixTime(const FILETIME* fileTime)
{
    constexpr std::uint64_t kIntervalsPerSecond = 10000000;
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    ULARGE_INTEGER intervals;
    intervals.LowPart = fileTime->dwLowDateTime;
    intervals.HighPart = fileTime->dwHighDateTime;
    return static_cast<std::int64_t>(intervals.QuadPart / kIntervalsPerSecond) - kSecondsFrom1601To1970;
}

// Published-app session, administrator and Fennimar policy checks.

namespace SessionPolicy {
namespace {

using Calls = QWMHelperSecurityCalls;
using CallHandle = Scoped::ApiHandle<const Calls>;
using CallSid = Scoped::ApiAllocatedSid<const Calls>;
using CallImpersonation = Scoped::ApiImpersonation<const Calls>;
using RtlGetVersionFunction = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);

constexpr REGSAM kSixtyFourBitMask = KEY_READ | KEY_WOW64_64KEY; // 0x20119
constexpr DWORD kTokenAccess = TOKEN_QUERY | TOKEN_DUPLICATE;
constexpr DWORD kNotConfigured = 0xFFFFFFFF;

const wchar_t kPoliciesKey[] = L"SOFTWARE\\Policies\\Orvanta";
const wchar_t kHalvaneKey[] = L"Software\\Orvanta\\Halvane";

const Calls& CurrentCalls()
{
    return QWMHelperSecurityCallsHook().current();
}

std::wstring ConnectionKey(DWORD sessionId)
{
    return L"Software\\Orvanta\\Kua\\Session\\" + std::to_wstring(sessionId) + L"\\Connection";
}

// A value of the session's connection key: the 64-bit view, else the package
// view. The status of the last read made.
LSTATUS ReadConnectionValue(IRegUtil& regUtil, DWORD sessionId, const wchar_t* valueName, std::wstring& text)
{
    const std::wstring key = ConnectionKey(sessionId);
    const LSTATUS status = regUtil.ReadString(HKEY_LOCAL_MACHINE, key, valueName, &text, L"", kSixtyFourBitMask, REG_SZ);
    if (status == ERROR_SUCCESS) {
        return status;
    }
    text.clear();
    return regUtil.ReadString(HKEY_LOCAL_MACHINE, key, valueName, &text, L"", PackageViewMask(), REG_SZ);
}

// The first explorer.exe of the caller's session; later ones are not looked
// at, even when that one cannot be opened.
CallHandle SessionExplorerToken(const Calls& calls)
{
    DWORD session = 0;
    if (!calls.ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        return {};
    }
    const CallHandle snapshot({calls.CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), &calls});
    if (!snapshot) {
        return {};
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = calls.Process32FirstW(snapshot.get().value, &entry); more;
         more = calls.Process32NextW(snapshot.get().value, &entry)) {
        entry.szExeFile[MAX_PATH - 1] = L'\0';
        DWORD processSession = 0;
        if (_wcsicmp(entry.szExeFile, L"explorer.exe") != 0 ||
            !calls.ProcessIdToSessionId(entry.th32ProcessID, &processSession) || processSession != session) {
            continue;
        }
        const CallHandle process({calls.OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID), &calls});
        HANDLE token = nullptr;
        if (!process || !calls.OpenProcessToken(process.get().value, kTokenAccess, &token)) {
            return {};
        }
        return CallHandle({token, &calls});
    }
    return {};
}

// BUILTIN\Administrators (S-1-5-32-544); nothing when it cannot be built.
CallSid AdministratorsSid(const Calls& calls)
{
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!calls.AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                        0, 0, 0, 0, &sid)) {
        return {};
    }
    return CallSid({sid, &calls});
}

// A failing membership call counts as no membership.
bool EffectiveTokenIsAdministrator(const Calls& calls)
{
    const CallSid sid = AdministratorsSid(calls);
    BOOL member = FALSE;
    return sid && calls.CheckTokenMembership(nullptr, sid.get().value, &member) && member;
}

bool ElevationType(const Calls& calls, HANDLE token, TOKEN_ELEVATION_TYPE& type)
{
    DWORD length = 0;
    return calls.GetTokenInformation(token, TokenElevationType, &type, sizeof type, &length) != FALSE;
}

// A split token counts in either half: UAC keeps the administrator's rights
// aside, not away.
bool CurrentUserIsAdmin(const Calls& calls)
{
    if (EffectiveTokenIsAdministrator(calls)) {
        return true;
    }
    HANDLE raw = nullptr;
    if (!calls.OpenThreadToken(GetCurrentThread(), kTokenAccess, TRUE, &raw)) {
        if (GetLastError() != ERROR_NO_TOKEN) {
            return false;
        }
        raw = nullptr;
        if (!calls.OpenProcessToken(GetCurrentProcess(), kTokenAccess, &raw)) {
            return false;
        }
    }
    const CallHandle token({raw, &calls});
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    if (!ElevationType(calls, token.get().value, type)) {
        return false;
    }
    return type == TokenElevationTypeFull || type == TokenElevationTypeLimited;
}

bool InteractiveUserIsAdmin(const Calls& calls)
{
    const HMODULE ntdll = calls.GetModuleHandleW(L"ntdll.dll");
    const RtlGetVersionFunction rtlGetVersion =
        ntdll == nullptr ? nullptr
                         : reinterpret_cast<RtlGetVersionFunction>(
                               reinterpret_cast<void*>(calls.GetProcAddress(ntdll, "RtlGetVersion")));

    CallHandle token = SessionExplorerToken(calls);
    if (!token) {
        HANDLE raw = nullptr;
        if (!calls.OpenProcessToken(GetCurrentProcess(), kTokenAccess, &raw)) {
            return false;
        }
        token = CallHandle({raw, &calls});
    }

    BYTE sidBuffer[SECURITY_MAX_SID_SIZE] = {};
    DWORD sidSize = sizeof sidBuffer;
    if (!calls.CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sidBuffer, &sidSize)) {
        return false;
    }
    const PSID administrators = sidBuffer;
    BOOL member = FALSE;
    if (!calls.CheckTokenMembership(nullptr, administrators, &member)) {
        return false;
    }
    if (member) {
        return true;
    }

    // Before Windows 6 there are no split tokens to look behind.
    RTL_OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (rtlGetVersion == nullptr || rtlGetVersion(&version) < 0 || version.dwMajorVersion < 6) {
        return false;
    }
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    if (!ElevationType(calls, token.get().value, type)) {
        return false;
    }

    CallHandle linked;
    HANDLE toCheck = token.get().value;
    if (type == TokenElevationTypeLimited) {
        TOKEN_LINKED_TOKEN link{};
        DWORD length = 0;
        if (!calls.GetTokenInformation(token.get().value, TokenLinkedToken, &link, sizeof link, &length)) {
            return false;
        }
        linked = CallHandle({link.LinkedToken, &calls});
        BOOL linkedMember = FALSE;
        if (calls.CheckTokenMembership(linked.get().value, administrators, &linkedMember)) {
            return linkedMember != FALSE;
        }
        toCheck = linked.get().value;
    }

    HANDLE rawDuplicate = nullptr;
    if (!calls.DuplicateToken(toCheck, SecurityImpersonation, &rawDuplicate)) {
        return false;
    }
    const CallHandle duplicate({rawDuplicate, &calls});
    BOOL duplicateMember = FALSE;
    BOOL checked = FALSE;
    {
        // Ended before any token is closed.
        const CallImpersonation impersonation({calls.ImpersonateLoggedOnUser(duplicate.get().value) != FALSE, &calls});
        checked = calls.CheckTokenMembership(duplicate.get().value, administrators, &duplicateMember);
    }
    return checked && duplicateMember;
}

// Counts a value only in the form a policy is written in, a four-byte
// REG_DWORD: bytes of another type or size are not a setting.
class PolicyValueApi final : public OrvantaUtility::OrvRegistryUtilApiWrapper
{
public:
    LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD dataSize) override
    {
        DWORD stored = REG_NONE;
        const LSTATUS status =
            OrvRegistryUtilApiWrapper::RegQueryValueExW(key, valueName, reserved, &stored, data, dataSize);
        if (type != nullptr) {
            *type = stored;
        }
        if (status == ERROR_SUCCESS && (stored != REG_DWORD || dataSize == nullptr || *dataSize != sizeof(DWORD))) {
            return ERROR_UNSUPPORTED_TYPE;
        }
        return status;
    }
};

// Each read has a RegUtil of its own, gone after it.
DWORD ReadPolicyDword(HKEY root, const wchar_t* subKey, const wchar_t* valueName)
{
    RegUtil reader(new PolicyValueApi);
    DWORD value = kNotConfigured;
    reader.ReadDword(root, subKey, valueName, &value, kNotConfigured, kPlainReadMask);
    return value;
}

DWORD ForUser()
{
    return ReadPolicyDword(HKEY_CURRENT_USER, kPoliciesKey, L"EnableFennimarForUser");
}

DWORD ForAllStandardUsers()
{
    return ReadPolicyDword(HKEY_LOCAL_MACHINE, kPoliciesKey, L"EnableFennimarForAllStandardUsers");
}

bool AllowedOnMachine()
{
    DWORD value = ReadPolicyDword(HKEY_LOCAL_MACHINE, kPoliciesKey, L"AllowFennimarOnMachine");
    if (value == kNotConfigured) {
        value = ReadPolicyDword(HKEY_LOCAL_MACHINE, kHalvaneKey, L"FSOMode");
    }
    return value == 1;
}

// A user's 0 switches it off whatever the machine-wide value; the value for
// all standard users never applies to administrators. Any failure: false.
bool EnabledOrFalse(const Calls& calls)
{
    try {
        const bool allowed = AllowedOnMachine();
        const DWORD forAll = ForAllStandardUsers();
        const DWORD forUser = ForUser();
        const bool admin = CurrentUserIsAdmin(calls);
        return allowed && (forUser == 1 || (forUser != 0 && forAll == 1 && !admin));
    } catch (...) {
        return false;
    }
}

std::string StatusText(const Calls& calls)
{
    const bool allowed = AllowedOnMachine();
    const DWORD forUser = ForUser();
    const DWORD forAll = ForAllStandardUsers();
    const bool standardUser = !CurrentUserIsAdmin(calls);
    const bool enabled = EnabledOrFalse(calls);
    std::ostringstream text;
    text << "FennimarAllowed:" << static_cast<int>(allowed) << ";EnabledForUser:" << static_cast<int>(forUser)
         << ";EnabledForAllStandardUsers:" << static_cast<int>(forAll)
         << ";IsStandardUser:" << static_cast<int>(standardUser) << ";FennimarEnabled:" << static_cast<int>(enabled);
    return text.str();
}

} // namespace
} // namespace SessionPolicy

const QWMHelperSecurityCalls& PlatformQWMHelperSecurityCalls()
{
    static const QWMHelperSecurityCalls calls = {
        &::ProcessIdToSessionId,
        &::CreateToolhelp32Snapshot,
        &::Process32FirstW,
        &::Process32NextW,
        &::OpenProcess,
        &::OpenProcessToken,
        &::OpenThreadToken,
        &::CloseHandle,
        &::AllocateAndInitializeSid,
        &::FreeSid,
        &::CreateWellKnownSid,
        &::CheckTokenMembership,
        &::GetTokenInformation,
        &::DuplicateToken,
        &::ImpersonateLoggedOnUser,
        &::RevertToSelf,
        &::GetModuleHandleW,
        &::GetProcAddress,
    };
    return calls;
}

Seam::Hook<QWMHelperSecurityCalls>& QWMHelperSecurityCallsHook()
{
    static Seam::Hook<QWMHelperSecurityCalls> hook(PlatformQWMHelperSecurityCalls());
    return hook;
}

bool QWMHelper::IsPublishedAppSession(DWORD* sessionId)
{
    try {
        DWORD id = 0;
        if (!SessionPolicy::CurrentCalls().ProcessIdToSessionId(GetCurrentProcessId(), &id)) {
            return false;
        }
        if (sessionId != nullptr) {
            *sessionId = id;
        }
        std::wstring name;
        SessionPolicy::ReadConnectionValue(*regUtil, id, L"PublishedName", name);
        return !name.empty();
    } catch (...) {
        return false;
    }
}

bool QWMHelper::HasPublishedInitialProgram()
{
    try {
        DWORD id = 0;
        if (!IsPublishedAppSession(&id)) {
            return false;
        }
        std::wstring program;
        if (SessionPolicy::ReadConnectionValue(*regUtil, id, L"InitialProgram", program) != ERROR_SUCCESS) {
            return false;
        }
        return !program.empty();
    } catch (...) {
        return false;
    }
}

bool QWMHelper::ShouldSkipInPublishedAppSession()
{
    try {
        const bool initialProgram = HasPublishedInitialProgram();
        bool allowed = false;
        regUtil->ReadDwordAsBool(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orvanta\\KUA Client", L"RunQWMInPublishedAppSession",
                                 &allowed, false, PackageViewMask());
        return initialProgram && !allowed;
    } catch (...) {
        return false;
    }
}

bool QWMHelper::IsInteractiveUserAdmin()
{
    try {
        return SessionPolicy::InteractiveUserIsAdmin(SessionPolicy::CurrentCalls());
    } catch (...) {
        return false;
    }
}

HANDLE QWMHelper::GetSessionExplorerToken()
{
    try {
        return SessionPolicy::SessionExplorerToken(SessionPolicy::CurrentCalls()).release().value;
    } catch (...) {
        return nullptr;
    }
}

bool QWMHelper::IsCurrentUserAdmin()
{
    try {
        return SessionPolicy::CurrentUserIsAdmin(SessionPolicy::CurrentCalls());
    } catch (...) {
        return false;
    }
}

bool QWMHelper::IsMemberOfAdministrators()
{
    try {
        return SessionPolicy::EffectiveTokenIsAdministrator(SessionPolicy::CurrentCalls());
    } catch (...) {
        return false;
    }
}

bool QWMHelper::IsFennimarAllowedOnMachine()
{
    try {
        return SessionPolicy::AllowedOnMachine();
    } catch (...) {
        return false;
    }
}

DWORD QWMHelper::ReadEnableFennimarForUser()
{
    try {
        return SessionPolicy::ForUser();
    } catch (...) {
        return SessionPolicy::kNotConfigured;
    }
}

DWORD QWMHelper::ReadEnableFennimarForAllStandardUsers()
{
    try {
        return SessionPolicy::ForAllStandardUsers();
    } catch (...) {
        return SessionPolicy::kNotConfigured;
    }
}

bool QWMHelper::IsFennimarEnabled()
{
    return SessionPolicy::EnabledOrFalse(SessionPolicy::CurrentCalls());
}

void QWMHelper::GetFennimarStatus(char* dst, size_t size)
{
    if (dst == nullptr || size == 0) {
        return;
    }
    std::string text;
    try {
        text = SessionPolicy::StatusText(SessionPolicy::CurrentCalls());
    } catch (...) {
        // Nothing true to say: the caller gets an empty line.
        text.clear();
    }
    const std::size_t count = std::min(text.size(), size - 1);
    std::memcpy(dst, text.data(), count);
    dst[count] = '\0';
    dst[size - 1] = '\0';
}
