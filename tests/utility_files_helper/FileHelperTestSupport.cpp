#include "FileHelperTestSupport.h"

#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shlguid.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "Scoped.h"
#include "UtilityFakes.h"

namespace filetest {
namespace {

std::string Text(LPCWSTR text)
{
    return text == nullptr ? "null" : qztest::Utf8(text);
}

std::atomic<HANDLE> g_lastGiven{nullptr};
std::atomic<int> g_given{0};

HANDLE Given(HANDLE token)
{
    g_lastGiven = token;
    ++g_given;
    return token;
}

} // namespace

CryptoApiCrypt::~CryptoApiCrypt()
{
    // Whatever a faulty caller left behind still goes back to CryptoAPI.
    for (const auto& hash : hashes) {
        CryptDestroyHash(hash.first);
    }
    for (const HCRYPTPROV provider : providers) {
        CryptReleaseContext(provider, 0);
    }
}

std::vector<std::string> CryptoApiCrypt::Names() const
{
    return utiltest::CallNames(calls);
}

bool CryptoApiCrypt::Fails(const std::string& name)
{
    const auto failure = failWith.find(name);
    if (failure == failWith.end()) {
        return false;
    }
    SetLastError(failure->second);
    return true;
}

BOOL CryptoApiCrypt::AcquireContext(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName,
                                    DWORD providerType, DWORD flags)
{
    calls.push_back("AcquireContext container=" + Text(container) + " provider=" + Text(providerName) +
                    " type=" + std::to_string(providerType) + " flags=" + utiltest::Hex(flags));
    if (Fails("AcquireContext")) {
        return FALSE;
    }
    if (!CryptAcquireContextW(provider, container, providerName, providerType, flags)) {
        return FALSE;
    }
    providers.insert(*provider);
    return TRUE;
}

BOOL CryptoApiCrypt::CreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash)
{
    calls.push_back("CreateHash alg=" + utiltest::Hex(algorithm) + " key=" + std::to_string(key) +
                    " flags=" + std::to_string(flags));
    if (Fails("CreateHash")) {
        return FALSE;
    }
    if (!CryptCreateHash(provider, algorithm, key, flags, hash)) {
        return FALSE;
    }
    hashes[*hash] = provider;
    return TRUE;
}

BOOL CryptoApiCrypt::HashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags)
{
    calls.push_back("HashData " + std::to_string(length) + " flags=" + std::to_string(flags));
    hashedChunks.push_back(length);
    if (Fails("HashData")) {
        return FALSE;
    }
    return CryptHashData(hash, data, length, flags);
}

BOOL CryptoApiCrypt::GetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length, DWORD flags)
{
    calls.push_back("GetHashParam param=" + std::to_string(parameter) + " length=" +
                    std::to_string(length != nullptr ? *length : 0) + " flags=" + std::to_string(flags));
    if (Fails("GetHashParam")) {
        return FALSE;
    }
    return CryptGetHashParam(hash, parameter, data, length, flags);
}

BOOL CryptoApiCrypt::Transform(const BYTE* input, DWORD inputLength, BYTE* output, DWORD* outputLength, DWORD flags)
{
    calls.push_back("Transform " + std::to_string(inputLength) + " capacity=" + std::to_string(*outputLength) +
                    " flags=" + std::to_string(flags));
    if (Fails("Transform")) {
        return FALSE;
    }
    if (transform) {
        return transform(input, inputLength, output, outputLength);
    }
    return CryptStringToBinaryA(reinterpret_cast<const char*>(input), inputLength, CRYPT_STRING_BASE64, output,
                                outputLength, nullptr, nullptr);
}

BOOL CryptoApiCrypt::ReleaseContext(HCRYPTPROV provider, DWORD flags)
{
    calls.push_back("ReleaseContext flags=" + std::to_string(flags));
    if (providers.erase(provider) == 0) {
        return FALSE;
    }
    return CryptReleaseContext(provider, flags);
}

BOOL CryptoApiCrypt::DestroyHash(HCRYPTHASH hash)
{
    calls.push_back("DestroyHash");
    const auto found = hashes.find(hash);
    if (found == hashes.end()) {
        return FALSE;
    }
    if (providers.count(found->second) == 0) {
        // CryptoAPI would touch a released provider here; the hash is not
        // handed back, so as not to crash the test.
        hashOutlivedProvider = true;
        hashes.erase(found);
        return FALSE;
    }
    hashes.erase(found);
    return CryptDestroyHash(hash);
}

HANDLE NoUserToken(OrvantaUtility::IEnvChecker&)
{
    ++g_given;
    g_lastGiven = nullptr;
    return nullptr;
}

HANDLE QueryOnlyToken(OrvantaUtility::IEnvChecker&)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        token = nullptr;
    }
    return Given(token);
}

HANDLE RememberedExplorerToken(OrvantaUtility::IEnvChecker& checker)
{
    return Given(checker.GetExplorerToken());
}

HANDLE LastGivenToken()
{
    return g_lastGiven;
}

int TokensGiven()
{
    return g_given;
}

std::wstring ProbePath()
{
    return qztest::BinDir() + L"\\utility_files_helper_probe.exe";
}

qztest::ProgramRun RunProbe(const std::wstring& arguments, const qztest::EnvList& env, bool captureDebug)
{
    qztest::ProgramRun run = qztest::RunProgram(ProbePath(), arguments, env, captureDebug);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_FALSE(run.crashed) << std::hex << run.crashCode;
    EXPECT_EQ(run.exitCode, 0u) << "the probe does not know the case";
    return run;
}

