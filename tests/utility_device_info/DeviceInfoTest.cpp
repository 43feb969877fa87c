// Device information in this process: the caller-buffer rule for every
// question, the machine's product, maker and hardware id over registry values
// the test writes, the version text, the operating-system name and workstation
// version through a scripted call object, the device and client identifiers,
// construction and the punctuation split.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ClientInfoHandler.h"
#include "DeviceIdGenerator.h"
#include "DeviceUtilityFunctions.h"
#include "HashUtility.h"
#include "MemoryFileUtil.h"
#include "RegistryEdits.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

using OrvantaUtility::DeviceUtilityFunctions;
using OrvantaUtility::RegUtil;
using utiltest::RecordingRegistryApi;

namespace {

const wchar_t kSystemInformationKey[] = L"SYSTEM\\CurrentControlSet\\Control\\SystemInformation";
const wchar_t kBiosKey[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
const wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The version and workstation calls as a test scripts them. Buffers it hands
// out are counted until they come back through NetApiBufferFree.
class ScriptedDeviceConfiguration : public IOrvDeviceConfiguration
{
public:
    explicit ScriptedDeviceConfiguration(int* destroyedCount = nullptr) : destroyed(destroyedCount)
    {
        version.dwMajorVersion = 10;
        version.dwBuildNumber = 19045;
        version.wProductType = VER_NT_WORKSTATION;
    }
    ~ScriptedDeviceConfiguration() override
    {
        if (destroyed != nullptr) {
            ++*destroyed;
        }
    }

    OSVERSIONINFOEXW version{}; // what GetVersionExW fills in (its size field aside)
    NET_API_STATUS workstationStatus = NERR_Success;
    DWORD workstationMajor = 10;
    DWORD workstationMinor = 0;
    BOOL verifyAnswer = FALSE;
    std::vector<std::string> calls;
    int liveBuffers = 0;

    BOOL GetVersionExW(LPOSVERSIONINFOW info) override
    {
        calls.push_back("GetVersionExW size=" + std::to_string(info->dwOSVersionInfoSize));
        if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
            OSVERSIONINFOEXW filled = version;
            filled.dwOSVersionInfoSize = info->dwOSVersionInfoSize;
            *reinterpret_cast<OSVERSIONINFOEXW*>(info) = filled;
        }
        return TRUE;
    }
    NET_API_STATUS NetWkstaGetInfo(LMSTR server, DWORD level, LPBYTE* buffer) override
    {
        calls.push_back(std::string("NetWkstaGetInfo ") + (server ? "server" : "null") + " " + std::to_string(level));
        *buffer = nullptr;
        if (workstationStatus != NERR_Success) {
            return workstationStatus;
        }
        auto* info = new WKSTA_INFO_100{};
        info->wki100_ver_major = workstationMajor;
        info->wki100_ver_minor = workstationMinor;
        *buffer = reinterpret_cast<LPBYTE>(info);
        ++liveBuffers;
        return NERR_Success;
    }
    NET_API_STATUS NetApiBufferFree(LPVOID buffer) override
    {
        calls.push_back("NetApiBufferFree");
        delete static_cast<WKSTA_INFO_100*>(buffer);
        --liveBuffers;
        return NERR_Success;
    }
    ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD type, BYTE condition) override
    {
        calls.push_back("VerSetConditionMask " + std::to_string(mask) + " " + std::to_string(type) + " " +
                        std::to_string(condition));
        return 0xC0FFEE;
    }
    BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD type, DWORDLONG mask) override
    {
        const bool zeroedBut = info->dwMajorVersion == 0 && info->dwBuildNumber == 0 && info->wProductType == 0;
        calls.push_back("VerifyVersionInfoW size=" + std::to_string(info->dwOSVersionInfoSize) +
                        " minor=" + std::to_string(info->dwMinorVersion) + (zeroedBut ? " rest=0" : " rest=?") +
                        " type=" + std::to_string(type) + " mask=" + std::to_string(mask));
        return verifyAnswer;
    }

private:
    int* destroyed;
};

// A device object over a recording registry wrapper and a scripted
// configuration, both kept reachable for the test.
struct Device
{
    Device()
        : registry(new RecordingRegistryApi), regUtil(registry),
          configuration(new ScriptedDeviceConfiguration),
          device(&regUtil, std::make_shared<utiltest::MemoryFileUtil>(), configuration)
    {
    }
    RecordingRegistryApi* registry;
    RegUtil regUtil;
    ScriptedDeviceConfiguration* configuration;
    DeviceUtilityFunctions device;
};

