#include "QWMHelper.h"

#include <psapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <nlohmann/json.hpp>
#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <ios>
#include <regex>
#include <stdexcept>
#include <vector>

#include "AdministratorChecks.h"
#include "ConnectionLeases.h"
#include "DeviceUtilityFunctions.h"
#include "FennimarPolicy.h"
#include "FileOperations.h"
#include "JoinInformationCalls.h"
#include "NimbrelRegistry.h"
#include "RegUtil.h"
#include "Scoped.h"
#include "StoreSites.h"
#include "StringConversions.h"

using OrvantaUtility::EnvChecker;
using OrvantaUtility::FileUtil;
using OrvantaUtility::IRegUtil;
using OrvantaUtility::RegUtil;
using namespace OrvantaUtility::NimbrelRegistry;

namespace {

constexpr std::size_t kPathUnits = MAX_PATH; // 260

const wchar_t kEngine[] = L"kuarun32.exe";
const wchar_t kEmbeddedBrowser[] = L"Roamer\\Roamer.exe";

// The client's other executables, relative to the install folder: built when
// the library is loaded, released when it is unloaded.
const std::vector<std::wstring> kSiblingExecutables = {
    L"OrvantaStillwake\\OrvantaStillwake.exe",
    L"Tessel\\Setbay.exe",
    L"PickwellPlugin\\Rateask.exe",
    L"PickwellPlugin\\Sweepor.exe",
    L"Tessel\\Guidemast.exe",
    L"Tessel\\Probekits\\Probekit.exe",
};

const wchar_t kPelmCacheFile[] = L"\\Orvanta\\Tessel\\Storage\\qwm_hybrid_pelm.json";
const wchar_t kHybridFlowValue[] = L"HybridFlowStoreConfigUrls";
constexpr DWORD kHybridFlowReadUnits = 2048; // 4096 bytes
// The longest list that reads back: the terminator takes the last unit.
constexpr std::size_t kHybridFlowMaxUnits = kHybridFlowReadUnits - 1;
constexpr std::size_t kArchitectureUnits = 128;

// Checked before any member is made from them.
const std::shared_ptr<IRegUtil>& RequireAll(const std::shared_ptr<IRegUtil>& regUtil, const EnvChecker* envChecker,
                                            const FileUtil* fileUtil, const std::shared_ptr<IRegistry>& registry)
{
    if (!regUtil || envChecker == nullptr || fileUtil == nullptr || !registry) {
        throw std::invalid_argument("unable to create QWMHelper object");
    }
    return regUtil;
}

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
    if (OpenKey(root, subKey, kPlainReadMask, key) != ERROR_SUCCESS) {
        return false;
    }
    BYTE data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    return RegQueryValueExW(key.get(), valueName, nullptr, &type, data, &size) == ERROR_SUCCESS;
}

// Each unit keeps its low byte.
std::string NarrowLowBytes(const std::wstring& text)
{
    std::string narrow;
    narrow.reserve(text.size());
    for (const wchar_t c : text) {
        narrow.push_back(static_cast<char>(static_cast<unsigned char>(c & 0xFF)));
    }
    return narrow;
}

// The same; false when a unit does not fit in one byte (the narrow text then
// names some other file, or stops early at a zero byte).
bool NarrowsWhole(const std::wstring& text, std::string& narrow)
{
    narrow = NarrowLowBytes(text);
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c != L'\0' && c <= 0xFF; });
}

// Each byte becomes one wide character.
std::wstring WidenBytes(const char* text)
{
    std::wstring wide;
    for (const char* p = text; *p != '\0'; ++p) {
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    }
    return wide;
}

// Character by character, with the C runtime's wide lower-casing.
std::wstring LowerCased(std::wstring text)
{
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(towlower(c));
    }
    return text;
}

// Copies text into a caller's buffer of size units; "" when it does not fit
// with its terminator, as the checked copies of the C runtime leave it. Their
// default handler for an oversized result would end the host process.
void CopyOrEmpty(wchar_t* dst, std::size_t size, const std::wstring& text)
{
    if (text.size() + 1 > size) {
        dst[0] = L'\0';
        return;
    }
    wmemcpy(dst, text.c_str(), text.size() + 1);
}

