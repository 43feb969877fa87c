#include "EnvChecker.h"

#include <sddl.h>

#include <atomic>
#include <cwchar>
#include <stdexcept>

namespace OrvantaUtility {
namespace {

constexpr DWORD kExplorerTokenAccess = TOKEN_QUERY | TOKEN_DUPLICATE; // 10
constexpr DWORD kOwnSession = 0xFFFFFFFF;
constexpr std::size_t kTextUnits = 260;
const wchar_t kExplorer[] = L"explorer.exe";
const wchar_t kLocalSystemSid[] = L"S-1-5-18";
const wchar_t kVcRuntimesKey[] = L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\";
const wchar_t kNdpKey[] = L"Software\\Microsoft\\NET Framework Setup\\NDP\\";
const wchar_t kSharedHostKey[] = L"SOFTWARE\\dotnet\\Setup\\InstalledVersions\\x86\\sharedhost";
const wchar_t kVersionValue[] = L"Version";

using ApiHandle = Scoped::ApiHandle<IOrvSecurityTokenApiWrapper>;

ApiHandle Own(HANDLE handle, IOrvSecurityTokenApiWrapper* api)
{
    return ApiHandle({handle, api});
}

// The WOW64 answer is asked once per process; the redirection state is
// process-wide while redirection itself is per thread (see the header).
std::atomic<bool> g_wow64Asked{false};
std::atomic<BOOL> g_wow64{FALSE};
PVOID g_redirectionOldValue = nullptr;
BOOL g_redirectionDisabled = FALSE;

template <typename Function>
Function KernelFunction(const char* name)
{
    const HMODULE kernel = GetModuleHandleW(L"kernel32");
    if (kernel == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, name)));
}

// The dot-separated pieces of a version text, empty pieces skipped, each read
// as its leading number (0 when it has none).
class VersionPieces
{
public:
    explicit VersionPieces(const wchar_t* text) : cursor(text != nullptr ? text : L"") {}

    bool Next(int& value)
    {
        while (*cursor == L'.') {
            ++cursor;
        }
        if (*cursor == L'\0') {
            return false;
        }
        value = _wtoi(cursor);
        while (*cursor != L'\0' && *cursor != L'.') {
            ++cursor;
        }
        return true;
    }

private:
    const wchar_t* cursor;
};

LSTATUS OpenKey(HKEY parent, const wchar_t* subKey, Scoped::RegKey& key)
{
    const LSTATUS status = RegOpenKeyExW(parent, subKey, 0, KEY_READ, key.put());
    if (status != ERROR_SUCCESS) {
        key.release();
    }
    return status;
}

