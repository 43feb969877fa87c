// Published-app session and initial program over real connection keys of the
// test prefix in both machine views, the reads and their masks as the registry
// helper makes them, and session ids and failures injected through the
// scripted security calls.
#include "QWMHelper.h"

#include "NimbrelTestKeys.h"
#include "RegistryEdits.h"
#include "ScriptedSecurityCalls.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using OrvantaUtility::EnvChecker;
using OrvantaUtility::FileUtil;
using OrvantaUtility::RegUtil;
using utiltest::kNativeView;
using utiltest::kWow64View;

using nimbreltest::HKLM;
using nimbreltest::kInstall;
// Registry lookups ignore letter case, but the tests compare recorded key paths as plain text, so
// this spelling must match the one in the expected lines.
const std::wstring kKuaClient = L"SOFTWARE\\Orvanta\\KUA Client";
const wchar_t kRunValue[] = L"RunQWMInPublishedAppSession";

// The session id goes into the path in decimal without padding, so session 12 gives
// Software\Orvanta\Kua\Session\12\Connection.
std::wstring ConnectionKey(DWORD session)
{
    return L"Software\\Orvanta\\Kua\\Session\\" + std::to_wstring(session) + L"\\Connection";
}

// Asks Windows directly and not through the scripted table, so it gives the real session even
// while a ScriptedSecurity is in place. If the call fails, the test is marked failed and 0 comes
// back.
DWORD OwnSession()
{
    DWORD session = 0;
    EXPECT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    return session;
}

// Where a value is in the machine's views.
enum class At
{
    Nowhere,
    Native,
    Wow64,
};

// A helper whose registry helper records what it opens and reads.
struct RecordedHelper
{
    // Kept as a plain pointer so that tests can set failures on it and read its record. It must
    // stay the first member, because regUtil is built from it and members are initialised in the
    // order they are declared.
    utiltest::RecordingRegistryApi* api = new utiltest::RecordingRegistryApi;
    std::shared_ptr<RegUtil> regUtil = std::make_shared<RegUtil>(api);
    EnvChecker envChecker;
    FileUtil fileUtil;
    // Takes the addresses of envChecker and fileUtil, so both have to be declared above it: they
    // are then built before the helper and destroyed after it.
    QWMHelper helper{regUtil, &envChecker, &fileUtil, std::make_shared<Registry>()};

    // Counts lines equal to the whole text, not lines that merely start with it.
    std::size_t Count(const std::string& line) const
    {
        std::size_t count = 0;
        for (const std::string& call : api->calls) {
            count += call == line ? 1 : 0;
        }
        return count;
    }

    // Gives the opens in call order with the 14 characters of "RegOpenKeyExW " cut off, which
    // leaves root, key and mask, as in "HKLM <key> 0x20119".
    std::vector<std::string> Opens() const
    {
        std::vector<std::string> opens;
        for (const std::string& line : api->calls) {
            if (line.compare(0, 14, "RegOpenKeyExW ") == 0) {
                opens.push_back(line.substr(14));
            }
        }
        return opens;
    }
};

// Every value these checks read starts out absent for the sessions the tests
// use, and the package type is unset (the package view is the 32-bit view).
class PublishedSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Session 12 is the one injected through the script further down; the others run in the
        // real session of the test process.
        for (DWORD session : {OwnSession(), DWORD{12}}) {
            base.RemoveEverywhere(ConnectionKey(session), L"PublishedName");
            base.RemoveEverywhere(ConnectionKey(session), L"InitialProgram");
        }
        base.RemoveEverywhere(kKuaClient, kRunValue);
        base.RemoveEverywhere(kInstall, L"QwmPackageType");
    }

    // Outlives every edit made inside a test body, since the fixture is destroyed after the body
    // has returned.
    utiltest::RegistryEdits base;
};

// At::Nowhere writes nothing and the text is ignored. ASSERT_TRUE needs a function returning void
// and leaves only this one, so a failed write marks the test as failed but its body goes on.
void Put(utiltest::RegistryEdits& edits, At at, const std::wstring& key, const wchar_t* name, const wchar_t* text)
{
    if (at != At::Nowhere) {
        ASSERT_TRUE(edits.SetString(HKLM, at == At::Native ? kNativeView : kWow64View, key, name, text));
    }
}