// The whole file, read by its wide path (user folders are often not ANSI)
// while the client that keeps it may hold it open for any access; "" when it
// does not open.
std::string ReadSharedFile(const std::wstring& path)
{
    const Scoped::Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    std::string text;
    if (!file) {
        return text;
    }
    char chunk[16 * 1024];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr) && read != 0) {
        text.append(chunk, read);
    }
    return text;
}

// The hybrid-flow list as stored; no items when the value cannot be read, a
// value too long for the read limit among them.
std::vector<std::string> ReadHybridFlowList(IRegUtil& regUtil)
{
    std::vector<std::string> urls;
    wchar_t buffer[kHybridFlowReadUnits] = {};
    DWORD size = sizeof buffer;
    if (regUtil.QueryValueAsUser(kSparvelKey, nullptr, kHybridFlowValue, reinterpret_cast<BYTE*>(buffer), &size,
                                 nullptr) != ERROR_SUCCESS) {
        return urls;
    }
    const std::size_t units = std::min<std::size_t>(size, sizeof buffer) / sizeof(wchar_t);
    const std::wstring text(buffer, std::find(buffer, buffer + units, L'\0'));
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t comma = text.find(L',', start);
        const std::size_t end = comma == std::wstring::npos ? text.size() : comma;
        urls.push_back(WideToUtf8(text.substr(start, end - start)));
        if (comma == std::wstring::npos) {
            break;
        }
        start = comma + 1;
    }
    return urls;
}

const wchar_t* JoinStatusWord(NETSETUP_JOIN_STATUS status)
{
    switch (status) {
    case NetSetupUnjoined:
        return L"unjoined";
    case NetSetupWorkgroupName:
        return L"workgroup";
    case NetSetupDomainName:
        return L"AD";
    default:
        return L"none";
    }
}

// A value of the session's connection key: the 64-bit view, else the package
// view. The status of the last read made.
LSTATUS ReadConnectionValue(IRegUtil& regUtil, DWORD sessionId, const wchar_t* valueName, std::wstring& text)
{
    const std::wstring key = kSessionKeyPrefix + std::to_wstring(sessionId) + kConnectionKeySuffix;
    const LSTATUS status =
        regUtil.ReadString(HKEY_LOCAL_MACHINE, key, valueName, &text, L"", kSixtyFourBitMask, REG_SZ);
    if (status == ERROR_SUCCESS) {
        return status;
    }
    text.clear();
    return regUtil.ReadString(HKEY_LOCAL_MACHINE, key, valueName, &text, L"", PackageViewMask(), REG_SZ);
}

const OrvantaUtility::QWMHelperSecurityCalls& SecurityCalls()
{
    return OrvantaUtility::QWMHelperSecurityCallsHook().current();
}

// What check answers, or fallback when anything leaves it: the checks that
// catch give no exception to their caller.
template <typename Result, typename Check>
Result CaughtOr(Result fallback, Check check)
{
    try {
        return check();
    } catch (...) {
        return fallback;
    }
}

} // namespace

// Class, registry view and install data.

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
    return ReadStringHklmThenHkcu(kKuaClientInstallKey, L"InstallFolder");
}

std::wstring QWMHelper::GetStillwakeInstallPath()
{
    return ReadStringHklmThenHkcu(kStillwakeKey, L"OrvantaStillwakeInstallPath");
}

std::wstring QWMHelper::GetCrashpadHandlerPath()
{
    return ReadStringHklmThenHkcu(kCrashpadHandlerKey, L"X64");
}

std::wstring QWMHelper::GetSentryDllPath()
{
    return ReadStringHklmThenHkcu(kSentryDllKey, L"X64");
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
    return HasValue(HKEY_LOCAL_MACHINE, key, L"ApplicationType") ||
           HasValue(HKEY_CURRENT_USER, key, L"ApplicationType");
}