// The key's "Version" text, read into 260 characters; false when it is
// missing or does not fit.
bool ReadVersion(HKEY key, std::wstring& version)
{
    wchar_t buffer[kTextUnits + 1] = {};
    DWORD size = kTextUnits * sizeof(wchar_t);
    if (RegQueryValueExW(key, kVersionValue, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    version = buffer;
    return true;
}

// Name of the index-th subkey; false at the end of the list.
bool SubKeyName(HKEY key, DWORD index, wchar_t (&name)[kTextUnits + 1])
{
    DWORD length = kTextUnits + 1;
    return RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Asks question of the own process's token, opened for queries and closed
// through api; false when the token does not open.
template <typename Question>
bool AskOwnToken(IOrvSecurityTokenApiWrapper* api, Question question)
{
    HANDLE raw = nullptr;
    if (!api->OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return false;
    }
    const ApiHandle token = Own(raw, api);
    return question(raw);
}

// Hands each explorer.exe of a process snapshot (name compared without regard
// to case), in snapshot order, to visit until it answers false. The snapshot
// is taken and closed through api.
template <typename Visit>
void ForEachExplorer(IOrvSecurityTokenApiWrapper* api, Visit visit)
{
    const ApiHandle snapshot = Own(api->CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), api);
    if (!snapshot) {
        return;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!api->Process32FirstW(snapshot.get().value, &entry)) {
        return;
    }
    do {
        entry.szExeFile[MAX_PATH - 1] = L'\0';
        if (_wcsicmp(entry.szExeFile, kExplorer) == 0 && !visit(entry.th32ProcessID)) {
            return;
        }
    } while (api->Process32NextW(snapshot.get().value, &entry));
}

std::shared_ptr<IOrvSecurityTokenApiWrapper> RequireBoth(IOrvSecurityTokenApiWrapper* tokenApi,
                                                         const RegUtil* regUtil)
{
    if (tokenApi == nullptr || regUtil == nullptr) {
        throw std::invalid_argument("unable to initialise the envchecker object");
    }
    return std::shared_ptr<IOrvSecurityTokenApiWrapper>(tokenApi);
}

} // namespace

EnvChecker::EnvChecker() : tokenApi(std::make_shared<OrvSecurityTokenApiWrapper>()) {}

EnvChecker::EnvChecker(IOrvSecurityTokenApiWrapper* api, const RegUtil* sharedRegUtil)
    : tokenApi(RequireBoth(api, sharedRegUtil)), regUtil(*sharedRegUtil, RegUtil::ShareToken{})
{
}

EnvChecker::EnvChecker(const EnvChecker& other)
    : IEnvChecker(other), tokenApi(other.tokenApi), regUtil(other.regUtil, RegUtil::ShareToken{})
{
}

EnvChecker::~EnvChecker() = default;

void EnvChecker::SetSecurityTokenApi(IOrvSecurityTokenApiWrapper* api)
{
    // A null wrapper would leave every question without its calls.
    if (api == nullptr || api == tokenApi.get()) {
        return;
    }
    tokenApi.reset(api);
}

bool EnvChecker::IsLocalSystemSid(PSID sid)
{
    if (sid == nullptr) {
        return false;
    }
    Scoped::LocalMemory<PSID> system;
    if (!tokenApi->ConvertStringSidToSidW(kLocalSystemSid, system.put())) {
        system.release();
        tokenApi->GetLastError();
        return false;
    }
    return tokenApi->EqualSid(sid, system.get()) != FALSE;
}

bool EnvChecker::IsTokenLocalSystem(HANDLE token)
{
    DWORD needed = 0;
    tokenApi->GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    if (tokenApi->GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        return false;
    }
    const DWORD size = needed;
    const Scoped::ProcessHeapMemory<void*> block(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
    if (!block) {
        return false;
    }
    if (!tokenApi->GetTokenInformation(token, TokenUser, block.get(), size, &needed) || size < sizeof(TOKEN_USER)) {
        return false;
    }
    return IsLocalSystemSid(static_cast<TOKEN_USER*>(block.get())->User.Sid);
}

bool EnvChecker::IsRunningAsLocalSystem()
{
    return AskOwnToken(tokenApi.get(), [this](HANDLE token) { return IsTokenLocalSystem(token); });
}

bool EnvChecker::IsVistaOrLater()
{
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!tokenApi->GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) {
        return false;
    }
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 6;
}

bool EnvChecker::IsTokenElevated(HANDLE token)
{
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    if (!tokenApi->GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &returned)) {
        return false;
    }
    return elevation.TokenIsElevated != 0;
}

bool EnvChecker::IsProcessElevated()
{
    return AskOwnToken(tokenApi.get(), [this](HANDLE token) { return IsTokenElevated(token); });
}

HANDLE EnvChecker::GetExplorerToken()
{
    IOrvSecurityTokenApiWrapper* const api = tokenApi.get();
    // The first explorer.exe with a token that is not elevated ends the walk;
    // an elevated one is kept only until the next explorer.exe that opens.
    ApiHandle kept;
    ForEachExplorer(api, [&](DWORD pid) {
        // Not inheritable: a process started meanwhile must not get it.
        const ApiHandle process = Own(api->OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid), api);
        if (!process) {
            return true;
        }
        kept.reset();
        HANDLE token = nullptr;
        if (!api->OpenProcessToken(process.get().value, kExplorerTokenAccess, &token)) {
            return true;
        }
        kept = Own(token, api);
        return IsVistaOrLater() && IsTokenElevated(token);
    });
    return kept.release().value;
}