TEST_F(PublishedSession, ConnectionValuesInEachView)
{
    struct Case
    {
        const char* name;
        At published;
        const wchar_t* publishedText;
        At initial;
        const wchar_t* initialText;
        // The view the value is written to, not the view it is read from. The read follows
        // packageType: a 1 written natively is missed while the type is unset (skip is true) and
        // found with x64 (skip is false).
        At run; // REG_DWORD "RunQWMInPublishedAppSession"
        DWORD runValue;
        const wchar_t* packageType; // null: unset
        bool isPublished;
        bool hasInitial;
        bool skip;
    };
    // A skip needs a published name, a non-empty initial program and a run value that is zero or
    // absent in the package view. With Word and winword.exe, a run value of 7 gives false and 0
    // gives true; without a published name the answer is false whatever the run value is.
    const Case cases[] = {
        {"console session without a connection key", At::Nowhere, L"", At::Nowhere, L"", At::Nowhere, 0, nullptr,
         false, false, false},
        {"published name in the 64-bit view", At::Native, L"Desk", At::Nowhere, L"", At::Nowhere, 0, nullptr, true,
         false, false},
        {"published name only in the 32-bit view, found by the second read", At::Wow64, L"Desk", At::Nowhere, L"",
         At::Nowhere, 0, nullptr, true, false, false},
        {"x64 package: the second read is native too and misses the 32-bit value", At::Wow64, L"Desk", At::Nowhere,
         L"", At::Nowhere, 0, L"x64", false, false, false},
        {"empty published name", At::Native, L"", At::Native, L"notepad.exe", At::Nowhere, 0, nullptr, false, false,
         false},
        {"initial program without a published name", At::Nowhere, L"", At::Native, L"notepad.exe", At::Nowhere, 0,
         nullptr, false, false, false},
        {"initial program, run value absent: skipped", At::Native, L"Word", At::Native, L"winword.exe", At::Nowhere,
         0, nullptr, true, true, true},
        {"initial program only in the 32-bit view", At::Native, L"Word", At::Wow64, L"winword.exe", At::Nowhere, 0,
         nullptr, true, true, true},
        {"empty initial program", At::Native, L"Word", At::Native, L"", At::Nowhere, 0, nullptr, true, false, false},
        {"run value 1 in the package view: not skipped", At::Native, L"Word", At::Native, L"winword.exe", At::Wow64,
         1, nullptr, true, true, false},
        {"run value 0: skipped", At::Native, L"Word", At::Native, L"winword.exe", At::Wow64, 0, nullptr, true, true,
         true},
        {"any non-zero run value lets it run", At::Native, L"Word", At::Native, L"winword.exe", At::Wow64, 7, nullptr,
         true, true, false},
        {"run value only in the native view is not in the package view", At::Native, L"Word", At::Native,
         L"winword.exe", At::Native, 1, nullptr, true, true, true},
        {"x64 package reads the run value natively", At::Native, L"Word", At::Native, L"winword.exe", At::Native, 1,
         L"x64", true, true, false},
        {"run value 1 outside a published-app session", At::Nowhere, L"", At::Nowhere, L"", At::Wow64, 1, nullptr,
         false, false, false},
    };
    const DWORD session = OwnSession();
    const std::wstring key = ConnectionKey(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows count on these edits ending with each turn: a native published name left over
        // from one row would turn the x64 row's expected false into true.
        utiltest::RegistryEdits edits;
        Put(edits, c.published, key, L"PublishedName", c.publishedText);
        Put(edits, c.initial, key, L"InitialProgram", c.initialText);
        // Absence is told by the view and not by the number, so a run value of 0 is really written
        // and differs from a missing one.
        if (c.run != At::Nowhere) {
            ASSERT_TRUE(edits.SetDword(HKLM, c.run == At::Native ? kNativeView : kWow64View, kKuaClient, kRunValue,
                                       c.runValue));
        }
        if (c.packageType != nullptr) {
            ASSERT_TRUE(edits.SetString(HKLM, kNativeView, kInstall, L"QwmPackageType", c.packageType));
        }
        // Made after the row's values are in place and anew for each row, so nothing held in the
        // object carries over.
        QWMHelper helper;
        DWORD seen = 0xDEAD;
        EXPECT_EQ(helper.IsPublishedAppSession(&seen), c.isPublished);
        // The session id is expected in every row, also where the answer is false; the odd
        // starting value shows that the output was really written.
        EXPECT_EQ(seen, session);
        EXPECT_EQ(helper.HasPublishedInitialProgram(), c.hasInitial);
        EXPECT_EQ(helper.ShouldSkipInPublishedAppSession(), c.skip);
    }
}