bool QWMHelper::IsStoreInstall()
{
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        std::wstring text;
        registry->GetString(root, GetUninstallKeyPath(), L"InstallType", text, L"");
        if (LowerCased(std::move(text)) == L"storewin32") {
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
    regUtil->ReadString(root, kInstallKey, L"QwmPackageType", &text, L"", kPlainReadMask, REG_SZ);
    return WideToUtf8(text);
}

int QWMHelper::GetInstalledProducts()
{
    int products = 0;
    const std::pair<const wchar_t*, int> flags[] = {{L"IsSWKInstalled", 1}, {L"IsQWMInstalled", 2}};
    for (const auto& [valueName, bit] : flags) {
        std::wstring text;
        if (regUtil->ReadStringWithFallback(kOrvantaKey, valueName, &text, L"", kPlainReadMask) == ERROR_SUCCESS &&
            _wcsicmp(text.c_str(), L"true") == 0) {
            products |= bit;
        }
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

// Versions, package manifest and build information.

void QWMHelper::GetAppVersion(wchar_t* dst, int dstSize)
{
    if (dst == nullptr || dstSize <= 0) {
        return;
    }
    const std::wstring version = IsPackagedInstall() ? GetPackageManifestVersion() : GetDisplayVersion();
    const std::size_t units = std::min(version.size(), static_cast<std::size_t>(dstSize) - 1);
    wmemcpy(dst, version.c_str(), units);
    dst[units] = L'\0';
}

std::wstring QWMHelper::GetDisplayVersion()
{
    std::wstring version;
    if (regUtil->ReadString(HKEY_LOCAL_MACHINE, kNimbrelUninstallKey, L"DisplayVersion", &version, L"",
                            PackageViewMask(), REG_SZ) == ERROR_SUCCESS &&
        !version.empty()) {
        return version;
    }
    regUtil->ReadString(HKEY_CURRENT_USER, kNimbrelUninstallKey, L"DisplayVersion", &version, L"", kPlainReadMask,
                        REG_SZ);
    return version;
}

std::wstring QWMHelper::GetPackageManifestVersion()
{
    try {
        // A path cut to the buffer, or one whose long form does not fit, would
        // name some other folder.
        char modulePath[kPathUnits] = {};
        const DWORD moduleLength = GetModuleFileNameA(nullptr, modulePath, kPathUnits);
        if (moduleLength == 0 || moduleLength >= kPathUnits) {
            return {};
        }
        char longPath[kPathUnits] = {};
        const DWORD longLength = GetLongPathNameA(modulePath, longPath, kPathUnits);
        if (longLength == 0 || longLength >= kPathUnits) {
            return {};
        }
        const std::string hostPath(longPath, longLength);
        const std::size_t packageEnd = hostPath.find("\\VFS\\");
        if (packageEnd == std::string::npos) {
            return {};
        }
        const std::string manifestPath = hostPath.substr(0, packageEnd) + "\\AppxManifest.xml";
        if (!PathFileExistsA(manifestPath.c_str())) {
            return {};
        }
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        if (document.LoadFile(manifestPath.c_str()) != tinyxml2::XML_SUCCESS) {
            return {};
        }
        // The first node is normally the XML declaration; the package element follows it.
        const tinyxml2::XMLNode* first = document.FirstChild();
        if (first == nullptr) {
            return {};
        }
        const tinyxml2::XMLElement* package = first->NextSiblingElement();
        if (package == nullptr) {
            return {};
        }
        const tinyxml2::XMLElement* identity = package->FirstChildElement("Identity");
        if (identity == nullptr) {
            return {};
        }
        const char* version = identity->Attribute("Version");
        return version == nullptr ? std::wstring() : WidenBytes(version);
    } catch (const std::exception&) {
        return {};
    }
}

StillwakeVersionInfo QWMHelper::GetStillwakeVersionInfo()
{
    StillwakeVersionInfo info;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        if (registry->GetString(root, kOrvantaKey, L"SWKVersion", info.stillwakeVersion, L"") &&
            registry->GetString(root, kOrvantaKey, L"MinSupportedQWMVersion", info.minSupportedQwmVersion, L"") &&
            registry->GetString(root, kOrvantaKey, L"MaxSupportedQWMVersion", info.maxSupportedQwmVersion, L"")) {
            break;
        }
    }
    return info;
}

std::string QWMHelper::ReadBuildInformation()
{
    // Without an install folder the path would be taken relative to the
    // host's current folder.
    const std::wstring installFolder = GetInstallFolder();
    if (installFolder.empty()) {
        return {};
    }
    const std::string path = NarrowLowBytes(installFolder + L"Tessel\\BuildInformation.txt");
    // Binary: the bytes as stored, without line-end translation.
    FileOperations file;
    std::vector<char> bytes;
    if (!file.ReadAll(path, std::ios_base::in | std::ios_base::binary, bytes)) {
        return {};
    }
    return std::string(bytes.begin(), bytes.end());
}

bool QWMHelper::IsDevelopmentBuild()
{
    const std::string text = ReadBuildInformation();
    return text.find("feature") != std::string::npos || text.find("bugfix") != std::string::npos ||
           text.find("master") != std::string::npos;
}

std::string QWMHelper::GetHostExeBaseName()
{
    wchar_t path[kPathUnits] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, kPathUnits);
    // Nothing read, or a path cut to the buffer: its file name is not the host's.
    if (length == 0 || length >= kPathUnits) {
        return {};
    }
    wchar_t* name = PathFindFileNameW(path);
    *PathFindExtensionW(name) = L'\0';
    std::vector<char> converted(length, '\0');
    std::size_t convertedUnits = 0;
    const errno_t status = wcstombs_s(&convertedUnits, converted.data(), converted.size(), name, _TRUNCATE);
    if (status != 0 && status != STRUNCATE) {
        return {};
    }
    return std::string(converted.data());
}

std::string QWMHelper::GetArchitectureName()
{
    return "x64";
}

// Client processes, connection leases and launch time.

bool QWMHelper::IsInstalledProcessRunning(const wchar_t* relativePath, int length)
{
    if (relativePath == nullptr || length <= 0) {
        return false;
    }
    // Never past the text's terminator, whatever length says.
    const std::wstring target =
        LowerCased(GetInstallFolder() + std::wstring(relativePath, wcsnlen(relativePath, length)));
    std::vector<DWORD> ids(4096);
    DWORD bytes = 0;
    if (!K32EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) {
        return false;
    }
    std::vector<wchar_t> longPath(4096);
    for (std::size_t i = 0; i < bytes / sizeof(DWORD); ++i) {
        if (ids[i] == 0) {
            continue;
        }
        wchar_t image[kPathUnits] = {};
        {
            const Scoped::Handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]));
            if (!process) {
                continue;
            }
            K32GetModuleFileNameExW(process.get(), nullptr, image, kPathUnits);
        }
        if (image[0] == L'\0') {
            continue;
        }
        const DWORD longLength = GetLongPathNameW(image, longPath.data(), static_cast<DWORD>(longPath.size()));
        if (longLength == 0 || longLength >= longPath.size()) {
            continue;
        }
        _wcslwr_s(longPath.data(), longPath.size());
        if (target == longPath.data()) {
            return true;
        }
    }
    return false;
}

