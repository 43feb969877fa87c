#include "QWMHelper.h"

#include <lm.h>
#include <psapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <nlohmann/json.hpp>
#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <fstream>
#include <iomanip>
#include <ios>
#include <locale>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "DeviceUtilityFunctions.h"
#include "FileOperations.h"
#include "JoinInfo.h"
#include "QWMHelperSecurityCalls.h"
#include "RegUtil.h"
#include "Scoped.h"
#include "StoreHiveCalls.h"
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

// Each unit keeps its low byte; false when a unit does not fit in one (the
// narrow text then names some other file, or stops early at a zero byte).
bool NarrowEachUnit(const std::wstring& text, std::string& narrow)
{
    narrow.clear();
    bool fits = true;
    for (const wchar_t c : text) {
        fits = fits && c <= 0xFF && c != L'\0';
        narrow.push_back(static_cast<char>(static_cast<unsigned char>(c & 0xFF)));
    }
    return fits;
}

// A time as the lease files and the comparison write it: "YYYY-MM-DD HH:MM:SS".
std::string FormatTime(const std::tm& time)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", time.tm_year + 1900, time.tm_mon + 1,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    return text;
}

std::string CurrentUtcTime()
{
    const __time64_t now = _time64(nullptr);
    std::tm broken{};
    if (_gmtime64_s(&broken, &now) != 0) {
        return {};
    }
    return FormatTime(broken);
}

// The lease end time of the joined text of a lease file; false when the text
// holds none.
bool LeaseEndTime(const std::string& text, std::string& endTime)
{
    // The label in double quotes, a colon and an opening double quote come
    // before the time.
    const std::size_t label = text.find("validTo");
    if (label == std::string::npos || label + 10 > text.size()) {
        return false;
    }
    endTime = text.substr(label + 10, 19);
    std::replace(endTime.begin(), endTime.end(), 'T', ' ');
    // A time that parses but leaves text behind is written back in full form.
    std::istringstream in(endTime);
    in.imbue(std::locale::classic());
    std::tm parsed{};
    in >> std::get_time(&parsed, "%Y-%m-%d %H:%M:%S");
    if (!in.fail() && !in.eof() && in.peek() != std::char_traits<char>::eof()) {
        endTime = FormatTime(parsed);
    }
    return true;
}

// The lease file at path opens for reading and writing and its end time lies
// before now.
bool LeaseHasExpired(const std::string& path)
{
    try {
        std::fstream file(path, std::ios_base::in | std::ios_base::out);
        if (!file.is_open()) {
            return false;
        }
        std::string text;
        std::string line;
        while (std::getline(file, line)) {
            text += line;
        }
        std::string endTime;
        if (!LeaseEndTime(text, endTime)) {
            return false;
        }
        return std::strcmp(endTime.c_str(), CurrentUtcTime().c_str()) < 0;
    } catch (const std::exception&) {
        // Too large to hold, say: counted, not expired.
        return false;
    }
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
        if (version == nullptr) {
            return {};
        }
        std::wstring wide;
        for (const char* p = version; *p != '\0'; ++p) {
            wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
        }
        return wide;
    } catch (const std::exception&) {
        return {};
    }
}

StillwakeVersionInfo QWMHelper::GetStillwakeVersionInfo()
{
    StillwakeVersionInfo info;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        if (registry->GetString(root, L"SOFTWARE\\Orvanta", L"SWKVersion", info.stillwakeVersion, L"") &&
            registry->GetString(root, L"SOFTWARE\\Orvanta", L"MinSupportedQWMVersion", info.minSupportedQwmVersion,
                                L"") &&
            registry->GetString(root, L"SOFTWARE\\Orvanta", L"MaxSupportedQWMVersion", info.maxSupportedQwmVersion,
                                L"")) {
            break;
        }
    }
    return info;
}