using Question = void (DeviceUtilityFunctions::*)(wchar_t*, int);

std::wstring Ask(DeviceUtilityFunctions& device, Question question)
{
    wchar_t answer[300] = {};
    (device.*question)(answer, 300);
    return answer;
}

// The machine values the product, maker and hardware-id questions read, put
// back afterwards.
class MachineValues : public ::testing::Test
{
protected:
    void Set(const wchar_t* key, const wchar_t* name, const std::optional<std::wstring>& value)
    {
        if (value) {
            ASSERT_TRUE(edits_.SetString(HKEY_LOCAL_MACHINE, 0, key, name, *value));
        } else {
            edits_.Remove(HKEY_LOCAL_MACHINE, 0, key, name);
        }
    }
    utiltest::RegistryEdits edits_;
};

// ---------------------------------------------------------------- buffers

class CallerBuffers : public MachineValues
{
};

TEST_F(CallerBuffers, NeverWrittenPastTheSizeNorWhenNullOrNotPositive)
{
    Set(kSystemInformationKey, L"SystemProductName", std::wstring(L"Stand-in Product"));
    Set(kSystemInformationKey, L"SystemManufacturer", std::wstring(L"Stand-in Maker"));
    Set(kSystemInformationKey, L"ComputerHardwareId", std::wstring(L"{5d0e9a3c-1111-4222-8333-444455556666}"));
    struct Row
    {
        const char* name;
        Question question;
    };
    const Row rows[] = {
        {"GetDeviceId", &DeviceUtilityFunctions::GetDeviceId},
        {"GetSystemProductName", &DeviceUtilityFunctions::GetSystemProductName},
        {"GetSystemManufacturer", &DeviceUtilityFunctions::GetSystemManufacturer},
        {"GetComputerHardwareId", &DeviceUtilityFunctions::GetComputerHardwareId},
        {"GetOSVersion", &DeviceUtilityFunctions::GetOSVersion},
        {"GetOSName", &DeviceUtilityFunctions::GetOSName},
        {"GetUserCountryCode", &DeviceUtilityFunctions::GetUserCountryCode},
        {"GetUserLanguage", &DeviceUtilityFunctions::GetUserLanguage},
    };
    constexpr wchar_t kUntouched = L'#';
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Device d;
        const std::wstring text = Ask(d.device, row.question);
        ASSERT_FALSE(text.empty()) << "every question has an answer here";
        const int length = static_cast<int>(text.size());

        // Nothing to write into: nothing is asked of the registry or the system.
        d.registry->calls.clear();
        d.configuration->calls.clear();
        (d.device.*row.question)(nullptr, 64);
        EXPECT_TRUE(d.registry->calls.empty());
        EXPECT_TRUE(d.configuration->calls.empty());

        struct Size
        {
            int size;
            std::wstring written; // what the buffer then holds, when anything is written
            bool writes;
        };
        const Size sizes[] = {
            {0, L"", false},           {-1, L"", false},         {INT_MIN, L"", false},
            {1, L"", true},            {length, L"", true},      {length + 1, text, true},
        };
        for (const Size& s : sizes) {
            SCOPED_TRACE(s.size);
            std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 8, kUntouched);
            (d.device.*row.question)(buffer.data(), s.size);
            const std::size_t writable = s.size > 0 ? static_cast<std::size_t>(s.size) : 0;
            if (!s.writes) {
                EXPECT_EQ(std::wstring(buffer.begin(), buffer.end()), std::wstring(buffer.size(), kUntouched));
                continue;
            }
            EXPECT_EQ(std::wstring(buffer.data()), s.written);
            for (std::size_t i = s.written.size() + 1; i < buffer.size(); ++i) {
                EXPECT_EQ(buffer[i], kUntouched) << "written at " << i << " of " << writable;
            }
        }
    }
}

// ---------------------------------------------------------------- registry answers

class MachineAnswers : public MachineValues
{
};