bool QWMHelper::IsEngineRunning()
{
    return IsInstalledProcessRunning(kEngine, static_cast<int>(wcslen(kEngine)));
}

bool QWMHelper::IsEngineOrEmbeddedBrowserRunning()
{
    return IsEngineRunning() ||
           IsInstalledProcessRunning(kEmbeddedBrowser, static_cast<int>(wcslen(kEmbeddedBrowser)));
}

bool QWMHelper::IsAnyClientProcessRunning()
{
    bool running = false;
    for (const std::wstring& sibling : kSiblingExecutables) {
        if (IsInstalledProcessRunning(sibling.c_str(), static_cast<int>(sibling.size()))) {
            running = true;
        }
    }
    if (IsEngineOrEmbeddedBrowserRunning()) {
        running = true;
    }
    return running;
}

std::string QWMHelper::CountExpiredConnectionLeases(const std::wstring& folder1, const std::wstring& folder2)
{
    wchar_t localAppData[kPathUnits] = {};
    if (!SHGetSpecialFolderPathW(nullptr, localAppData, CSIDL_LOCAL_APPDATA, FALSE)) {
        return "";
    }
    const std::wstring dir = std::wstring(localAppData) + L"\\Orvanta\\Pickwell\\ConnectionLeases\\" + folder1 +
                             L"\\" + folder2 + L"\\leases\\";
    WIN32_FIND_DATAW entry{};
    const Scoped::FindHandle listing(FindFirstFileW((dir + L"*").c_str(), &entry));
    if (!listing) {
        return " ";
    }
    std::string narrowDir;
    const bool dirNarrows = NarrowsWhole(dir, narrowDir);
    unsigned long long expired = 0;
    unsigned long long examined = 0;
    do {
        if (_wcsicmp(entry.cFileName, L".") == 0 || _wcsicmp(entry.cFileName, L"..") == 0) {
            continue;
        }
        std::string name;
        const bool nameNarrows = NarrowsWhole(entry.cFileName, name);
        if (std::regex_search(name, std::regex("^CL-Comp-.*", std::regex::ECMAScript))) {
            continue;
        }
        ++examined;
        // A name that does not narrow whole is counted but never opened: its
        // narrow form can be another file's.
        if (dirNarrows && nameNarrows && OrvantaUtility::ConnectionLeaseHasExpired(narrowDir + name)) {
            ++expired;
        }
    } while (FindNextFileW(listing.get(), &entry));
    return std::to_string(expired) + "/" + std::to_string(examined);
}

