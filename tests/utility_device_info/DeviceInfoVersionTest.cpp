// The questions whose answers depend on the Windows version, asked in a probe
// that Wine shows another version (its per-program "Version" setting), and
// the user's country and language as the system gives them.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RegistryEdits.h"
#include "TestSupport.h"

namespace {

const wchar_t kProbeDefaults[] = L"Software\\Wine\\AppDefaults\\device_info_probe.exe";
const wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

struct ProbeAnswer
{
    std::string kernel; // "major.minor.build" as RtlGetVersion tells the probe
    std::string answer;
    std::vector<std::string> debug;
};

ProbeAnswer Ask(const std::string& question, bool captureDebug = false)
{
    const qztest::ProgramRun run = qztest::RunProgram(qztest::BinDir() + L"\\device_info_probe.exe",
                                                      qztest::Wide(question), {}, captureDebug);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.crashed) << std::hex << run.crashCode;
    EXPECT_EQ(run.exitCode, 0u);
    ProbeAnswer out;
    for (const std::string& line : run.LinesStartingWith("kernel=")) {
        out.kernel = line.substr(7);
    }
    for (const std::string& line : run.LinesStartingWith(question + "=")) {
        out.answer = line.substr(question.size() + 1);
    }
    out.debug = run.debug;
    return out;
}

std::string Build(const std::string& kernel)
{
    return kernel.substr(kernel.rfind('.') + 1);
}

// Registry values for one test, put back afterwards.
class ProbeVersions : public ::testing::Test
{
protected:
    void Set(HKEY root, const wchar_t* key, const wchar_t* name, const wchar_t* text)
    {
        if (text != nullptr) {
            ASSERT_TRUE(edits_.SetString(root, 0, key, name, text));
        } else {
            edits_.Remove(root, 0, key, name);
        }
    }
    void Show(const wchar_t* version) { Set(HKEY_CURRENT_USER, kProbeDefaults, L"Version", version); }
    void SetUbr(DWORD value) { ASSERT_TRUE(edits_.SetDword(HKEY_LOCAL_MACHINE, 0, kCurrentVersionKey, L"UBR", value)); }
    utiltest::RegistryEdits edits_;
};

TEST_F(ProbeVersions, TenReadsTheReleaseAndRevisionBelowTenTheCurrentVersion)
{
    Set(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"ProductName", L"Stand-in Windows");
    Set(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentVersion", L"6.3");

    Show(L"win10");
    Set(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"ReleaseId", L"2009");
    SetUbr(4291);
    ProbeAnswer ten = Ask("os-version");
    ASSERT_EQ(ten.kernel.rfind("10.", 0), 0u) << ten.kernel;
    EXPECT_EQ(ten.answer, "(Stand-in Windows).(2009).(" + Build(ten.kernel) + ").(4291)");

    // Neither value present: NotSet and 0.
    Set(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"ReleaseId", nullptr);
    Set(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"UBR", nullptr);
    ten = Ask("os-version");
    EXPECT_EQ(ten.answer, "(Stand-in Windows).(NotSet).(" + Build(ten.kernel) + ").(0)");

    Show(L"win81");
    const ProbeAnswer eightOne = Ask("os-version");
    ASSERT_EQ(eightOne.kernel.rfind("6.3.", 0), 0u) << eightOne.kernel;
    EXPECT_EQ(eightOne.answer, "(Stand-in Windows).(6.3).(" + Build(eightOne.kernel) + ").()")
        << "the revision part stays empty below 9";
}

// Wine's workstation query reports the version the program is shown; where it
// and the version record agree the name is the table's.
TEST_F(ProbeVersions, NamesOfOlderVersionsWithTheirServicePacks)
{
    struct Case
    {
        const wchar_t* version;
        std::string name;
        std::string workstation;
    };
    const Case cases[] = {
        {L"winxp64", "Windows XP x64 Service Pack 2", "1 5.2"},
        {L"win2003", "Windows Server 2003 Service Pack 2", "1 5.2"},
        {L"win2k", "Windows 2000 Service Pack 4", "1 5.0"},
        {L"win98", "unknown", "1 4.10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qztest::Utf8(c.version));
        Show(c.version);
        EXPECT_EQ(Ask("os-name").answer, c.name);
        EXPECT_EQ(Ask("major-minor").answer, c.workstation);
    }
}

TEST_F(ProbeVersions, CountryAndLanguageAsTheSystemGivesThem)
{
    wchar_t country[16] = {};
    ASSERT_GT(GetGeoInfoW(GetUserGeoID(GEOCLASS_NATION), GEO_ISO2, country, 16, 0), 0);
    wchar_t language[LOCALE_NAME_MAX_LENGTH] = {};
    ASSERT_GT(GetLocaleInfoW(GetUserDefaultUILanguage(), LOCALE_SNAME, language, LOCALE_NAME_MAX_LENGTH), 0);
    EXPECT_EQ(Ask("country").answer, qztest::Utf8(country));
    EXPECT_EQ(Ask("language").answer, qztest::Utf8(language));

    // A nation the system does not know: nothing is written, and the debugger
    // hears why.
    Set(HKEY_CURRENT_USER, L"Control Panel\\International\\Geo", L"Nation", L"1");
    const ProbeAnswer unknown = Ask("country", true);
    EXPECT_EQ(unknown.answer, "");
    ASSERT_EQ(unknown.debug.size(), 1u);
    const std::string prefix = "Failed to get country code: ";
    EXPECT_EQ(unknown.debug[0].rfind(prefix, 0), 0u) << unknown.debug[0];
    const std::string number = unknown.debug[0].substr(prefix.size());
    EXPECT_EQ(number.back(), '\n');
    EXPECT_NE(number.find_first_of("0123456789"), std::string::npos) << unknown.debug[0];
}

} // namespace