TEST_F(MachineAnswers, ProductAndMakerFallBackToTheBiosKey)
{
    using Text = std::optional<std::wstring>;
    struct Case
    {
        const char* name;
        Text systemInformation;
        Text bios;
        std::wstring answer;
    };
    const Case cases[] = {
        {"system information first", Text(L"Board 9"), Text(L"Bios 9"), L"Board 9"},
        {"no system information value", std::nullopt, Text(L"Bios 9"), L"Bios 9"},
        {"system information says NotSet", Text(L"NotSet"), Text(L"Bios 9"), L"Bios 9"},
        {"notset in another case is a name", Text(L"notset"), Text(L"Bios 9"), L"notset"},
        {"empty system information is an answer", Text(L""), Text(L"Bios 9"), L""},
        {"neither", std::nullopt, std::nullopt, L"NotSet"},
        {"NotSet and no BIOS value", Text(L"NotSet"), std::nullopt, L"NotSet"},
    };
    struct Named
    {
        const wchar_t* value;
        Question ask;
    };
    for (const Named& q : {Named{L"SystemProductName", &DeviceUtilityFunctions::GetSystemProductName},
                           Named{L"SystemManufacturer", &DeviceUtilityFunctions::GetSystemManufacturer}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(qztest::Utf8(q.value) + ": " + c.name);
            Set(kSystemInformationKey, q.value, c.systemInformation);
            Set(kBiosKey, q.value, c.bios);
            DeviceUtilityFunctions device;
            EXPECT_EQ(Ask(device, q.ask), c.answer);
        }
    }
}

