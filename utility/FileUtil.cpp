#include "FileUtil.h"

#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <winver.h>

#include <algorithm>
#include <codecvt>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "DebugPrint.h"
#include "EnvChecker.h"
#include "FileUtilUserToken.h"
#include "QWMHelper.h"
#include "Scoped.h"

namespace OrvantaUtility {
namespace {

constexpr int64_t kFailed = static_cast<HRESULT>(E_FAIL); // widened with its sign
constexpr DWORD kPathUnits = MAX_PATH;                      // 260
constexpr DWORD kLongestPath = 32768;
constexpr DWORD kDigestChunk = 1024;
constexpr DWORD kDigestBytes = 16;
constexpr DWORD kVersionUnits = 30;
// The transformed text's output is twice the file's size, counted in 32 bits.
constexpr LONGLONG kLargestTransformedFile = 0x7FFFFFFF;
const wchar_t kHexDigits[] = L"0123456789abcdef";
const wchar_t kEveryoneSid[] = L"S-1-1-0";

using TokenApiHandle = Scoped::ApiHandle<IOrvSecurityTokenApiWrapper>;
using CryptProvider = Scoped::ApiCryptProvider<ICryptApi>;
using CryptHash = Scoped::ApiCryptHash<ICryptApi>;

HANDLE ExplorerToken(IEnvChecker& checker)
{
    return checker.GetExplorerToken();
}

constexpr FileUtilUserTokenCalls kPlatformUserTokenCalls = {&ExplorerToken};
Seam::Hook<FileUtilUserTokenCalls> gUserTokenCallsHook(kPlatformUserTokenCalls);

// The logged-on user's identity for one operation. The checker is made at the
// operation's start whether or not it impersonates; members go in reverse
// order, so the revert comes before the token is closed, and every handle
// the operation declares after this object is closed before the revert.
class LoggedOnUser
{
public:
    // False when no token can be had or impersonated; nothing is left to revert.
    bool Impersonate()
    {
        token.reset(FileUtilUserTokenCallsHook().current().userToken(checker));
        impersonation = Scoped::Impersonation(token.get());
        return impersonation.active();
    }

private:
    EnvChecker checker;
    Scoped::Token token;
    Scoped::Impersonation impersonation;
};

// Opened for reading as every read of this helper does it.
HANDLE OpenForReading(IOrvFileApiWrapper& api, const wchar_t* path)
{
    return api.CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                           nullptr);
}

HANDLE CreateForWriting(IOrvFileApiWrapper& api, const wchar_t* path)
{
    return api.CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
}

// The file that a read with a cryptography object works on: tested and opened
// through the file wrapper, closed through the token wrapper, whose last error
// is reported for either failing step (the owner is then empty).
TokenApiHandle OpenExistingForReading(IOrvFileApiWrapper& files, IOrvSecurityTokenApiWrapper* api,
                                      const std::wstring& path, DWORD& error)
{
    if (!files.PathFileExistsW(path.c_str())) {
        error = api->GetLastError();
        return {};
    }
    TokenApiHandle file({OpenForReading(files, path.c_str()), api});
    if (!file) {
        error = api->GetLastError();
    }
    return file;
}

// This process's executable path through the wrapper, or "". A path longer
// than 259 characters is read again into larger buffers rather than cut.
std::wstring ModulePath(IOrvFileApiWrapper& api)
{
    DWORD size = kPathUnits;
    std::vector<wchar_t> buffer(size + 1, L'\0');
    DWORD length = api.GetModuleFileNameW(nullptr, buffer.data(), size);
    while (length >= size) {
        if (size >= kLongestPath) {
            return {};
        }
        size = std::min(size * 2, kLongestPath);
        buffer.assign(size + 1, L'\0');
        length = api.GetModuleFileNameW(nullptr, buffer.data(), size);
    }
    if (length == 0) {
        return {};
    }
    return std::wstring(buffer.data(), length);
}

bool IsDotEntry(const wchar_t* name)
{
    return _wcsicmp(name, L".") == 0 || _wcsicmp(name, L"..") == 0;
}

// The find entry of a folder that is a link (a junction or a symbolic link).
// The clean-up leaves such an entry alone: entering it would delete what it
// points at, outside the folder being cleaned up.
bool IsLinkedFolder(const WIN32_FIND_DATAW& entry)
{
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Checked before either wrapper is taken, so both stay the caller's.
std::shared_ptr<IOrvFileApiWrapper> RequireBoth(IOrvFileApiWrapper* fileApi, IOrvSecurityTokenApiWrapper* tokenApi)
{
    if (fileApi == nullptr || tokenApi == nullptr) {
        throw std::invalid_argument("unable to create file util object");
    }
    return std::shared_ptr<IOrvFileApiWrapper>(fileApi);
}

} // namespace

const FileUtilUserTokenCalls& PlatformFileUtilUserTokenCalls()
{
    return kPlatformUserTokenCalls;
}

Seam::Hook<FileUtilUserTokenCalls>& FileUtilUserTokenCallsHook()
{
    return gUserTokenCallsHook;
}

FileUtil::FileUtil()
    : fileApi(std::make_shared<OrvFileApiWrapper>()), tokenApi(std::make_shared<OrvSecurityTokenApiWrapper>())
{
}

FileUtil::FileUtil(IOrvFileApiWrapper* fileWrapper, IOrvSecurityTokenApiWrapper* tokenWrapper)
    : fileApi(RequireBoth(fileWrapper, tokenWrapper)), tokenApi(tokenWrapper)
{
}

FileUtil::FileUtil(const FileUtil& other) : IFileUtil(other), fileApi(other.fileApi), tokenApi(other.tokenApi) {}

FileUtil::~FileUtil() = default;

std::wstring FileUtil::GetFileMd5Hex(ICryptApi* crypt, const std::wstring& path, DWORD* lastError)
{
    DWORD unused = 0;
    DWORD& error = lastError != nullptr ? *lastError : unused;
    error = 0;
    if (crypt == nullptr) {
        error = ERROR_INVALID_PARAMETER;
        return {};
    }
    IOrvSecurityTokenApiWrapper* const api = tokenApi.get();
    // Released in reverse order: the hash, the provider, then the file.
    const TokenApiHandle file = OpenExistingForReading(*fileApi, api, path, error);
    if (!file) {
        return {};
    }
    CryptProvider provider;
    HCRYPTPROV rawProvider = 0;
    if (!crypt->AcquireContext(&rawProvider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        error = api->GetLastError();
        return {};
    }
    provider = CryptProvider({rawProvider, crypt});
    CryptHash hash;
    HCRYPTHASH rawHash = 0;
    if (!crypt->CreateHash(rawProvider, CALG_MD5, 0, 0, &rawHash)) {
        error = api->GetLastError();
        return {};
    }
    hash = CryptHash({rawHash, crypt});

    BYTE chunk[kDigestChunk];
    for (;;) {
        DWORD read = 0;
        if (!fileApi->ReadFile(file.get().value, chunk, kDigestChunk, &read, nullptr)) {
            error = api->GetLastError();
            return {};
        }
        if (read == 0) {
            break;
        }
        if (!crypt->HashData(rawHash, chunk, read, 0)) {
            error = api->GetLastError();
            return {};
        }
    }

    BYTE digest[kDigestBytes] = {};
    DWORD digestLength = kDigestBytes;
    std::wstring text;
    if (!crypt->GetHashParam(rawHash, HP_HASHVAL, digest, &digestLength, 0)) {
        error = api->GetLastError();
        return text;
    }
    for (DWORD i = 0; i < std::min(digestLength, kDigestBytes); ++i) {
        text += FormatString(L"%c%c", kHexDigits[digest[i] >> 4], kHexDigits[digest[i] & 0x0F]);
    }
    return text;
}

std::wstring FileUtil::ReadTransformedFileText(ICryptApi* crypt, const std::wstring& path, DWORD* lastError)
{
    DWORD unused = 0;
    DWORD& error = lastError != nullptr ? *lastError : unused;
    error = 0;
    if (crypt == nullptr) {
        error = ERROR_INVALID_PARAMETER;
        return {};
    }
    IOrvSecurityTokenApiWrapper* const api = tokenApi.get();
    const TokenApiHandle file = OpenExistingForReading(*fileApi, api, path, error);
    if (!file) {
        return {};
    }
    LARGE_INTEGER size{};
    if (!fileApi->GetFileSizeEx(file.get().value, &size)) {
        error = api->GetLastError();
        return {};
    }
    // Negative sizes (from a substitute) are refused with the large ones.
    if (static_cast<ULONGLONG>(size.QuadPart) > static_cast<ULONGLONG>(kLargestTransformedFile)) {
        error = ERROR_FILE_TOO_LARGE;
        return {};
    }
    const DWORD fileSize = static_cast<DWORD>(size.QuadPart);

    std::vector<BYTE> input(static_cast<std::size_t>(fileSize) + 1, 0);
    DWORD read = 0;
    if (!fileApi->ReadFile(file.get().value, input.data(), fileSize, &read, nullptr) || read == 0) {
        return {};
    }
    const DWORD capacity = fileSize * 2;
    std::vector<BYTE> output(static_cast<std::size_t>(capacity) + 1, 0);
    DWORD produced = capacity;
    if (!crypt->Transform(input.data(), read, output.data(), &produced, 0)) {
        return {};
    }
    output[std::min(produced, capacity)] = 0;
    // Invalid UTF-8 throws std::range_error out of the operation; the owners
    // and buffers above are released on the way.
    std::wstring_convert<std::codecvt_utf8_utf16<wchar_t>> converter;
    return converter.from_bytes(reinterpret_cast<const char*>(output.data()));
}

std::wstring FileUtil::FormatString(std::wstring format, ...)
{
    std::wstring result;
    va_list measure;
    va_list write;
    va_start(measure, format);
    va_copy(write, measure);
    try {
        const int length = _vscwprintf(format.c_str(), measure);
        if (length >= 0) {
            const std::size_t units = static_cast<std::size_t>(length) + 2;
            std::vector<wchar_t> buffer(units, L'\0');
            _vsnwprintf_s(buffer.data(), units, static_cast<std::size_t>(length) + 1, format.c_str(), write);
            result = buffer.data();
        }
    } catch (const std::exception&) {
        // An allocation failure: the text as far as it had been assigned.
    }
    va_end(write);
    va_end(measure);
    return result;
}

std::wstring FileUtil::GetFileVersionString(const wchar_t* path)
{
    if (path == nullptr) {
        return {};
    }
    DWORD handle = 0;
    const DWORD size = fileApi->GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) {
        return {};
    }
    std::vector<BYTE> block(size, 0);
    if (!fileApi->GetFileVersionInfoW(path, 0, size, block.data())) {
        return {};
    }
    LPVOID value = nullptr;
    UINT length = 0;
    if (!fileApi->VerQueryValueW(block.data(), L"\\", &value, &length) || value == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        return {};
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    wchar_t text[kVersionUnits] = {};
    _snwprintf_s(text, kVersionUnits, _TRUNCATE, L"%d.%d.%d.%d", static_cast<int>(HIWORD(fixed->dwFileVersionMS)),
                 static_cast<int>(LOWORD(fixed->dwFileVersionMS)), static_cast<int>(HIWORD(fixed->dwFileVersionLS)),
                 static_cast<int>(LOWORD(fixed->dwFileVersionLS)));
    return text;
}

std::wstring FileUtil::GetHostExeVersion()
{
    const std::wstring path = ModulePath(*fileApi);
    if (path.empty()) {
        return {};
    }
    return GetFileVersionString(path.c_str());
}

std::wstring FileUtil::GetFileNameFromPath(const std::wstring& path)
{
    if (!fileApi->PathFileExistsW(path.c_str())) {
        return {};
    }
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) {
        return {};
    }
    return path.substr(slash + 1);
}

std::wstring FileUtil::GetHostExeDirectory()
{
    const std::wstring path = ModulePath(*fileApi);
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) {
        return {};
    }
    return path.substr(0, slash + 1);
}