BOOL EnvChecker::IsUserAdmin()
{
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    const DWORD subAuthorities[8] = {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0};
    Scoped::AllocatedSid administrators;
    if (!tokenApi->AllocateAndInitializeSid(&ntAuthority, 2, subAuthorities, administrators.put())) {
        administrators.release();
        return FALSE;
    }
    BOOL member = FALSE;
    if (!tokenApi->CheckTokenMembership(nullptr, administrators.get(), &member)) {
        member = FALSE;
    }
    return member;
}

int EnvChecker::CompareVersions(const wchar_t* a, const wchar_t* b)
{
    VersionPieces left(a);
    VersionPieces right(b);
    int x = 0;
    int y = 0;
    bool hasX = left.Next(x);
    bool hasY = right.Next(y);
    // A missing first piece counts as 0.
    if (!hasX) {
        x = 0;
    }
    if (!hasY) {
        y = 0;
    }
    if (x != y) {
        return x < y ? -1 : 1;
    }
    // After the first pieces, the shorter version ends the comparison.
    for (;;) {
        if (!hasX || !hasY) {
            return 0;
        }
        hasX = left.Next(x);
        hasY = right.Next(y);
        if (hasX && hasY && x != y) {
            return x < y ? -1 : 1;
        }
    }
}

void EnvChecker::GetVCRuntimeVersions(std::size_t capacity, wchar_t* x86, wchar_t* x64, wchar_t* arm64)
{
    for (wchar_t* out : {x86, x64, arm64}) {
        if (out != nullptr && capacity > 0) {
            out[0] = L'\0';
        }
    }
    const auto read = [&](const wchar_t* architecture, REGSAM sam, wchar_t* out) {
        std::wstring version;
        if (regUtil.ReadString(HKEY_LOCAL_MACHINE, std::wstring(kVcRuntimesKey) + architecture, L"version", &version,
                               L"", sam, REG_SZ) != ERROR_SUCCESS ||
            version.empty()) {
            return;
        }
        if (version[0] == L'v') {
            version.erase(0, 1);
        }
        // A cut version would be a wrong one: what does not fit stays "".
        if (out != nullptr && version.size() < capacity) {
            wmemcpy(out, version.c_str(), version.size() + 1);
        }
    };
    read(L"x64", KEY_READ, x64);
    read(L"x86", KEY_READ | KEY_WOW64_32KEY, x86);
    read(L"arm64", KEY_READ, arm64);
}

WORD EnvChecker::NativeArchitecture(IOrvSecurityTokenApiWrapper* api)
{
    if (api == nullptr) {
        api = tokenApi.get();
    }
    using GetNativeSystemInfoFunction = void(WINAPI*)(LPSYSTEM_INFO);
    SYSTEM_INFO info{};
    const FARPROC found = api->GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetNativeSystemInfo");
    if (found != nullptr) {
        reinterpret_cast<GetNativeSystemInfoFunction>(reinterpret_cast<void (*)()>(found))(&info);
    } else {
        api->GetSystemInfo(&info);
    }
    return info.wProcessorArchitecture;
}

bool EnvChecker::IsNative64Bit(IOrvSecurityTokenApiWrapper* api)
{
    const WORD architecture = NativeArchitecture(api);
    return architecture == PROCESSOR_ARCHITECTURE_AMD64 || architecture == PROCESSOR_ARCHITECTURE_IA64;
}

bool EnvChecker::IsArm64(IOrvSecurityTokenApiWrapper* api)
{
    return NativeArchitecture(api) == PROCESSOR_ARCHITECTURE_ARM64;
}