void QWMHelper::RecordLaunchAttemptTime()
{
    wchar_t version[kPathUnits] = {};
    GetAppVersion(version, kPathUnits);
    const DWORD now = static_cast<DWORD>(static_cast<std::uint64_t>(_time64(nullptr)) & 0xFFFFFFFFu);
    const std::wstring key = std::wstring(kAutoUpdateKey) + L"\\version\\" + version;
    // The bounded append would have left an empty key, naming the hive's root.
    if (key.size() + 1 > kPathUnits) {
        return;
    }
    regUtil->CreateKeyAndSetValue(HKEY_CURRENT_USER, key.c_str(), L"LastSessionLaunchAttemptedTime",
                                  reinterpret_cast<const BYTE*>(&now), REG_DWORD, sizeof now);
}

// GUID check and file-time conversion.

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
    return IsValidGuid(NarrowLowBytes(text));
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

// Hybrid store configuration.

std::vector<std::string> QWMHelper::GetHybridPelmStoreKeys()
{
    std::vector<std::string> keys;
    try {
        wchar_t folder[kPathUnits] = {};
        if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_LOCAL_APPDATA, FALSE)) {
            return keys;
        }
        folder[kPathUnits - 1] = L'\0';
        // Without a folder the path would name the root of the current drive.
        if (folder[0] == L'\0') {
            return keys;
        }
        const std::string text = ReadSharedFile(std::wstring(folder) + kPelmCacheFile);
        if (text.empty()) {
            return keys;
        }
        const nlohmann::json value = nlohmann::json::parse(text, nullptr, true, false);
        for (const auto& item : value.items()) {
            keys.push_back(item.key());
        }
    } catch (const std::exception&) {
        // What was gathered before the failure is the answer.
    }
    return keys;
}

std::vector<std::string> QWMHelper::GetHybridFlowStoreConfigUrls()
{
    return ReadHybridFlowList(*regUtil);
}

void QWMHelper::AddHybridFlowStoreConfigUrl(std::string url)
{
    // A stored list too long to read reads as empty and is replaced by the
    // new address alone, so that the list is readable again.
    const std::vector<std::string> urls = ReadHybridFlowList(*regUtil);
    if (std::find(urls.begin(), urls.end(), url) != urls.end()) {
        return;
    }
    // Nothing is written that could not be read back: the oldest addresses
    // give way to the new one, and an address too long on its own is not
    // added, which leaves the stored list as it was.
    std::wstring value = Utf8ToWide(url);
    if (value.size() > kHybridFlowMaxUnits) {
        return;
    }
    for (auto item = urls.rbegin(); item != urls.rend(); ++item) {
        const std::wstring wide = Utf8ToWide(*item);
        if (value.size() + 1 + wide.size() > kHybridFlowMaxUnits) {
            break;
        }
        value.insert(0, wide + L',');
    }
    regUtil->SetValueAsUser(kSparvelKey, kHybridFlowValue, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)), nullptr);
}

std::vector<std::pair<std::wstring, std::wstring>> QWMHelper::GetHybridStores()
{
    std::vector<std::pair<std::wstring, std::wstring>> stores;
    Scoped::RegKey key;
    if (OpenKey(HKEY_CURRENT_USER, kHybridStoresKey, kPlainReadMask, key) != ERROR_SUCCESS) {
        return stores;
    }
    std::wstring discovery;
    std::wstring gateway;
    regUtil->ReadString(HKEY_CURRENT_USER, kHybridStoresKey, L"QuaylineDiscoveryUrl", &discovery, L"",
                        kPlainReadMask, REG_SZ);
    regUtil->ReadString(HKEY_CURRENT_USER, kHybridStoresKey, L"QuaylineRequestGatewayURL", &gateway, L"",
                        kPlainReadMask, REG_SZ);
    stores.emplace_back(std::move(discovery), std::move(gateway));
    return stores;
}

