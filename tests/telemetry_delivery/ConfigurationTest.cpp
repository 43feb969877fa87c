// The telemetry-service configuration built at load: defaults, registry values
// of every kind, the temporary folder and its code page, the settings, and
// that loading the launcher library never fails because of any of them. Each
// setting is read by a fresh probe process, built while it loads.
#include "Scoped.h"
#include "TallyportRecord.h"
#include "TelemetryServiceSettings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>

using namespace qztest;
using tallytest::Ansi;
using tallytest::ScopedEnvironment;

namespace {

const wchar_t kSparvelKey[] = L"SOFTWARE\\WOW6432Node\\Orvanta\\Sparvel";
const wchar_t kUninstallKey[] =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvantaWaypostPackWeb";

class ConfigurationRegistry
{
public:
    ConfigurationRegistry()
        : guid_(HKEY_LOCAL_MACHINE, 0, kSparvelKey, L"Guid"),
          version_(HKEY_LOCAL_MACHINE, 0, kUninstallKey, L"DisplayVersion")
    {
        DeleteValue(HKEY_LOCAL_MACHINE, 0, kSparvelKey, L"Guid");
        DeleteValue(HKEY_LOCAL_MACHINE, 0, kUninstallKey, L"DisplayVersion");
    }

private:
    RegistryValueGuard guid_;
    RegistryValueGuard version_;
};

struct Value
{
    DWORD type;
    std::string bytes; // as stored
};

Value Text(const std::wstring& text, DWORD type = REG_SZ)
{
    return Value{type, std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t))};
}

Value Raw(DWORD type, const std::string& bytes)
{
    return Value{type, bytes};
}

std::string Unhex(const std::string& hex)
{
    if (hex == "-")
        return {};
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

struct Configuration
{
    ProgramRun run;
    std::map<std::string, std::string> fields;
};

Configuration Probe(const EnvList& env = {})
{
    Configuration c;
    c.run = RunProgram(BinDir() + L"\\config_probe.exe", L"", env);
    for (const std::string& line : c.run.lines)
    {
        const std::size_t space = line.find(' ');
        if (space != std::string::npos)
            c.fields[line.substr(0, space)] = line.substr(space + 1);
    }
    EXPECT_TRUE(c.run.started);
    EXPECT_FALSE(c.run.crashed) << std::hex << c.run.crashCode;
    EXPECT_EQ(c.run.exitCode, 0u);
    return c;
}

std::string Field(const Configuration& c, const std::string& name)
{
    const auto it = c.fields.find(name);
    if (it == c.fields.end())
    {
        ADD_FAILURE() << "no " << name;
        return {};
    }
    return Unhex(it->second);
}

// Loads and unloads the launcher library here, so its own initialiser runs
// with the present registry and environment.
void ExpectLauncherLoads()
{
    const std::wstring path = BinDir() + L"\\QZLauncher.dll";
    const Scoped::Module module(LoadLibraryW(path.c_str()));
    const DWORD error = GetLastError();
    ASSERT_TRUE(module) << "error " << error;
    EXPECT_NE(GetProcAddress(module.get(), "QzLauncher_Check"), nullptr);
}

std::string TempFolder()
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    return Ansi(temp);
}

} // namespace