BOOL EnvChecker::IsWow64(DWORD* lastError)
{
    DWORD ignored = 0;
    if (lastError == nullptr) {
        lastError = &ignored;
    }
    *lastError = 0;
    if (!g_wow64Asked.load()) {
        using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
        const auto isWow64Process = KernelFunction<IsWow64ProcessFunction>("IsWow64Process");
        if (isWow64Process != nullptr) {
            BOOL answer = FALSE;
            if (isWow64Process(GetCurrentProcess(), &answer)) {
                g_wow64.store(answer);
            } else {
                *lastError = GetLastError();
            }
        }
        g_wow64Asked.store(true);
    }
    return g_wow64.load();
}

LSTATUS EnvChecker::LoadUserHive(const wchar_t* subKey, const wchar_t* file)
{
    return RegLoadKeyW(HKEY_USERS, subKey, file);
}

LSTATUS EnvChecker::UnloadUserHive(const wchar_t* subKey)
{
    return RegUnLoadKeyW(HKEY_USERS, subKey);
}

void EnvChecker::DisableFsRedirection()
{
    using DisableFunction = BOOL(WINAPI*)(PVOID*);
    const auto disable = KernelFunction<DisableFunction>("Wow64DisableWow64FsRedirection");
    if (disable != nullptr) {
        g_redirectionDisabled = disable(&g_redirectionOldValue);
    }
}

void EnvChecker::RevertFsRedirection()
{
    using RevertFunction = BOOL(WINAPI*)(PVOID);
    const auto revert = KernelFunction<RevertFunction>("Wow64RevertWow64FsRedirection");
    if (revert != nullptr && g_redirectionDisabled) {
        revert(g_redirectionOldValue);
        g_redirectionDisabled = FALSE;
    }
}

HANDLE EnvChecker::GetExplorerTokenForSession(DWORD sessionId)
{
    DWORD wanted = sessionId;
    if (wanted == kOwnSession && !ProcessIdToSessionId(GetCurrentProcessId(), &wanted)) {
        return nullptr;
    }
    IOrvSecurityTokenApiWrapper* const api = tokenApi.get();
    HANDLE token = nullptr;
    ForEachExplorer(api, [&](DWORD pid) {
        // A process whose session cannot be told is in no session we want.
        DWORD session = kOwnSession;
        if (!ProcessIdToSessionId(pid, &session) || session != wanted) {
            return true;
        }
        // Only the first match is tried.
        const ApiHandle process = Own(api->OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid), api);
        if (!process || !api->OpenProcessToken(process.get().value, kExplorerTokenAccess, &token)) {
            token = nullptr;
        }
        return false;
    });
    return token;
}

std::wstring EnvChecker::GetDotNetFrameworkVersion()
{
    std::wstring best = L"0.0.0.0";
    Scoped::RegKey ndp;
    if (OpenKey(HKEY_LOCAL_MACHINE, kNdpKey, ndp) != ERROR_SUCCESS) {
        return best;
    }
    wchar_t name[kTextUnits + 1] = {};
    for (DWORD index = 0; SubKeyName(ndp.get(), index, name); ++index) {
        Scoped::RegKey release;
        if (OpenKey(ndp.get(), name, release) != ERROR_SUCCESS) {
            continue;
        }
        std::wstring version;
        if (ReadVersion(release.get(), version) && CompareVersions(best.c_str(), version.c_str()) < 0) {
            best = version;
            continue;
        }
        // Only one level further down.
        wchar_t childName[kTextUnits + 1] = {};
        for (DWORD childIndex = 0; SubKeyName(release.get(), childIndex, childName); ++childIndex) {
            Scoped::RegKey child;
            if (OpenKey(release.get(), childName, child) == ERROR_SUCCESS && ReadVersion(child.get(), version) &&
                CompareVersions(best.c_str(), version.c_str()) < 0) {
                best = version;
            }
        }
    }
    return best;
}

std::wstring EnvChecker::GetDotNetSharedHostVersion()
{
    Scoped::RegKey key;
    if (OpenKey(HKEY_LOCAL_MACHINE, kSharedHostKey, key) != ERROR_SUCCESS) {
        return {};
    }
    std::wstring version;
    if (!ReadVersion(key.get(), version)) {
        return {};
    }
    return version;
}

} // namespace OrvantaUtility