std::vector<std::string> Values(const qztest::ProgramRun& run, const std::string& key)
{
    std::vector<std::string> values;
    for (const std::string& line : run.LinesStartingWith(key + " ")) {
        std::string value = line.substr(key.size() + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) {
            value.pop_back();
        }
        values.push_back(value);
    }
    return values;
}

std::string UnixPath(const std::wstring& path)
{
    using UnixName = char*(CDECL*)(LPCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32");
    const auto unixName = kernel == nullptr ? nullptr
                                            : reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
                                                  GetProcAddress(kernel, "wine_get_unix_file_name")));
    if (unixName == nullptr) {
        return {};
    }
    // Wine hands the name out on the process heap.
    const Scoped::ProcessHeapMemory<char*> name(unixName(path.c_str()));
    return name ? std::string(name.get()) : std::string();
}

namespace {

// Runs a Unix program (Wine starts one as it starts a Windows program, but
// hands back no process to wait for) and waits, by the change notifications of
// the folder it works in, until done() holds.
bool RunUnix(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder,
             const std::function<bool()>& done)
{
    const Scoped::ChangeNotification change(FindFirstChangeNotificationW(
        folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_FILE_NAME));
    if (!change) {
        return false;
    }
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
        return false;
    }
    const Scoped::Handle process(started.hProcess);
    const Scoped::Handle thread(started.hThread);
    for (int round = 0; round < 10 && !done(); ++round) {
        if (WaitForSingleObject(change.get(), 10000) != WAIT_OBJECT_0 || !FindNextChangeNotification(change.get())) {
            break;
        }
    }
    return done();
}

std::wstring FolderOf(const std::wstring& path)
{
    const std::size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

} // namespace

bool MakeUnixSymlink(const std::wstring& target, const std::wstring& link)
{
    const std::string unixTarget = UnixPath(target);
    const std::string unixLink = UnixPath(link);
    if (unixTarget.empty() || unixLink.empty() || FolderOf(link).empty()) {
        return false;
    }
    return RunUnix(L"Z:\\bin\\ln", L"-s " + qztest::Wide(unixTarget) + L" " + qztest::Wide(unixLink), FolderOf(link),
                   [&] { return Exists(link); });
}

bool RemoveUnixSymlink(const std::wstring& link)
{
    // Windows calls would follow the link: RemoveDirectoryW removes an empty
    // target, DeleteFileW does not see the link at all.
    const std::string unixLink = UnixPath(link);
    if (unixLink.empty() || FolderOf(link).empty()) {
        return false;
    }
    return RunUnix(L"Z:\\bin\\rm", L"-f " + qztest::Wide(unixLink), FolderOf(link), [&] {
        WIN32_FIND_DATAW data{};
        const Scoped::FindHandle find(FindFirstFileW(link.c_str(), &data));
        return !find;
    });
}

bool SetLastAccess(const std::wstring& path, long long secondsAgo)
{
    const Scoped::Handle item(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!item) {
        return false;
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER value;
    value.LowPart = now.dwLowDateTime;
    value.HighPart = now.dwHighDateTime;
    value.QuadPart -= static_cast<ULONGLONG>(secondsAgo) * 10000000ull;
    FILETIME then{value.LowPart, value.HighPart};
    return SetFileTime(item.get(), nullptr, &then, nullptr) != FALSE;
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<DWORD> EveryoneMask(const std::wstring& path)
{
    PACL dacl = nullptr;
    Scoped::SecurityDescriptor descriptor;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, descriptor.put()) != ERROR_SUCCESS) {
        descriptor.release();
        return std::nullopt;
    }
    Scoped::LocalMemory<PSID> everyone;
    if (!ConvertStringSidToSidW(L"S-1-1-0", everyone.put()) || dacl == nullptr) {
        everyone.release();
        return std::nullopt;
    }
    DWORD mask = 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            continue;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), everyone.get())) {
            mask |= allowed->Mask;
        }
    }
    return mask;
}

std::wstring DaclText(const std::wstring& path)
{
    Scoped::SecurityDescriptor descriptor;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, descriptor.put()) != ERROR_SUCCESS) {
        descriptor.release();
        return {};
    }
    Scoped::LocalMemory<wchar_t*> text;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), SDDL_REVISION_1,
                                                              DACL_SECURITY_INFORMATION, text.put(), nullptr)) {
        text.release();
        return {};
    }
    return text.get();
}

LinkContents ReadLink(const std::wstring& linkPath)
{
    LinkContents contents;
    const Scoped::ComInit com;
    Scoped::ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.put())))) {
        link.release();
        return contents;
    }
    Scoped::ComPtr<IPersistFile> file;
    if (FAILED(link.get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put())))) {
        file.release();
        return contents;
    }
    if (FAILED(file.get()->Load(linkPath.c_str(), STGM_READ))) {
        return contents;
    }
    wchar_t text[MAX_PATH + 1] = {};
    link.get()->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH);
    contents.target = text;
    text[0] = L'\0';
    link.get()->GetDescription(text, MAX_PATH);
    contents.description = text;
    text[0] = L'\0';
    link.get()->GetIconLocation(text, MAX_PATH, &contents.iconIndex);
    contents.iconPath = text;
    contents.loaded = true;
    return contents;
}

bool ComInitialisedOnThisThread()
{
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    return SUCCEEDED(CoGetApartmentType(&type, &qualifier));
}

} // namespace filetest