TEST_F(MachineAnswers, HardwareIdLosesItsFirstAndLastCharacter)
{
    using Text = std::optional<std::wstring>;
    struct Case
    {
        const char* name;
        Text value;
        std::wstring answer;
    };
    const Case cases[] = {
        {"braced GUID", Text(L"{5d0e9a3c-1111-4222-8333-444455556666}"), L"5d0e9a3c-1111-4222-8333-444455556666"},
        {"two characters", Text(L"{}"), L""},
        {"one character", Text(L"x"), L""},
        {"empty", Text(L""), L""},
        {"unreadable", std::nullopt, L"NotSet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(kSystemInformationKey, L"ComputerHardwareId", c.value);
        DeviceUtilityFunctions device;
        EXPECT_EQ(Ask(device, &DeviceUtilityFunctions::GetComputerHardwareId), c.answer);
    }
}

// Wine shows this program Windows 7 (6.1): the release is "CurrentVersion" and
// the revision stays empty. The probe tests see the other branch.
TEST_F(MachineAnswers, VersionTextOfFourBracketedParts)
{
    RTL_OSVERSIONINFOEXW kernel{};
    kernel.dwOSVersionInfoSize = sizeof kernel;
    using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")))(reinterpret_cast<PRTL_OSVERSIONINFOW>(&kernel));
    if (kernel.dwMajorVersion >= 9) {
        GTEST_SKIP() << "the prefix shows version " << kernel.dwMajorVersion;
    }
    Set(kCurrentVersionKey, L"ProductName", std::wstring(L"Stand-in Windows"));
    Set(kCurrentVersionKey, L"CurrentVersion", std::wstring(L"6.1"));
    const std::wstring build = std::to_wstring(kernel.dwBuildNumber);
    {
        Device d;
        EXPECT_EQ(Ask(d.device, &DeviceUtilityFunctions::GetOSVersion), L"(Stand-in Windows).(6.1).(" + build + L").()");
    }
    // Values that cannot be read show as NotSet.
    Device d;
    d.registry->failWith["RegQueryValueExW ProductName"] = ERROR_FILE_NOT_FOUND;
    d.registry->failWith["RegQueryValueExW CurrentVersion"] = ERROR_ACCESS_DENIED;
    EXPECT_EQ(Ask(d.device, &DeviceUtilityFunctions::GetOSVersion), L"(NotSet).(NotSet).(" + build + L").()");
    EXPECT_TRUE(d.registry->openKeys.empty()) << "every key is closed";
}

TEST(VersionValues, EachReadAssignsItsDefaultWhenUnreadable)
{
    Device d;
    d.registry->failWith["RegOpenKeyExW"] = ERROR_FILE_NOT_FOUND;
    std::wstring out = L"old";
    d.device.ReadCurrentVersionValue(out);
    EXPECT_EQ(out, L"NotSet");
    out = L"old";
    d.device.ReadProductNameValue(out);
    EXPECT_EQ(out, L"NotSet");
    out = L"old";
    d.device.ReadReleaseIdValue(out);
    EXPECT_EQ(out, L"NotSet");
    out = L"old";
    d.device.ReadUbrValue(out);
    EXPECT_EQ(out, L"0");
    for (const std::string& call : d.registry->calls) {
        if (call.rfind("RegOpenKeyExW", 0) == 0) {
            EXPECT_EQ(call, "RegOpenKeyExW HKLM SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion 0x20019");
        }
    }
}

// ---------------------------------------------------------------- operating-system name

TEST(OperatingSystemName, ChosenByVersionBuildAndProductType)
{
    constexpr BYTE kWorkstation = VER_NT_WORKSTATION;
    constexpr BYTE kServer = VER_NT_SERVER;
    struct Case
    {
        const char* name;
        DWORD major, minor, build;
        BYTE productType;
        WORD servicePack;
        std::wstring answer;
    };
    // The workstation query answers the same major and minor as the record.
    const Case cases[] = {
        {"11 25H2", 10, 0, 26200, kWorkstation, 0, L"Windows 11 25H2"},
        {"11 24H2", 10, 0, 26100, kWorkstation, 0, L"Windows 11 24H2"},
        {"24H2 from 26000", 10, 0, 26000, kWorkstation, 0, L"Windows 11 24H2"},
        {"11", 10, 0, 22000, kWorkstation, 0, L"Windows 11"},
        {"just below 11", 10, 0, 21999, kWorkstation, 0, L"Windows 10"},
        {"server 2025", 10, 0, 26000, kServer, 0, L"Windows Server 2025"},
        {"server 2022", 10, 0, 20348, kServer, 0, L"Windows Server 2022"},
        {"domain controller counts as server", 10, 0, 20348, VER_NT_DOMAIN_CONTROLLER, 0, L"Windows Server 2022"},
        {"server below 2022", 10, 0, 20347, kServer, 0, L"Windows 10 Server"},
        {"8.1", 6, 3, 9600, kWorkstation, 0, L"Windows 8.1"},
        {"2012 R2", 6, 3, 9600, kServer, 0, L"Windows Server 2012 R2"},
        {"8", 6, 2, 9200, kWorkstation, 0, L"Windows 8"},
        {"2012", 6, 2, 9200, kServer, 0, L"Windows Server 2012"},
        {"7 SP1", 6, 1, 7601, kWorkstation, 1, L"Windows 7 Service Pack 1"},
        {"2008 R2", 6, 1, 7601, kServer, 0, L"Windows Server 2008 R2"},
        {"Vista SP2", 6, 0, 6002, kWorkstation, 2, L"Windows Vista Service Pack 2"},
        {"2008", 6, 0, 6002, kServer, 0, L"Windows Server 2008"},
        {"XP x64 (this machine is AMD64)", 5, 2, 3790, kWorkstation, 2, L"Windows XP x64 Service Pack 2"},
        {"2003", 5, 2, 3790, kServer, 0, L"Windows Server 2003"},
        {"XP", 5, 1, 2600, kWorkstation, 3, L"Windows XP Service Pack 3"},
        {"2000", 5, 0, 2195, kServer, 4, L"Windows 2000 Service Pack 4"},
        {"below 5", 4, 10, 1998, kWorkstation, 0, L"unknown"},
        {"6.4", 6, 4, 9800, kWorkstation, 0, L""},
        {"5.3", 5, 3, 4000, kWorkstation, 0, L""},
        {"7", 7, 0, 1, kWorkstation, 0, L""},
        {"9", 9, 0, 1, kWorkstation, 0, L""},
        {"11.0", 11, 0, 30000, kWorkstation, 0, L""},
        {"service pack on an unknown version", 8, 0, 1, kWorkstation, 3, L" Service Pack 3"},
        {"service pack beyond a short", 10, 0, 19045, kWorkstation, 40000, L"Windows 10 Service Pack -25536"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device d;
        d.configuration->version.dwMajorVersion = c.major;
        d.configuration->version.dwMinorVersion = c.minor;
        d.configuration->version.dwBuildNumber = c.build;
        d.configuration->version.wProductType = c.productType;
        d.configuration->version.wServicePackMajor = c.servicePack;
        d.configuration->workstationMajor = c.major;
        d.configuration->workstationMinor = c.minor;
        EXPECT_EQ(Ask(d.device, &DeviceUtilityFunctions::GetOSName), c.answer);
        EXPECT_EQ(d.configuration->liveBuffers, 0) << "the workstation record is freed";
        EXPECT_TRUE(d.registry->calls.empty());
    }
}

// The system may tell a program 6.2 whatever it runs: the workstation's
// numbers replace the record's, and without them a 6.2 is checked for 6.3.
TEST(OperatingSystemName, WorkstationNumbersAndTheSixPointThreeCheck)
{
    struct Case
    {
        const char* name;
        DWORD major, minor;
        BYTE productType;
        NET_API_STATUS workstation;
        BOOL isSixThree;
        std::wstring answer;
        std::vector<std::string> calls;
    };
    const std::string version = "GetVersionExW size=" + std::to_string(sizeof(OSVERSIONINFOEXW));
    const std::string query = "NetWkstaGetInfo null 100";
    const std::string mask = "VerSetConditionMask 0 1 1";
    const std::string verify = "VerifyVersionInfoW size=" + std::to_string(sizeof(OSVERSIONINFOEXW)) +
                               " minor=3 rest=0 type=1 mask=" + std::to_string(0xC0FFEE);
    const Case cases[] = {
        {"workstation says 10.0", 10, 0, VER_NT_WORKSTATION, NERR_Success, FALSE, L"Windows 10",
         {version, query, "NetApiBufferFree"}},
        {"query fails, 6.2 that is 6.3", 6, 2, VER_NT_WORKSTATION, ERROR_ACCESS_DENIED, TRUE, L"Windows 8.1",
         {version, query, mask, verify}},
        {"query fails, 6.2 server that is 6.3", 6, 2, VER_NT_SERVER, ERROR_ACCESS_DENIED, TRUE,
         L"Windows Server 2012 R2", {version, query, mask, verify}},
        {"query fails, 6.2 that is 6.2", 6, 2, VER_NT_WORKSTATION, NERR_WkstaNotStarted, FALSE, L"Windows 8",
         {version, query, mask, verify}},
        {"query fails, 6.1 is not checked", 6, 1, VER_NT_WORKSTATION, ERROR_ACCESS_DENIED, TRUE, L"Windows 7",
         {version, query}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device d;
        d.configuration->version.dwMajorVersion = 6;
        d.configuration->version.dwMinorVersion = 2;
        d.configuration->version.dwBuildNumber = 9200;
        d.configuration->version.wProductType = c.productType;
        d.configuration->workstationStatus = c.workstation;
        d.configuration->workstationMajor = c.major;
        d.configuration->workstationMinor = c.minor;
        d.configuration->verifyAnswer = c.isSixThree;
        if (c.workstation != NERR_Success) {
            d.configuration->version.dwMajorVersion = c.major;
            d.configuration->version.dwMinorVersion = c.minor;
        }
        EXPECT_EQ(Ask(d.device, &DeviceUtilityFunctions::GetOSName), c.answer);
        EXPECT_EQ(d.configuration->calls, c.calls);
    }
}

TEST(WorkstationVersion, NumbersOrFalseWithTheOutputsUntouched)
{
    Device d;
    d.configuration->workstationMajor = 10;
    d.configuration->workstationMinor = 3;
    DWORD major = 77;
    DWORD minor = 77;
    EXPECT_TRUE(d.device.GetOSMajorMinorVersion(&major, &minor));
    EXPECT_EQ(major, 10u);
    EXPECT_EQ(minor, 3u);
    EXPECT_EQ(d.configuration->calls, (std::vector<std::string>{"NetWkstaGetInfo null 100", "NetApiBufferFree"}));
    EXPECT_EQ(d.configuration->liveBuffers, 0);

    d.configuration->workstationStatus = ERROR_ACCESS_DENIED;
    major = minor = 77;
    EXPECT_FALSE(d.device.GetOSMajorMinorVersion(&major, &minor));
    EXPECT_EQ(major, 77u);
    EXPECT_EQ(minor, 77u);

    // A caller that wants one number only.
    d.configuration->workstationStatus = NERR_Success;
    EXPECT_TRUE(d.device.GetOSMajorMinorVersion(&major, nullptr));
    EXPECT_EQ(major, 10u);
    EXPECT_EQ(d.configuration->liveBuffers, 0);
}

// ---------------------------------------------------------------- identifiers

TEST(DeviceIdentifier, TheCurrentIdentifierWidenedOrEmptyWhenTheHashFails)
{
    DeviceUtilityFunctions device;
    const std::string id = OrvantaUtility::DeviceIdGenerator::createClientID();
    EXPECT_EQ(Ask(device, &DeviceUtilityFunctions::GetDeviceId), std::wstring(id.begin(), id.end()));

    static OrvantaUtility::HashCalls failing = OrvantaUtility::PlatformHashCalls();
    failing.createHash = [](BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG) -> NTSTATUS {
        return static_cast<NTSTATUS>(0xC0000017);
    };
    wchar_t answer[8] = {L'#', L'#'};
    {
        const Seam::ScopedOverride<OrvantaUtility::HashCalls> hash(OrvantaUtility::HashCallsHook(), failing);
        device.GetDeviceId(answer, 8);
    }
    EXPECT_EQ(answer[0], L'\0');
    EXPECT_EQ(answer[1], L'#');
}

BOOL WINAPI ScratchFolders(HWND, LPWSTR path, int, BOOL)
{
    wcscpy(path, L"V:\\machine");
    return TRUE;
}

TEST(ClientIdentifier, ThroughTheClientInformationFile)
{
    const Seam::ScopedOverride<OrvantaUtility::ClientInfoFolderCalls> folders(
        OrvantaUtility::ClientInfoFolderCallsHook(), {&ScratchFolders});
    auto files = std::make_shared<utiltest::MemoryFileUtil>();
    files->folders.insert(L"V:\\machine");
    RegUtil regUtil;
    DeviceUtilityFunctions device(&regUtil, files, new ScriptedDeviceConfiguration);
    EXPECT_EQ(device.GetClientIdFromFile(), L"");
    EXPECT_TRUE(device.CreateClientIdIfNeeded(true));
    const std::string id = OrvantaUtility::DeviceIdGenerator::createClientID();
    EXPECT_EQ(files->files.at(L"V:\\machine\\Orvanta\\ClientInfo.json"),
              "{\"clientId\":\"" + id + "\",\"version\":\"v3\"}");
    EXPECT_EQ(device.GetClientIdFromFile(), std::wstring(id.begin(), id.end()));
}

// ---------------------------------------------------------------- construction

TEST(DeviceConstruction, MissingPartsAreRefusedAndTheConfigurationStaysTheCallers)
{
    RegUtil regUtil;
    int destroyed = 0;
    auto* configuration = new ScriptedDeviceConfiguration(&destroyed);
    for (const bool noRegistry : {true, false}) {
        try {
            DeviceUtilityFunctions refused(noRegistry ? nullptr : &regUtil, nullptr,
                                           noRegistry ? configuration : nullptr);
            ADD_FAILURE() << "constructed";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "cannot form DeviceUtilityFunctions object");
        }
    }
    EXPECT_EQ(destroyed, 0);
    {
        DeviceUtilityFunctions owner(&regUtil, nullptr, configuration);
    }
    EXPECT_EQ(destroyed, 1) << "owned once taken, deleted with the object";
}

TEST(DeviceConstruction, RegistryHelperIsSharedNotOwnedTwice)
{
    int destroyed = 0;
    {
        auto* registry = new RecordingRegistryApi(&destroyed);
        auto regUtil = std::make_unique<RegUtil>(registry);
        DeviceUtilityFunctions device(regUtil.get(), nullptr, new ScriptedDeviceConfiguration);
        regUtil.reset();
        EXPECT_EQ(destroyed, 0);
        Ask(device, &DeviceUtilityFunctions::GetComputerHardwareId);
        EXPECT_FALSE(registry->calls.empty()) << "the copy reads through the caller's wrapper";
    }
    EXPECT_EQ(destroyed, 1);
}

// ---------------------------------------------------------------- punctuation split

TEST(PunctuationSplit, FalseOnlyForAnEmptyText)
{
    DeviceUtilityFunctions device;
    EXPECT_FALSE(device.SplitOnJsonPunctuation(""));
    for (const std::string& text : {std::string("{\"a\":\"b\",\"c\":{}}"), std::string(",:\"{}"), std::string("x"),
                                    std::string("a\0b", 3), std::string(100000, ',')}) {
        EXPECT_TRUE(device.SplitOnJsonPunctuation(text));
    }
    std::string kept = "{\"a\":1}";
    EXPECT_TRUE(device.SplitOnJsonPunctuation(kept));
    EXPECT_EQ(kept, "{\"a\":1}") << "a copy is split";
}

} // namespace