void FileUtil::GrantEveryoneAccess(CStringW path, int kind)
{
    DWORD mask = 0;
    switch (kind) {
    case 0:
        mask = GENERIC_ALL;
        break;
    case 1:
        mask = GENERIC_READ;
        break;
    case 2:
        mask = GENERIC_WRITE;
        break;
    case 3:
        mask = GENERIC_EXECUTE;
        break;
    default:
        // An entry without rights would take away what Everyone has.
        return;
    }

    PACL current = nullptr;
    Scoped::SecurityDescriptor descriptor;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &current,
                              nullptr, descriptor.put()) != ERROR_SUCCESS) {
        descriptor.release();
        return;
    }
    Scoped::LocalMemory<PSID> everyone;
    if (!ConvertStringSidToSidW(kEveryoneSid, everyone.put())) {
        everyone.release();
        return;
    }
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = mask;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entry.Trustee.pMultipleTrustee = nullptr;
    entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
    entry.Trustee.ptstrName = static_cast<LPWSTR>(everyone.get());
    Scoped::LocalMemory<PACL> updated;
    if (SetEntriesInAclW(1, &entry, current, updated.put()) != ERROR_SUCCESS) {
        updated.release();
        return;
    }
    SetNamedSecurityInfoW(&path[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, updated.get(),
                          nullptr);
}