TEST_F(PublishedSession, RunValueOfAnotherTypeOrSize)
{
    // The value is read as the registry helper reads DWORDs: one to four
    // bytes of any type; longer data is no value at all.
    struct Case
    {
        const char* name;
        DWORD type;
        std::vector<BYTE> bytes;
        bool skip;
    };
    // The eight bytes begin with a 1, yet they count as an absent value and lead to a skip. A
    // single byte is enough to decide: 1 lets the program run, 0 skips it.
    const Case cases[] = {
        {"eight bytes", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, true},
        {"empty binary", REG_BINARY, {}, true},
        {"one byte of 1", REG_BINARY, {1}, false},
        {"one byte of 0", REG_BINARY, {0}, true},
    };
    const std::wstring key = ConnectionKey(OwnSession());
    utiltest::RegistryEdits edits;
    // With the name and the program both present for the whole loop, the run value alone decides
    // each result.
    Put(edits, At::Native, key, L"PublishedName", L"Word");
    Put(edits, At::Native, key, L"InitialProgram", L"winword.exe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        utiltest::RegistryEdits run;
        // Written to the 32-bit view because the package type is unset, which makes that the view
        // the helper reads.
        ASSERT_TRUE(run.Set(HKLM, kWow64View, kKuaClient, kRunValue, c.type, c.bytes.data(),
                            static_cast<DWORD>(c.bytes.size())));
        QWMHelper helper;
        EXPECT_EQ(helper.ShouldSkipInPublishedAppSession(), c.skip);
    }
}

TEST_F(PublishedSession, ReadsAndMasksAsMade)
{
    const DWORD session = OwnSession();
    const std::string key = qztest::Utf8(ConnectionKey(session));
    // The masks are KEY_READ plus the view flag: 0x20119 asks for the 64-bit view and 0x20219 for
    // the 32-bit view.
    const std::string run = "HKLM SOFTWARE\\Orvanta\\KUA Client 0x20219";

    {
        SCOPED_TRACE("no connection key: both views tried, the run value read all the same");
        RecordedHelper recorded;
        EXPECT_FALSE(recorded.helper.ShouldSkipInPublishedAppSession());
        // Both connection opens belong to the published name. Once it is missing, the initial
        // program is not looked up, or two more opens would stand before the run value.
        const std::vector<std::string> expected = {"HKLM " + key + " 0x20119", "HKLM " + key + " 0x20219", run};
        EXPECT_EQ(recorded.Opens(), expected);
    }
    // Written only now, because the block above needs the connection key to be absent.
    utiltest::RegistryEdits edits;
    Put(edits, At::Native, ConnectionKey(session), L"PublishedName", L"Word");
    Put(edits, At::Wow64, ConnectionKey(session), L"InitialProgram", L"winword.exe");
    {
        SCOPED_TRACE("published name natively, initial program in the 32-bit view");
        RecordedHelper recorded;
        EXPECT_TRUE(recorded.helper.ShouldSkipInPublishedAppSession());
        // The first open finds the name natively and ends that search. The next two look for the
        // initial program, natively and then in the 32-bit view, and the last one is the run
        // value.
        const std::vector<std::string> expected = {"HKLM " + key + " 0x20119", "HKLM " + key + " 0x20119",
                                                   "HKLM " + key + " 0x20219", run};
        EXPECT_EQ(recorded.Opens(), expected);
    }
}