// Device, operating-system and join facts.

std::wstring QWMHelper::GetOsVersionText()
{
    // Left at 0.0 when the workstation cannot be asked.
    DWORD major = 0;
    DWORD minor = 0;
    {
        OrvantaUtility::DeviceUtilityFunctions device;
        device.GetOSMajorMinorVersion(&major, &minor);
    }
    std::wstring displayVersion;
    std::wstring build;
    DWORD revision = 0;
    regUtil->ReadString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"DisplayVersion", &displayVersion, L"",
                        kPlainReadMask, REG_SZ);
    regUtil->ReadString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentBuildNumber", &build, L"", kPlainReadMask,
                        REG_SZ);
    regUtil->ReadDword(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"UBR", &revision, 0, kPlainReadMask);
    return L"Windows/" + std::to_wstring(major) + L"." + std::to_wstring(minor) + L" (" + displayVersion +
           L" Build " + build + L"." + std::to_wstring(revision) + L")";
}

JoinInfo QWMHelper::GetJoinInfo()
{
    using OrvantaUtility::AadJoinCalls;
    using OrvantaUtility::AadJoinRecord;
    using OrvantaUtility::JoinInformationCalls;
    using JoinNameBuffer = Scoped::ApiNetApiBuffer<const JoinInformationCalls>;
    using AadRecord = Scoped::ApiAadJoinRecord<AadJoinRecord, const AadJoinCalls>;

    const JoinInformationCalls& calls = OrvantaUtility::JoinInformationCallsHook().current();
    const AadJoinCalls aad = calls.FindAadJoinCalls != nullptr ? calls.FindAadJoinCalls() : AadJoinCalls{};

    // The Azure AD record is freed whatever the query answered.
    AadJoinRecord* aadRaw = nullptr;
    HRESULT aadResult = E_NOTIMPL;
    if (aad.NetGetAadJoinInformation != nullptr && aad.NetFreeAadJoinInformation != nullptr) {
        aadResult = aad.NetGetAadJoinInformation(nullptr, &aadRaw);
    }
    const AadRecord aadRecord({aadRaw, &aad});

    LPWSTR nameRaw = nullptr;
    NETSETUP_JOIN_STATUS joinStatus = NetSetupUnknownStatus;
    const NET_API_STATUS classic = calls.NetGetJoinInformation(nullptr, &nameRaw, &joinStatus);
    const JoinNameBuffer nameBuffer({reinterpret_cast<LPBYTE>(nameRaw), &calls});

    JoinInfo info;
    info.status = L"none";
    if (classic == NERR_Success) {
        if (nameRaw != nullptr) {
            info.name = nameRaw;
        }
        info.status = JoinStatusWord(joinStatus);
    }
    if (SUCCEEDED(aadResult) && aadRaw != nullptr && aadRaw->joinType == OrvantaUtility::kAadDeviceJoin &&
        (info.status == L"AD" || info.status == L"workgroup")) {
        info.isAadJoined = true;
    }
    return info;
}

std::string QWMHelper::GetProcessorArchitecture()
{
    wchar_t buffer[kArchitectureUnits] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kSessionEnvironmentKey, L"PROCESSOR_ARCHITECTURE", RRF_RT_REG_SZ, nullptr,
                     buffer, &size) != ERROR_SUCCESS) {
        return {};
    }
    buffer[kArchitectureUnits - 1] = L'\0';
    _wcslwr_s(buffer, kArchitectureUnits);
    return WideToUtf8(buffer);
}

std::list<std::wstring> QWMHelper::GetDeviceInfoFieldNames()
{
    return {L"ClientCapabilities", L"CountryCode",            L"OSVersion",
            L"PlatformType",       L"ClientVersion",          L"ClientDeviceGUID",
            L"DeviceModel",        L"ProcessorArchitecture",  L"TimeZone",
            L"LanguageCode",       L"DeviceManagementStatus", L"DeviceManagementMetadata",
            L"LastTelemetryUpdate"};
}

// Stores of the store client (Sparvel) and the Tessel store tree.