bool FileUtil::ReadFileToString(const std::wstring& path, std::string& out, bool impersonate)
{
    out.clear();
    LoggedOnUser user;
    if (impersonate && !user.Impersonate()) {
        return false;
    }
    Scoped::Handle file(OpenForReading(*fileApi, path.c_str()));
    if (!file) {
        return false;
    }
    LARGE_INTEGER size{};
    // Sizes that a 32-bit count cannot read at once are refused.
    if (!fileApi->GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0 || size.QuadPart > MAXDWORD) {
        return false;
    }
    std::string buffer(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
    DWORD read = 0;
    const BOOL ok = fileApi->ReadFile(file.get(), &buffer[0], static_cast<DWORD>(size.QuadPart), &read, nullptr);
    file.reset();
    if (!ok || read == 0) {
        return false;
    }
    buffer.resize(read);
    out = std::move(buffer);
    return true;
}

bool FileUtil::ReadFileToBuffer(const wchar_t* path, wchar_t* buffer, DWORD bytes, bool impersonate)
{
    LoggedOnUser user;
    if (impersonate && !user.Impersonate()) {
        return false;
    }
    const Scoped::Handle file(OpenForReading(*fileApi, path));
    if (!file) {
        return false;
    }
    DWORD read = 0;
    fileApi->ReadFile(file.get(), buffer, bytes, &read, nullptr);
    return true;
}

bool FileUtil::WriteStringToFile(const std::wstring& path, const std::string& data, bool impersonate)
{
    LoggedOnUser user;
    if (impersonate && !user.Impersonate()) {
        return false;
    }
    const Scoped::Handle file(CreateForWriting(*fileApi, path.c_str()));
    if (!file) {
        return false;
    }
    DWORD written = 0;
    fileApi->WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    return true;
}

bool FileUtil::WriteWideTextToFile(const wchar_t* path, const wchar_t* text, bool impersonate)
{
    LoggedOnUser user;
    if (text == nullptr) {
        return false;
    }
    if (impersonate && !user.Impersonate()) {
        return false;
    }
    const Scoped::Handle file(CreateForWriting(*fileApi, path));
    if (!file) {
        return false;
    }
    DWORD written = 0;
    fileApi->WriteFile(file.get(), text, static_cast<DWORD>(std::wcslen(text) * sizeof(wchar_t)), &written, nullptr);
    return true;
}

bool FileUtil::DeleteFileViaShell(const wchar_t* path, bool* existed, bool permanent, bool impersonate)
{
    bool unused = false;
    bool& found = existed != nullptr ? *existed : unused;
    LoggedOnUser user;
    if (!fileApi->PathFileExistsW(path)) {
        found = false;
        return false;
    }
    found = true;
    if (impersonate && !user.Impersonate()) {
        return false;
    }
    // A shell path list of one entry: the path and two terminating NULs.
    const std::size_t length = std::wcslen(path);
    std::vector<wchar_t> list(length + 2, L'\0');
    std::copy(path, path + length, list.begin());

    SHFILEOPSTRUCTW operation{};
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = list.data();
    operation.pTo = nullptr;
    // No error dialog either: the host must never be held by a message box.
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    if (!permanent) {
        operation.fFlags |= FOF_ALLOWUNDO;
    }
    operation.fAnyOperationsAborted = FALSE;
    operation.hNameMappings = nullptr;
    operation.lpszProgressTitle = nullptr;
    const int result = fileApi->SHFileOperationW(&operation);
    return result == 0 && !operation.fAnyOperationsAborted;
}

int64_t FileUtil::CleanUpDirectory(const std::wstring& dir, int days, int hours, int minutes, int seconds)
{
    if (dir.empty() || !PathFileExistsW(dir.c_str())) {
        return kFailed;
    }
    // Set once per process, by the first call that gets this far.
    static const std::wstring firstDirectory = dir;

    const std::wstring pattern = dir + L"\\*";
    WIN32_FIND_DATAW entry{};
    Scoped::FindHandle find(FindFirstFileW(pattern.c_str(), &entry));
    if (!find) {
        return kFailed;
    }
    // In 64 bits: in 32 a large age wrapped around to a negative threshold,
    // and every folder counted as old.
    const int64_t threshold =
        ((static_cast<int64_t>(days) * 24 + hours) * 60 + static_cast<int64_t>(minutes)) * 60 + seconds;
    int64_t status = kFailed;
    do {
        entry.cFileName[MAX_PATH - 1] = L'\0';
        if (IsDotEntry(entry.cFileName)) {
            continue;
        }
        const std::wstring full = dir + L"\\" + entry.cFileName;
        // INVALID_FILE_ATTRIBUTES has the folder bit too: such an entry is
        // treated as a folder.
        if ((GetFileAttributesW(full.c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            if (IsLinkedFolder(entry)) {
                continue;
            }
            const int64_t accessed = QWMHelper::FileTimeToUnixTime(&entry.ftLastAccessTime);
            if (_difftime64(_time64(nullptr), accessed) <= static_cast<double>(threshold)) {
                continue;
            }
            CleanUpDirectory(full, days, hours, minutes, seconds);
        } else if (!DeleteFileW(full.c_str())) {
            status = ERROR_UNABLE_TO_CLEAN;
        }
    } while (FindNextFileW(find.get(), &entry));
    find.reset();

    if (dir == firstDirectory) {
        return status;
    }
    if (RemoveDirectoryW(dir.c_str())) {
        status = 0;
    }
    return status;
}

bool FileUtil::CreateShortcut(const std::wstring& target, const std::wstring& linkPath,
                              const std::wstring& description, const std::wstring& iconPath)
{
    if (fileApi->PathFileExistsW(linkPath.c_str())) {
        return true;
    }
    // First in, last out: both interfaces are released before COM is
    // uninitialised (only when this call initialised it).
    const Scoped::ComInit com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    Scoped::ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.put())))) {
        link.release();
        return false;
    }
    link.get()->SetPath(target.c_str());
    link.get()->SetDescription(description.c_str());
    link.get()->SetIconLocation(iconPath.c_str(), 0);
    Scoped::ComPtr<IPersistFile> file;
    if (FAILED(link.get()->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.put())))) {
        file.release();
        return false;
    }
    return SUCCEEDED(file.get()->Save(linkPath.c_str(), TRUE));
}