TEST(ServiceConfiguration, ConstantsSettingsAndDefaults)
{
    ConfigurationRegistry registry;
    const Configuration c = Probe();
    EXPECT_EQ(Field(c, "applicationId"), "Orvanta.NimbrelApp.Win.Prod");
    EXPECT_EQ(Field(c, "platform"), "Windows");
    EXPECT_EQ(Field(c, "deviceId"), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(Field(c, "productName"), "Orvanta.NimbrelApp");
    EXPECT_EQ(Field(c, "productVersion"), "00.0.0");
    EXPECT_EQ(Field(c, "endpointUrl"),
              std::string("https://") + QZ_TELEMETRY_SERVICE_HOST + "/telemetry/Orvanta.NimbrelApp.Win.Prod/");
    EXPECT_EQ(c.fields.at("key-is-setting"), "1");
    EXPECT_EQ(Field(c, "at-static-init"), "Orvanta.NimbrelApp.Win.Prod") << "built before ordinary static objects";

    // The service key setting: 32 printable ASCII characters.
    const std::string key = QZ_TELEMETRY_SERVICE_KEY;
    EXPECT_EQ(key.size(), 32u);
    for (const char ch : key)
        EXPECT_TRUE(ch >= 0x20 && ch <= 0x7E) << "a key character is not printable ASCII";

    const std::string discovery = Field(c, "discoveryFilePath");
    EXPECT_EQ(discovery, TempFolder() + "zubDiscovery.txt");
    const std::string tail = "\\zubDiscovery.txt";
    ASSERT_GE(discovery.size(), tail.size());
    EXPECT_EQ(discovery.substr(discovery.size() - tail.size()), tail);
}

TEST(ServiceConfiguration, RegistryValuesOfEveryKind)
{
    struct Row
    {
        const char* name;
        std::optional<Value> guid;
        std::optional<Value> version;
        std::string deviceId;
        std::string productVersion;
    };
    const std::string defaultDevice = "00000000-0000-0000-0000-000000000000";
    const std::vector<Row> rows = {
        {"strings", Text(L"4b1e0c52-8d1f-4f3a-9c55-0a1b2c3d4e5f"), Text(L"24.5.1"),
         "4b1e0c52-8d1f-4f3a-9c55-0a1b2c3d4e5f", "24.5.1"},
        {"expandable strings are taken unexpanded", Text(L"%SystemRoot%\\guid", REG_EXPAND_SZ),
         Text(L"%PROCESSOR_ARCHITECTURE%", REG_EXPAND_SZ), "%SystemRoot%\\guid", "%PROCESSOR_ARCHITECTURE%"},
        {"empty strings are present values", Text(L""), Text(L""), "", ""},
        {"a number is the wrong type", Raw(REG_DWORD, std::string("\x01\x00\x00\x00", 4)),
         Raw(REG_QWORD, std::string(8, '\x02')), defaultDevice, "00.0.0"},
        {"binary and multi-strings are the wrong type", Raw(REG_BINARY, "abc"), Text(L"1.0", REG_MULTI_SZ),
         defaultDevice, "00.0.0"},
        {"a string stored without its terminator", Raw(REG_SZ, std::string("1\0002\0003\000", 6)),
         Raw(REG_SZ, std::string("9\000", 2)), "123", "9"},
        {"text in the ANSI code page", Text(L"caf\u00e9-\u65e5"), Text(L"\u00c5.1"), Ansi(L"caf\u00e9-\u65e5"),
         Ansi(L"\u00c5.1")},
        {"only the key, no value", std::nullopt, std::nullopt, defaultDevice, "00.0.0"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ConfigurationRegistry registry;
        CreateKey(HKEY_LOCAL_MACHINE, 0, kSparvelKey);
        CreateKey(HKEY_LOCAL_MACHINE, 0, kUninstallKey);
        if (row.guid)
        {
            ASSERT_TRUE(WriteValue(HKEY_LOCAL_MACHINE, 0, kSparvelKey, L"Guid", row.guid->type, row.guid->bytes.data(),
                                   static_cast<DWORD>(row.guid->bytes.size())));
        }
        if (row.version)
        {
            ASSERT_TRUE(WriteValue(HKEY_LOCAL_MACHINE, 0, kUninstallKey, L"DisplayVersion", row.version->type,
                                   row.version->bytes.data(), static_cast<DWORD>(row.version->bytes.size())));
        }
        const Configuration c = Probe();
        EXPECT_EQ(Field(c, "deviceId"), row.deviceId);
        EXPECT_EQ(Field(c, "productVersion"), row.productVersion);
        ExpectLauncherLoads();
    }
}

TEST(ServiceConfiguration, TextIsConvertedWithTheAnsiCodePage)
{
    // With the code page this prefix runs with, "é" is one byte and "日" has
    // no place: the narrow text is not UTF-8.
    ConfigurationRegistry registry;
    ASSERT_TRUE(WriteString(HKEY_LOCAL_MACHINE, 0, kSparvelKey, L"Guid", L"caf\u00e9\u65e5"));
    const Configuration c = Probe();
    if (c.fields.at("acp") != "1252")
        GTEST_SKIP() << "the prefix's ANSI code page is " << c.fields.at("acp");
    EXPECT_EQ(Field(c, "deviceId"), "caf\xe9?");
}

TEST(ServiceConfiguration, TemporaryFolderOfTheProcess)
{
    ScratchFolder scratch;
    struct Row
    {
        const char* name;
        std::wstring tmp;
        bool found;
    };
    const std::vector<Row> rows = {
        {"a plain folder", scratch.makeFolder(L"plain"), true},
        {"a folder name the ANSI code page holds", scratch.makeFolder(L"Caf\u00e9"), true},
        {"a folder name it does not hold", scratch.makeFolder(L"\u65e5\u672c"), true},
        {"a folder that does not exist", scratch.file(L"missing"), false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const Configuration c = Probe({{L"TMP", row.tmp}});
        if (row.found)
        {
            EXPECT_EQ(Field(c, "discoveryFilePath"), Ansi(row.tmp + L"\\zubDiscovery.txt"));
        }
        else
        {
            EXPECT_EQ(Field(c, "discoveryFilePath"), "") << "no temporary folder gives an empty path";
        }
        EXPECT_EQ(Field(c, "applicationId"), "Orvanta.NimbrelApp.Win.Prod") << "the other fields are built all the same";
        ScopedEnvironment tmp(L"TMP", row.tmp);
        ExpectLauncherLoads();
    }
}

TEST(ServiceConfiguration, TheLauncherLibraryCarriesItsInitialiser)
{
    // The decision events read the record; its texts in the image show that
    // the unit (and so its static initialiser) is linked in.
    std::string image;
    ASSERT_TRUE(ReadWholeFile(BinDir() + L"\\QZLauncher.dll", image));
    EXPECT_NE(image.find("zubDiscovery.txt"), std::string::npos);
    EXPECT_NE(image.find("/telemetry/"), std::string::npos);
    const std::wstring sparvel = kSparvelKey;
    EXPECT_NE(image.find(std::string(reinterpret_cast<const char*>(sparvel.c_str()), sparvel.size() * 2)),
              std::string::npos);
}