TEST_F(PublishedSession, InjectedSessionIdNamesItsKeyInDecimal)
{
    policytest::ScriptedSecurity script;
    script.ownSession = 12;
    utiltest::RegistryEdits edits;
    Put(edits, At::Native, ConnectionKey(12), L"PublishedName", L"Excel");
    Put(edits, At::Native, ConnectionKey(12), L"InitialProgram", L"excel.exe");

    RecordedHelper recorded;
    DWORD seen = 0;
    EXPECT_TRUE(recorded.helper.IsPublishedAppSession(&seen));
    EXPECT_EQ(seen, 12u);
    // Using at() makes an empty record fail the test with an exception instead of reading past the
    // end.
    EXPECT_EQ(recorded.Opens().at(0), "HKLM Software\\Orvanta\\Kua\\Session\\12\\Connection 0x20119");
    EXPECT_TRUE(recorded.helper.HasPublishedInitialProgram());
    EXPECT_TRUE(recorded.helper.ShouldSkipInPublishedAppSession());
    // A null output is allowed.
    EXPECT_TRUE(recorded.helper.IsPublishedAppSession(nullptr));
    EXPECT_EQ(script.Leaks(), "");
}

TEST_F(PublishedSession, InjectedFailures)
{
    // The values are really there, so each false below comes from the injected failure and not
    // from missing data.
    const std::wstring key = ConnectionKey(OwnSession());
    utiltest::RegistryEdits edits;
    Put(edits, At::Native, key, L"PublishedName", L"Word");
    Put(edits, At::Native, key, L"InitialProgram", L"winword.exe");
    {
        SCOPED_TRACE("the session id cannot be had: no registry read, the output left alone");
        policytest::ScriptedSecurity script;
        script.ownSessionFails = true;
        RecordedHelper recorded;
        DWORD seen = 0xDEAD;
        EXPECT_FALSE(recorded.helper.IsPublishedAppSession(&seen));
        EXPECT_EQ(seen, 0xDEADu);
        EXPECT_FALSE(recorded.helper.HasPublishedInitialProgram());
        EXPECT_FALSE(recorded.helper.ShouldSkipInPublishedAppSession());
        // One open for all three questions: without a session id there is no connection key to
        // look in, and only the skip question still reads the run value.
        EXPECT_EQ(recorded.Opens(), std::vector<std::string>{"HKLM SOFTWARE\\Orvanta\\KUA Client 0x20219"});
    }
    {
        SCOPED_TRACE("both reads of the initial program fail");
        RecordedHelper recorded;
        recorded.api->failWith["RegQueryValueExW InitialProgram"] = ERROR_ACCESS_DENIED;
        EXPECT_FALSE(recorded.helper.HasPublishedInitialProgram());
        const std::string connection = "HKLM " + qztest::Utf8(key);
        const std::vector<std::string> expected = {connection + " 0x20119", connection + " 0x20119",
                                                   connection + " 0x20219"};
        // The opens and the count are checked before the skip question, which would add lines of
        // its own to the record.
        EXPECT_EQ(recorded.Opens(), expected);
        // Two opens but one query for the initial program: the value was put in the native view
        // only, and the second read ends without a query.
        EXPECT_EQ(recorded.Count("RegQueryValueExW InitialProgram"), 1u);
        EXPECT_FALSE(recorded.helper.ShouldSkipInPublishedAppSession());
        EXPECT_TRUE(recorded.api->openKeys.empty());
    }
    {
        SCOPED_TRACE("a registry helper that throws");
        RecordedHelper recorded;
        recorded.api->beforeCall = [](const std::string&) { throw std::runtime_error("registry gone"); };
        DWORD seen = 0;
        EXPECT_FALSE(recorded.helper.IsPublishedAppSession(&seen));
        // The session id does not come from the registry, so it is still delivered although every
        // registry call throws.
        EXPECT_EQ(seen, OwnSession());
        EXPECT_FALSE(recorded.helper.HasPublishedInitialProgram());
        EXPECT_FALSE(recorded.helper.ShouldSkipInPublishedAppSession());
        EXPECT_TRUE(recorded.api->openKeys.empty());
    }
}

} // namespace