std::list<std::wstring> FileUtil::EnumerateDirectories(const std::wstring& dir)
{
    std::list<std::wstring> names;
    const std::wstring pattern = dir + L"\\*";
    WIN32_FIND_DATAW entry{};
    Scoped::FindHandle find(FindFirstFileW(pattern.c_str(), &entry));
    if (!find) {
        const DWORD error = GetLastError();
        DebugPrintW(__FUNCTION__, __LINE__, L"FindFirstFile failed Error: %d\n", error);
        return names;
    }
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            continue;
        }
        entry.cFileName[MAX_PATH - 1] = L'\0';
        if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) {
            continue;
        }
        DebugPrintW(__FUNCTION__, __LINE__, L"Found directory: %s\n", (dir + L"\\" + entry.cFileName).c_str());
        names.push_back(entry.cFileName);
    } while (FindNextFileW(find.get(), &entry));
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) {
        DebugPrintW(__FUNCTION__, __LINE__, L"FindNextFile failed Error: %d\n", error);
    }
    return names;
}

std::wstring FileUtil::FormatTime(time_t time)
{
    const __time64_t value = time;
    struct tm local {};
    if (_localtime64_s(&local, &value) != 0) {
        return {};
    }
    std::wostringstream stream;
    stream << std::put_time(&local, L"%d-%m-%Y %H:%M:%S");
    return stream.str();
}

std::wstring FileUtil::ExtractBetweenMarkers(const std::wstring& text, const std::wstring& begin,
                                             const std::wstring& end)
{
    const std::size_t found = text.find(begin);
    if (found == std::wstring::npos || end.empty()) {
        return {};
    }
    const std::size_t start = found + begin.size();
    const std::size_t stop = text.find(end, start);
    if (stop == std::wstring::npos) {
        return {};
    }
    return text.substr(start, stop - start);
}

int64_t FileUtil::FileTimeToUnixSeconds(const FILETIME* fileTime)
{
    if (fileTime == nullptr) {
        return 0;
    }
    return QWMHelper::FileTimeToUnixTime(fileTime);
}

bool FileUtil::FileExists(const std::wstring& path)
{
    return PathFileExistsW(path.c_str()) != FALSE;
}

bool FileUtil::MakeDirectory(const std::wstring& path)
{
    return CreateDirectoryW(path.c_str(), nullptr) != FALSE;
}

bool FileUtil::QueryFileSize(const std::wstring& path, std::uint64_t* size)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (size == nullptr || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    *size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

} // namespace OrvantaUtility