std::string QWMHelper::ReadBuildInformation()
{
    const std::wstring path = GetInstallFolder() + L"Tessel\\BuildInformation.txt";
    std::string narrow;
    for (const wchar_t c : path) {
        narrow.push_back(static_cast<char>(static_cast<unsigned char>(c & 0xFF)));
    }
    // Binary: the bytes as stored, without line-end translation.
    FileOperations file;
    std::vector<char> bytes;
    if (!file.ReadAll(narrow, std::ios_base::in | std::ios_base::binary, bytes)) {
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

bool QWMHelper::IsInstalledProcessRunning(const wchar_t* relativePath, int length)
{
    if (relativePath == nullptr || length <= 0) {
        return false;
    }
    // Never past the text's terminator, whatever length says.
    std::wstring target = GetInstallFolder() + std::wstring(relativePath, wcsnlen(relativePath, length));
    for (wchar_t& c : target) {
        c = static_cast<wchar_t>(towlower(c));
    }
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
    const bool dirNarrows = NarrowEachUnit(dir, narrowDir);
    unsigned long long expired = 0;
    unsigned long long examined = 0;
    do {
        if (_wcsicmp(entry.cFileName, L".") == 0 || _wcsicmp(entry.cFileName, L"..") == 0) {
            continue;
        }
        std::string name;
        const bool nameNarrows = NarrowEachUnit(entry.cFileName, name);
        if (std::regex_search(name, std::regex("^CL-Comp-.*", std::regex::ECMAScript))) {
            continue;
        }
        ++examined;
        if (dirNarrows && nameNarrows && LeaseHasExpired(narrowDir + name)) {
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
    const std::wstring key = std::wstring(L"SOFTWARE\\Orvanta\\KUA Client\\AutoUpdate") + L"\\version\\" + version;
    // The bounded append would have left an empty key, naming the hive's root.
    if (key.size() + 1 > kPathUnits) {
        return;
    }
    regUtil->CreateKeyAndSetValue(HKEY_CURRENT_USER, key.c_str(), L"LastSessionLaunchAttemptedTime",
                                  reinterpret_cast<const BYTE*>(&now), REG_DWORD, sizeof now);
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

// Hybrid store configuration; device, operating-system and join facts.

namespace {

const wchar_t kPelmCacheFile[] = L"\\Orvanta\\Tessel\\Storage\\qwm_hybrid_pelm.json";
const wchar_t kSparvelKey[] = L"SOFTWARE\\Orvanta\\Sparvel";
const wchar_t kHybridFlowValue[] = L"HybridFlowStoreConfigUrls";
const wchar_t kHybridStoresKey[] = L"Software\\Orvanta\\Sparvel\\HybridStores";
const wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const wchar_t kSessionEnvironmentKey[] = L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr DWORD kHybridFlowReadUnits = 2048; // 4096 bytes
constexpr std::size_t kArchitectureUnits = 128;

using JoinNameBuffer = Scoped::ApiNetApiBuffer<const JoinInformationCalls>;
using AadRecord = Scoped::ApiAadJoinRecord<AadJoinRecord, const AadJoinCalls>;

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

} // namespace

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

namespace {

// The hybrid-flow list as stored, with the status of the read: a value too
// long for the read limit answers ERROR_MORE_DATA and no items.
LSTATUS ReadHybridFlowList(IRegUtil& regUtil, std::vector<std::string>& urls)
{
    urls.clear();
    wchar_t buffer[kHybridFlowReadUnits] = {};
    DWORD size = sizeof buffer;
    const LSTATUS status = regUtil.QueryValueAsUser(kSparvelKey, nullptr, kHybridFlowValue,
                                                    reinterpret_cast<BYTE*>(buffer), &size, nullptr);
    if (status != ERROR_SUCCESS) {
        return status;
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
    return status;
}

} // namespace

std::vector<std::string> QWMHelper::GetHybridFlowStoreConfigUrls()
{
    std::vector<std::string> urls;
    ReadHybridFlowList(*regUtil, urls);
    return urls;
}

void QWMHelper::AddHybridFlowStoreConfigUrl(std::string url)
{
    std::vector<std::string> urls;
    // A stored list too long to read is kept: writing the new address alone
    // would throw every address of it away.
    if (ReadHybridFlowList(*regUtil, urls) == ERROR_MORE_DATA) {
        return;
    }
    if (std::find(urls.begin(), urls.end(), url) != urls.end()) {
        return;
    }
    urls.push_back(std::move(url));
    std::wstring value;
    for (const std::string& item : urls) {
        value += Utf8ToWide(item);
        value += L',';
    }
    value.pop_back();
    regUtil->SetValueAsUser(kSparvelKey, kHybridFlowValue, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)), nullptr);
}

std::vector<std::pair<std::wstring, std::wstring>> QWMHelper::GetHybridStores()
{
    std::vector<std::pair<std::wstring, std::wstring>> stores;
    Scoped::RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kHybridStoresKey, 0, kPlainReadMask, key.put()) != ERROR_SUCCESS) {
        key.release();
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
    const JoinInformationCalls& calls = JoinInformationCallsHook().current();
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
    if (SUCCEEDED(aadResult) && aadRaw != nullptr && aadRaw->joinType == kAadDeviceJoin &&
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
    return {L"ClientCapabilities", L"CountryCode",          L"OSVersion",
            L"PlatformType",       L"ClientVersion",        L"ClientDeviceGUID",
            L"DeviceModel",        L"ProcessorArchitecture", L"TimeZone",
            L"LanguageCode",       L"DeviceManagementStatus", L"DeviceManagementMetadata",
            L"LastTelemetryUpdate"};
}


// Stores of the store client (Sparvel) and the Tessel store tree.

namespace {
namespace stores {

const wchar_t kSparvelKey[] = L"Software\\Orvanta\\Sparvel";
const wchar_t kSitesKey[] = L"Software\\Orvanta\\Sparvel\\Sites";
const wchar_t kTesselStoreKey[] = L"Software\\Orvanta\\Tessel\\SR\\Store\\";
const wchar_t kTesselStorePropertiesKey[] = L"SOFTWARE\\Orvanta\\Tessel\\SR\\Store\\";
constexpr DWORD kNameUnits = MAX_PATH; // 260, as the enumeration buffers

// One value of a site key: its default, the text member it fills (none when
// only a flag is made of it) and the flag it sets when it equals flagWhen in
// any letter case.
struct SiteValue
{
    const wchar_t* name;
    const wchar_t* fallback;
    std::wstring StoreRecord::*text;
    bool StoreRecord::*flag;
    const wchar_t* flagWhen;
};

// In the order in which the store client's values are read.
const SiteValue kSiteValues[] = {
    {L"cloudAccount", L"", nullptr, &StoreRecord::isCloudAccount, L"True"},
    {L"storeUrl", L"", &StoreRecord::storeUrl, nullptr, nullptr},
    {L"enabledByAdmin", L"", nullptr, &StoreRecord::isEnabledByAdmin, L"True"},
    {L"serviceRecordId", L"", &StoreRecord::serviceRecordId, nullptr, nullptr},
    {L"configUrl", L"", &StoreRecord::configUrl, nullptr, nullptr},
    {L"userName", L"", &StoreRecord::userName, nullptr, nullptr},
    {L"analyticsStoreUrl", L"", &StoreRecord::analyticsStoreUrl, nullptr, nullptr},
    {L"type", L"", &StoreRecord::type, &StoreRecord::isCustomPortal, L"CustomPortal"},
    {L"inactivityTimeoutInMinutes", L"", &StoreRecord::inactivityTimeoutInMinutes, nullptr, nullptr},
    {L"publishedAppsCount", L"", &StoreRecord::publishedAppsCount, nullptr, nullptr},
    {L"MireholtPolicyUrl", L"", &StoreRecord::mireholtPolicyUrl, nullptr, nullptr},
    {L"vekPolicyUrl", L"", &StoreRecord::vekPolicyUrl, nullptr, nullptr},
    {L"vekPolicyUrlSecure", L"", &StoreRecord::vekPolicyUrlSecure, nullptr, nullptr},
    {L"connectionLeaseEnabled", L"NA", &StoreRecord::connectionLeaseEnabled, nullptr, nullptr},
    {L"leaseSyncTriggerCount", L"0", &StoreRecord::leaseSyncTriggerCount, nullptr, nullptr},
    {L"storeGuid", L"", &StoreRecord::storeGuid, nullptr, nullptr},
    {L"userGuid", L"", &StoreRecord::userGuid, nullptr, nullptr},
    {L"IsPrimary", L"", nullptr, &StoreRecord::isPrimary, L"True"},
    {L"StoreType", L"", &StoreRecord::storeType, nullptr, nullptr},
    {L"gatewayUrl", L"", &StoreRecord::gatewayUrl, nullptr, nullptr},
    {L"userOid", L"", &StoreRecord::userOid, nullptr, nullptr},
    {L"leasableAppsCount", L"", &StoreRecord::leasableAppsCount, nullptr, nullptr},
    {L"leasableDesktopsCount", L"", &StoreRecord::leasableDesktopsCount, nullptr, nullptr},
    {L"leaseSyncLastSuccessTime", L"0", &StoreRecord::leaseSyncLastSuccessTime, nullptr, nullptr},
    {L"leaseSyncFailuresCount", L"0", &StoreRecord::leaseSyncFailuresCount, nullptr, nullptr},
    {L"OnlineStatus", L"Pending", &StoreRecord::onlineStatus, nullptr, nullptr},
    {L"isStoreLoggedOut", L"", &StoreRecord::isStoreLoggedOut, nullptr, nullptr},
    {L"customerId", L"NA", &StoreRecord::customerId, nullptr, nullptr},
    {L"leaseSyncExceptionCode", L"0", &StoreRecord::leaseSyncExceptionCode, nullptr, nullptr},
    {L"leaseSyncExceptionMessage", L"NA", &StoreRecord::leaseSyncExceptionMessage, nullptr, nullptr},
    {L"lastLoginTime", L"0", &StoreRecord::lastLoginTime, nullptr, nullptr},
};

// The counters a lease reset sets to "0", in the order they are written.
const wchar_t* const kLeaseCounters[] = {L"leaseSyncTriggerCount", L"leaseSyncFailuresCount",
                                         L"leaseSyncExceptionCode"};

// The hive root of the thread's user, through the seam.
LSTATUS OpenUserHive(REGSAM access, Scoped::RegKey& root)
{
    const LSTATUS status = OrvantaUtility::StoreHiveCallsHook().current().openCurrentUser(access, root.put());
    if (status != ERROR_SUCCESS) {
        root.release();
    }
    return status;
}

LSTATUS OpenKey(HKEY parent, const wchar_t* subKey, Scoped::RegKey& key)
{
    const LSTATUS status = RegOpenKeyExW(parent, subKey, 0, KEY_READ, key.put());
    if (status != ERROR_SUCCESS) {
        key.release();
    }
    return status;
}

// Subkeys the key reports; 0 when it cannot say.
DWORD SubkeyCount(HKEY key)
{
    DWORD count = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        return 0;
    }
    return count;
}

// The full key path of each site under root that can be enumerated, by index
// from 0 up to the count taken once at the start. The path is built without a
// fixed buffer, so a site with a name of the full 255 characters is not lost.
template <typename PerSite>
void ForEachSite(HKEY root, PerSite perSite)
{
    Scoped::RegKey sites;
    if (OpenKey(root, kSitesKey, sites) != ERROR_SUCCESS) {
        return;
    }
    const DWORD count = SubkeyCount(sites.get());
    for (DWORD index = 0; index < count; ++index) {
        wchar_t name[kNameUnits] = {};
        DWORD length = kNameUnits;
        if (RegEnumKeyExW(sites.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            continue;
        }
        std::wstring path(kSitesKey);
        path += L'\\';
        path.append(name, std::min<DWORD>(length, kNameUnits - 1));
        perSite(path);
    }
}

StoreRecord ReadSite(IRegUtil& regUtil, HKEY root, const std::wstring& path)
{
    StoreRecord record;
    for (const SiteValue& value : kSiteValues) {
        std::wstring text;
        regUtil.ReadString(root, path, value.name, &text, value.fallback, KEY_READ, REG_SZ);
        if (value.flag != nullptr) {
            record.*value.flag = _wcsicmp(text.c_str(), value.flagWhen) == 0;
        }
        if (value.text != nullptr) {
            record.*value.text = std::move(text);
        }
    }
    return record;
}

std::vector<StoreRecord> ReadSites(IRegUtil& regUtil, HKEY root)
{
    std::vector<StoreRecord> records;
    ForEachSite(root, [&](const std::wstring& path) { records.push_back(ReadSite(regUtil, root, path)); });
    return records;
}

// The first record with exactly this identifier, else the default record.
StoreRecord FirstWithServiceRecordId(const std::vector<StoreRecord>& records, const std::wstring& id)
{
    for (const StoreRecord& record : records) {
        if (record.serviceRecordId == id) {
            return record;
        }
    }
    return {};
}

// A REG_SZ of up to 259 characters from root\subKey (subKey may be null);
// false when it cannot be read or holds no terminator within the buffer (a
// value stored without one fills it exactly: too long as well).
bool ReadShortString(HKEY root, const wchar_t* subKey, const wchar_t* name, std::wstring& text)
{
    wchar_t buffer[kNameUnits] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(root, subKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
        return false;
    }
    const std::size_t units = wcsnlen(buffer, kNameUnits);
    if (units == kNameUnits) {
        return false;
    }
    text.assign(buffer, units);
    return true;
}

// "PELMConfiguredStoreSRID" of the hive of the user the thread impersonates;
// "" when any step fails.
std::wstring ReadUserPelmIdentifier()
{
    Scoped::RegKey root;
    if (OpenUserHive(KEY_QUERY_VALUE, root) != ERROR_SUCCESS) {
        return {};
    }
    Scoped::RegKey sparvel;
    if (OpenKey(root.get(), kSparvelKey, sparvel) != ERROR_SUCCESS) {
        return {};
    }
    std::wstring id;
    ReadShortString(sparvel.get(), nullptr, L"PELMConfiguredStoreSRID", id);
    return id;
}

} // namespace stores
} // namespace

std::vector<StoreRecord> QWMHelper::GetStores()
{
    return stores::ReadSites(*regUtil, HKEY_CURRENT_USER);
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
    if (stores::OpenUserHive(KEY_READ, root) != ERROR_SUCCESS) {
        return {};
    }
    return stores::ReadSites(*regUtil, root.get());
}

StoreRecord QWMHelper::GetCurrentStore()
{
    try {
        const REGSAM mask = PackageViewMask();
        std::wstring account;
        regUtil->ReadString(HKEY_CURRENT_USER, stores::kSparvelKey, L"CurrentAccount", &account, L"", mask, REG_SZ);
        std::wstring wanted;
        regUtil->ReadString(HKEY_CURRENT_USER, std::wstring(stores::kSparvelKey) + L"\\Sites\\" + account,
                            L"serviceRecordId", &wanted, L"", mask, REG_SZ);
        return stores::FirstWithServiceRecordId(GetStores(), wanted);
    } catch (const std::exception&) {
        return {};
    }
}

StoreRecord QWMHelper::GetPelmConfiguredStore()
{
    try {
        std::wstring wanted;
        regUtil->ReadString(HKEY_CURRENT_USER, stores::kSparvelKey, L"PELMConfiguredStoreSRID", &wanted, L"",
                            PackageViewMask(), REG_SZ);
        return stores::FirstWithServiceRecordId(GetStores(), wanted);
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
            wanted = stores::ReadUserPelmIdentifier();
        }
        if (wanted.empty()) {
            return {};
        }
        return stores::FirstWithServiceRecordId(GetStoresAsUser(token), wanted);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::wstring> QWMHelper::GetStoreGateways(const std::wstring& storeId, bool impersonate,
                                                      bool defaultOnly)
{
    std::vector<std::wstring> gateways;
    if (storeId.empty()) {
        return gateways;
    }
    const std::wstring path = stores::kTesselStoreKey + storeId + L"\\Gateways";

    // Released in reverse: the keys, the impersonation, the token.
    Scoped::Token token;
    Scoped::Impersonation impersonation;
    if (impersonate) {
        token.reset(envChecker.GetExplorerToken());
        if (!token) {
            return gateways;
        }
        // Refused, the thread's own hive is read.
        impersonation = Scoped::Impersonation(token.get());
    }
    Scoped::RegKey root;
    if (stores::OpenUserHive(KEY_QUERY_VALUE, root) != ERROR_SUCCESS) {
        return gateways;
    }
    Scoped::RegKey key;
    if (stores::OpenKey(root.get(), path.c_str(), key) != ERROR_SUCCESS) {
        return gateways;
    }
    const DWORD count = stores::SubkeyCount(key.get());
    for (DWORD index = 0; index < count; ++index) {
        wchar_t name[stores::kNameUnits] = {};
        if (RegEnumKeyW(key.get(), index, name, stores::kNameUnits) != ERROR_SUCCESS) {
            continue;
        }
        name[stores::kNameUnits - 1] = L'\0';
        if (defaultOnly) {
            DWORD isDefault = 0;
            DWORD size = sizeof isDefault;
            if (RegGetValueW(key.get(), name, L"IsDefault", RRF_RT_REG_DWORD, nullptr, &isDefault, &size) ==
                    ERROR_SUCCESS &&
                isDefault == 0) {
                continue;
            }
        }
        std::wstring logonPoint;
        if (stores::ReadShortString(key.get(), name, L"LogonPoint", logonPoint)) {
            gateways.push_back(std::move(logonPoint));
        }
    }
    return gateways;
}

std::wstring QWMHelper::GetStoreProperty(const std::wstring& storeId, const std::wstring& name)
{
    std::wstring value;
    regUtil->ReadString(HKEY_CURRENT_USER, stores::kTesselStorePropertiesKey + storeId + L"\\Properties", name,
                        &value, L"", PackageViewMask(), REG_SZ);
    return value;
}

void QWMHelper::ResetLeaseSyncCounters()
{
    static const wchar_t kZero[] = L"0"; // 4 bytes with its terminator
    stores::ForEachSite(HKEY_CURRENT_USER, [&](const std::wstring& path) {
        for (const wchar_t* counter : stores::kLeaseCounters) {
            regUtil->CreateKeyAndSetValue(HKEY_CURRENT_USER, path.c_str(), counter,
                                          reinterpret_cast<const BYTE*>(kZero), REG_SZ, sizeof kZero);
        }
    });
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
