#include "QWMHelper.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <tinyxml2.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <ios>
#include <regex>
#include <stdexcept>
#include <vector>

#include "FileOperations.h"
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
