#include "DeviceUtilityFunctions.h"

#include <winnls.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <stdexcept>
#include <vector>

#include "DebugPrint.h"
#include "DeviceIdGenerator.h"
#include "Scoped.h"

namespace OrvantaUtility {
namespace {

const wchar_t kSystemInformationKey[] = L"SYSTEM\\CurrentControlSet\\Control\\SystemInformation";
const wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
const wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const wchar_t kNotSet[] = L"NotSet";
constexpr REGSAM kReadAccess = KEY_READ; // 0x20019, the view of the process
constexpr DWORD kWorkstationLevel = 100;
constexpr int kLanguageNameChars = 85;

using NetBuffer = Scoped::ApiNetApiBuffer<IOrvDeviceConfiguration>;

bool Writable(const wchar_t* destination, int size)
{
    return destination != nullptr && size > 0;
}

// The whole text and its terminator, or the empty string when that does not fit.
void CopyToBuffer(wchar_t* destination, int size, const wchar_t* text)
{
    if (!Writable(destination, size)) {
        return;
    }
    const std::size_t length = std::wcslen(text);
    if (length >= static_cast<std::size_t>(size)) {
        destination[0] = L'\0';
        return;
    }
    std::wmemcpy(destination, text, length + 1);
}

void CopyToBuffer(wchar_t* destination, int size, const std::wstring& text)
{
    CopyToBuffer(destination, size, text.c_str());
}

// Each byte becomes one character.
std::wstring Widen(const std::string& text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (const char c : text) {
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    }
    return wide;
}

const RegUtil& Required(const RegUtil* regUtil, const IOrvDeviceConfiguration* configuration)
{
    if (regUtil == nullptr || configuration == nullptr) {
        throw std::invalid_argument("cannot form DeviceUtilityFunctions object");
    }
    return *regUtil;
}

using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO);

// Zeros when ntdll or its export cannot be found.
RTL_OSVERSIONINFOEXW KernelVersion()
{
    RTL_OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) {
        return version;
    }
    const auto rtlGetVersion =
        reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (rtlGetVersion != nullptr) {
        rtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&version));
    }
    return version;
}

WORD ProcessorArchitecture()
{
    SYSTEM_INFO info{};
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto native = kernel32 == nullptr ? nullptr
                                            : reinterpret_cast<GetNativeSystemInfoFn>(reinterpret_cast<void*>(
                                                  GetProcAddress(kernel32, "GetNativeSystemInfo")));
    if (native != nullptr) {
        native(&info);
    } else {
        GetSystemInfo(&info);
    }
    return info.wProcessorArchitecture;
}

const char* WindowsName(DWORD major, DWORD minor, DWORD build, BYTE productType, WORD architecture)
{
    const bool workstation = productType == VER_NT_WORKSTATION;
    if (major == 10) {
        if (workstation) {
            if (build >= 26200) {
                return "Windows 11 25H2";
            }
            if (build >= 26000) {
                return "Windows 11 24H2";
            }
            return build >= 22000 ? "Windows 11" : "Windows 10";
        }
        if (build >= 26000) {
            return "Windows Server 2025";
        }
        return build >= 20348 ? "Windows Server 2022" : "Windows 10 Server";
    }
    if (major == 6) {
        switch (minor) {
        case 3:
            return workstation ? "Windows 8.1" : "Windows Server 2012 R2";
        case 2:
            return workstation ? "Windows 8" : "Windows Server 2012";
        case 1:
            return workstation ? "Windows 7" : "Windows Server 2008 R2";
        case 0:
            return workstation ? "Windows Vista" : "Windows Server 2008";
        default:
            return "";
        }
    }
    if (major == 5) {
        switch (minor) {
        case 2:
            return workstation && architecture == PROCESSOR_ARCHITECTURE_AMD64 ? "Windows XP x64"
                                                                               : "Windows Server 2003";
        case 1:
            return "Windows XP";
        case 0:
            return "Windows 2000";
        default:
            return "";
        }
    }
    return major < 5 ? "unknown" : "";
}

} // namespace

DeviceUtilityFunctions::DeviceUtilityFunctions()
    : regUtil(), deviceConfiguration(new OrvDeviceConfiguration), clientInfoHandler(nullptr)
{
}

DeviceUtilityFunctions::DeviceUtilityFunctions(const RegUtil* regUtil_, std::shared_ptr<IFileUtil> fileUtil,
                                               IOrvDeviceConfiguration* configuration)
    : regUtil(Required(regUtil_, configuration)), deviceConfiguration(configuration),
      clientInfoHandler(std::move(fileUtil))
{
}