std::vector<StoreRecord> QWMHelper::GetStores()
{
    return OrvantaUtility::ReadStoreSites(*regUtil, HKEY_CURRENT_USER);
}

std::vector<StoreRecord> QWMHelper::GetStoresAsUser(HANDLE token)
{
    // Declared in the order of their use, so that they go in reverse: the
    // hive's keys, then the impersonation, then a token fetched here.
    Scoped::Token owned;
    if (token == nullptr) {
        owned.reset(envChecker.GetExplorerToken());
        token = owned.get();
        if (token == nullptr) {
            return {};
        }
    }
    Scoped::Impersonation impersonation(token);
    if (!impersonation) {
        return {};
    }
    Scoped::RegKey root;
    if (OrvantaUtility::OpenThreadUserHive(KEY_READ, root) != ERROR_SUCCESS) {
        return {};
    }
    return OrvantaUtility::ReadStoreSites(*regUtil, root.get());
}

StoreRecord QWMHelper::GetCurrentStore()
{
    try {
        const REGSAM mask = PackageViewMask();
        std::wstring account;
        regUtil->ReadString(HKEY_CURRENT_USER, kSparvelKey, L"CurrentAccount", &account, L"", mask, REG_SZ);
        std::wstring wanted;
        regUtil->ReadString(HKEY_CURRENT_USER, std::wstring(kSitesKey) + L"\\" + account, L"serviceRecordId",
                            &wanted, L"", mask, REG_SZ);
        return OrvantaUtility::FirstStoreWithServiceRecordId(GetStores(), wanted);
    } catch (const std::exception&) {
        return {};
    }
}

StoreRecord QWMHelper::GetPelmConfiguredStore()
{
    try {
        std::wstring wanted;
        regUtil->ReadString(HKEY_CURRENT_USER, kSparvelKey, L"PELMConfiguredStoreSRID", &wanted, L"",
                            PackageViewMask(), REG_SZ);
        return OrvantaUtility::FirstStoreWithServiceRecordId(GetStores(), wanted);
    } catch (const std::exception&) {
        return {};
    }
}