DeviceUtilityFunctions::~DeviceUtilityFunctions()
{
    // The configuration first; the members then go in reverse order: the
    // handler's file helper, then the registry helper.
    deviceConfiguration.reset();
}

void DeviceUtilityFunctions::GetDeviceId(wchar_t* destination, int size)
{
    if (!Writable(destination, size)) {
        return;
    }
    CopyToBuffer(destination, size, Widen(DeviceIdGenerator::createClientID()));
}

void DeviceUtilityFunctions::GetSystemProductName(wchar_t* destination, int size)
{
    CopySystemInformation(L"SystemProductName", destination, size);
}

void DeviceUtilityFunctions::GetSystemManufacturer(wchar_t* destination, int size)
{
    CopySystemInformation(L"SystemManufacturer", destination, size);
}

void DeviceUtilityFunctions::CopySystemInformation(const wchar_t* valueName, wchar_t* destination, int size)
{
    if (!Writable(destination, size)) {
        return;
    }
    std::wstring text;
    const LSTATUS status =
        regUtil.ReadString(HKEY_LOCAL_MACHINE, kSystemInformationKey, valueName, &text, kNotSet, kReadAccess, REG_SZ);
    if (status != ERROR_SUCCESS || text == kNotSet) {
        // The second read's status does not matter: on failure the text stays "NotSet".
        regUtil.ReadString(HKEY_LOCAL_MACHINE, kBiosKey, valueName, &text, kNotSet, kReadAccess, REG_SZ);
    }
    CopyToBuffer(destination, size, text);
}

void DeviceUtilityFunctions::GetComputerHardwareId(wchar_t* destination, int size)
{
    if (!Writable(destination, size)) {
        return;
    }
    std::wstring text;
    const LSTATUS status = regUtil.ReadString(HKEY_LOCAL_MACHINE, kSystemInformationKey, L"ComputerHardwareId",
                                              &text, kNotSet, kReadAccess, REG_SZ);
    if (status != ERROR_SUCCESS) {
        CopyToBuffer(destination, size, kNotSet);
        return;
    }
    // Without the braces around the GUID; nothing is left of a value shorter
    // than two characters.
    CopyToBuffer(destination, size, text.size() < 2 ? std::wstring() : text.substr(1, text.size() - 2));
}

void DeviceUtilityFunctions::GetOSVersion(wchar_t* destination, int size)
{
    if (!Writable(destination, size)) {
        return;
    }
    const RTL_OSVERSIONINFOEXW version = KernelVersion();
    std::wstring release;
    std::wstring revision;
    if (version.dwMajorVersion > 8) {
        ReadReleaseIdValue(release);
        ReadUbrValue(revision);
    }
    if (version.dwMajorVersion < 10) {
        ReadCurrentVersionValue(release);
    }
    std::wstring product;
    ReadProductNameValue(product);
    const std::wstring text = L"(" + product + L").(" + release + L").(" + std::to_wstring(version.dwBuildNumber) +
                              L").(" + revision + L")";
    CopyToBuffer(destination, size, text);
}

void DeviceUtilityFunctions::GetOSName(wchar_t* destination, int size)
{
    if (!Writable(destination, size)) {
        return;
    }
    OSVERSIONINFOEXW record{};
    record.dwOSVersionInfoSize = sizeof record;
    deviceConfiguration->GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&record));
    DWORD major = record.dwMajorVersion;
    DWORD minor = record.dwMinorVersion;

    LPBYTE raw = nullptr;
    if (deviceConfiguration->NetWkstaGetInfo(nullptr, kWorkstationLevel, &raw) == NERR_Success) {
        const NetBuffer buffer({raw, deviceConfiguration.get()});
        if (raw != nullptr) {
            const auto* workstation = reinterpret_cast<const WKSTA_INFO_100*>(raw);
            major = workstation->wki100_ver_major;
            minor = workstation->wki100_ver_minor;
        }
    } else if (major == 6 && minor == 2) {
        // Without the workstation's word, 6.2 may be what the system tells a
        // program it does not know: ask whether it is really 6.3.
        const ULONGLONG mask = deviceConfiguration->VerSetConditionMask(0, VER_MINORVERSION, VER_EQUAL);
        OSVERSIONINFOEXW test{};
        test.dwOSVersionInfoSize = sizeof test;
        test.dwMinorVersion = 3;
        if (deviceConfiguration->VerifyVersionInfoW(&test, VER_MINORVERSION, mask)) {
            minor = 3;
        }
    }

    std::string name = WindowsName(major, minor, record.dwBuildNumber, record.wProductType, ProcessorArchitecture());
    if (record.wServicePackMajor != 0) {
        char number[8] = {};
        std::snprintf(number, sizeof number, "%hd", static_cast<short>(record.wServicePackMajor));
        name += " Service Pack ";
        name += number;
    }
    CopyToBuffer(destination, size, Widen(name));
}

void DeviceUtilityFunctions::GetUserCountryCode(wchar_t* destination, int size)
{
    if (!Writable(destination, size)) {
        return;
    }
    const GEOID location = GetUserGeoID(GEOCLASS_NATION);
    const int needed = GetGeoInfoW(location, GEO_ISO2, nullptr, 0, 0);
    if (needed == 0) {
        const DWORD error = GetLastError();
        DebugPrintW(__FUNCTION__, __LINE__, L"Failed to get country code: %d\n", static_cast<int>(error));
        return;
    }
    std::vector<wchar_t> code(static_cast<std::size_t>(needed) + 1, L'\0');
    if (GetGeoInfoW(location, GEO_ISO2, code.data(), needed, 0) < 1) {
        const DWORD error = GetLastError();
        DebugPrintW(__FUNCTION__, __LINE__, L"Failed to get country code: %d\n", static_cast<int>(error));
        return;
    }
    CopyToBuffer(destination, size, code.data());
}

void DeviceUtilityFunctions::GetUserLanguage(wchar_t* destination, int size)
{
    if (!Writable(destination, size)) {
        return;
    }
    const LANGID language = GetUserDefaultUILanguage();
    wchar_t name[kLanguageNameChars] = {};
    if (GetLocaleInfoW(language, LOCALE_SNAME, name, kLanguageNameChars) == 0) {
        return;
    }
    name[kLanguageNameChars - 1] = L'\0';
    CopyToBuffer(destination, size, name);
}

std::wstring DeviceUtilityFunctions::GetClientIdFromFile()
{
    return Widen(clientInfoHandler.readClientIdFromFile());
}

bool DeviceUtilityFunctions::CreateClientIdIfNeeded(bool useProgramFiles)
{
    return clientInfoHandler.createNewClientIdIfNeeded(useProgramFiles);
}

bool DeviceUtilityFunctions::GetOSMajorMinorVersion(DWORD* major, DWORD* minor)
{
    LPBYTE raw = nullptr;
    if (deviceConfiguration->NetWkstaGetInfo(nullptr, kWorkstationLevel, &raw) != NERR_Success) {
        return false;
    }
    const NetBuffer buffer({raw, deviceConfiguration.get()});
    if (raw == nullptr) {
        return false;
    }
    const auto* workstation = reinterpret_cast<const WKSTA_INFO_100*>(raw);
    if (major != nullptr) {
        *major = workstation->wki100_ver_major;
    }
    if (minor != nullptr) {
        *minor = workstation->wki100_ver_minor;
    }
    return true;
}

bool DeviceUtilityFunctions::SplitOnJsonPunctuation(std::string text)
{
    if (text.empty()) {
        return false;
    }
    try {
        static const char kSeparators[] = ",:\"{}";
        std::vector<std::string> tokens;
        char* context = nullptr;
        for (char* token = strtok_s(&text[0], kSeparators, &context); token != nullptr;
             token = strtok_s(nullptr, kSeparators, &context)) {
            tokens.emplace_back(token);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void DeviceUtilityFunctions::ReadCurrentVersionValue(std::wstring& out)
{
    std::wstring text;
    regUtil.ReadString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentVersion", &text, kNotSet, kReadAccess, REG_SZ);
    out = text;
}

void DeviceUtilityFunctions::ReadProductNameValue(std::wstring& out)
{
    std::wstring text;
    regUtil.ReadString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"ProductName", &text, kNotSet, kReadAccess, REG_SZ);
    out = text;
}

void DeviceUtilityFunctions::ReadReleaseIdValue(std::wstring& out)
{
    std::wstring text;
    regUtil.ReadString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"ReleaseId", &text, kNotSet, kReadAccess, REG_SZ);
    out = text;
}

void DeviceUtilityFunctions::ReadUbrValue(std::wstring& out)
{
    DWORD revision = 0;
    regUtil.ReadDword(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"UBR", &revision, 0, kReadAccess);
    out = std::to_wstring(revision);
}

} // namespace OrvantaUtility