StoreRecord QWMHelper::GetPelmConfiguredStoreAsUser(HANDLE token)
{
    // Outside the try: a token fetched here is closed on every path, after
    // the impersonation inside has been ended.
    Scoped::Token owned;
    try {
        if (token == nullptr) {
            owned.reset(envChecker.GetExplorerToken());
            token = owned.get();
            if (token == nullptr) {
                return {};
            }
        }
        std::wstring wanted;
        {
            Scoped::Impersonation impersonation(token);
            if (!impersonation) {
                return {};
            }
            wanted = OrvantaUtility::ReadThreadUserPelmStoreId();
        }
        if (wanted.empty()) {
            return {};
        }
        return OrvantaUtility::FirstStoreWithServiceRecordId(GetStoresAsUser(token), wanted);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::wstring> QWMHelper::GetStoreGateways(const std::wstring& storeId, bool impersonate,
                                                      bool defaultOnly)
{
    if (storeId.empty()) {
        return {};
    }
    const std::wstring path = kTesselStoreKeyPrefix + storeId + L"\\Gateways";

    // Released in reverse: the hive's root, the impersonation, the token.
    Scoped::Token token;
    Scoped::Impersonation impersonation;
    if (impersonate) {
        token.reset(envChecker.GetExplorerToken());
        if (!token) {
            return {};
        }
        // Refused, the thread's own hive is read.
        impersonation = Scoped::Impersonation(token.get());
    }
    Scoped::RegKey root;
    if (OrvantaUtility::OpenThreadUserHive(KEY_QUERY_VALUE, root) != ERROR_SUCCESS) {
        return {};
    }
    return OrvantaUtility::ReadStoreGatewayLogonPoints(root.get(), path, defaultOnly);
}

std::wstring QWMHelper::GetStoreProperty(const std::wstring& storeId, const std::wstring& name)
{
    std::wstring value;
    regUtil->ReadString(HKEY_CURRENT_USER, kTesselStoreKeyPrefix + storeId + L"\\Properties", name, &value, L"",
                        PackageViewMask(), REG_SZ);
    return value;
}

void QWMHelper::ResetLeaseSyncCounters()
{
    static const wchar_t kZero[] = L"0"; // 4 bytes with its terminator
    static const wchar_t* const kCounters[] = {L"leaseSyncTriggerCount", L"leaseSyncFailuresCount",
                                               L"leaseSyncExceptionCode"};
    OrvantaUtility::ForEachStoreSite(HKEY_CURRENT_USER, [&](const std::wstring& path) {
        for (const wchar_t* counter : kCounters) {
            regUtil->CreateKeyAndSetValue(HKEY_CURRENT_USER, path.c_str(), counter,
                                          reinterpret_cast<const BYTE*>(kZero), REG_SZ, sizeof kZero);
        }
    });
}

// Published-app session, administrator and Fennimar policy checks: none
// throws, each public check catches what its inputs throw.

bool QWMHelper::IsPublishedAppSession(DWORD* sessionId)
{
    return CaughtOr(false, [&] {
        DWORD id = 0;
        if (!SecurityCalls().ProcessIdToSessionId(GetCurrentProcessId(), &id)) {
            return false;
        }
        if (sessionId != nullptr) {
            *sessionId = id;
        }
        std::wstring name;
        ReadConnectionValue(*regUtil, id, L"PublishedName", name);
        return !name.empty();
    });
}

bool QWMHelper::HasPublishedInitialProgram()
{
    return CaughtOr(false, [&] {
        DWORD id = 0;
        if (!IsPublishedAppSession(&id)) {
            return false;
        }
        std::wstring program;
        if (ReadConnectionValue(*regUtil, id, L"InitialProgram", program) != ERROR_SUCCESS) {
            return false;
        }
        return !program.empty();
    });
}

bool QWMHelper::ShouldSkipInPublishedAppSession()
{
    return CaughtOr(false, [&] {
        const bool initialProgram = HasPublishedInitialProgram();
        bool allowed = false;
        regUtil->ReadDwordAsBool(HKEY_LOCAL_MACHINE, kKuaClientKey, L"RunQWMInPublishedAppSession", &allowed, false,
                                 PackageViewMask());
        return initialProgram && !allowed;
    });
}

bool QWMHelper::IsInteractiveUserAdmin()
{
    return CaughtOr(false, [] { return OrvantaUtility::InteractiveUserIsAdministrator(SecurityCalls()); });
}

HANDLE QWMHelper::GetSessionExplorerToken()
{
    return CaughtOr<HANDLE>(nullptr,
                            [] { return OrvantaUtility::FindSessionExplorerToken(SecurityCalls()).release().value; });
}

bool QWMHelper::IsCurrentUserAdmin()
{
    return CaughtOr(false, [] { return OrvantaUtility::CurrentUserIsAdministrator(SecurityCalls()); });
}

bool QWMHelper::IsMemberOfAdministrators()
{
    return CaughtOr(false, [] { return OrvantaUtility::EffectiveTokenIsAdministrator(SecurityCalls()); });
}

bool QWMHelper::IsFennimarAllowedOnMachine()
{
    return CaughtOr(false, [] { return OrvantaUtility::FennimarAllowedOnMachine(); });
}

DWORD QWMHelper::ReadEnableFennimarForUser()
{
    return CaughtOr(OrvantaUtility::kFennimarPolicyNotConfigured,
                    [] { return OrvantaUtility::FennimarEnabledForUser(); });
}

DWORD QWMHelper::ReadEnableFennimarForAllStandardUsers()
{
    return CaughtOr(OrvantaUtility::kFennimarPolicyNotConfigured,
                    [] { return OrvantaUtility::FennimarEnabledForAllStandardUsers(); });
}

bool QWMHelper::IsFennimarEnabled()
{
    // The administrator check inside is the one that lets a throw through, so
    // that a failing check gives false rather than "standard user".
    return OrvantaUtility::FennimarEnabledOrFalse(SecurityCalls());
}

void QWMHelper::GetFennimarStatus(char* dst, size_t size)
{
    if (dst == nullptr || size == 0) {
        return;
    }
    // Nothing true to say when an input throws: the caller gets an empty line.
    const std::string text =
        CaughtOr(std::string(), [] { return OrvantaUtility::FennimarStatusText(SecurityCalls()); });
    const std::size_t count = std::min(text.size(), size - 1);
    std::memcpy(dst, text.data(), count);
    dst[count] = '\0';
    dst[size - 1] = '\0';
}
