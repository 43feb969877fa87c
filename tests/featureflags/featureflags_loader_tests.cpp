// Finding and loading the library: which registry value wins, the registry view,
// the two diagnostics, bad values, no retry, and concurrent first calls. Every
// loading scenario runs in a fresh probe process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include "FeatureFlagNativeHelper.h"
#include "SlotTable.h"

using namespace fftest;
using namespace qztest;

namespace
{
const char kRegistryMessage[] = "ERROR: Registry read of Flagwell dll path failed.. ErrorCode = ";
const char kLoadMessage[] = "ERROR: Loading of Flagwell dll failed.. ErrorCode = ";

std::wstring Dll(const wchar_t* name)
{
    return BinDir() + L"\\" + name;
}

std::wstring TempDir()
{
    wchar_t dir[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, dir);
    return dir;
}

void ExpectCleanRun(const ProbeRun& run)
{
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_FALSE(run.crashed) << std::hex << run.crashCode;
    EXPECT_EQ(run.exitCode, 0u);
}

std::vector<std::string> Loaded(const ProbeRun& run)
{
    return run.LinesStartingWith("LOADED ");
}

// The message text, then " ErrorCode = " and an unsigned decimal, nothing else.
bool IsMessage(const std::string& line, const char* prefix)
{
    return std::regex_match(line, std::regex(std::regex_replace(prefix, std::regex(R"([.])"), R"(\.)") + "[0-9]+"));
}

// The probe's concurrent first calls, made again until another call began
// while the first was still making the bridge: only such a run shows what
// concurrent first calls do. A run that did not end cleanly comes back as it
// is; nothing when five clean runs had no such call.
std::optional<ProbeRun> RunConcurrentFirstCalls(const qztest::EnvList& env = {})
{
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        ProbeRun run = RunProbe(L"threads 16", env);
        const auto alongside = run.LinesStartingWith("ALONGSIDE ");
        if (!run.started || run.timedOut || run.crashed || run.exitCode != 0 || alongside.size() != 1 ||
            std::atoi(alongside[0].c_str() + 10) > 0)
            return run;
    }
    return std::nullopt;
}

void ExpectAllDefaults(const ProbeRun& run)
{
    EXPECT_EQ(run.LinesStartingWith("DONE").size(), 1u);
    EXPECT_TRUE(run.LinesStartingWith("CALL").empty());
    const auto slots = ParseSlots(run);
    ASSERT_EQ(slots.size(), Slots().size());
    for (const auto& row : Slots())
        EXPECT_EQ(slots.at(row.slot).result, DefaultResult(row)) << row.slot << " " << row.name;
}

class LoaderTest : public ::testing::Test
{
protected:
    FlagwellRegistry registry;
};
} // namespace

TEST_F(LoaderTest, MachinePathWinsOverTheUserPath)
{
    ASSERT_TRUE(registry.SetPath(HKEY_LOCAL_MACHINE, Dll(L"Flagwell.dll")));
    ASSERT_TRUE(registry.SetPath(HKEY_CURRENT_USER, Dll(L"FlagwellPartial.dll")));
    const ProbeRun run = RunProbe(L"legacy", {{L"FLAGWELL_ANSWER", L"1"}});
    ExpectCleanRun(run);
    EXPECT_EQ(Loaded(run), std::vector<std::string>{"LOADED Flagwell.dll"});
    EXPECT_EQ(run.LinesStartingWith("LEGACY"), std::vector<std::string>{"LEGACY 1"});
    EXPECT_TRUE(run.debug.empty());
}

TEST_F(LoaderTest, UserPathIsUsedWithoutMessageWhenTheMachineReadFails)
{
    ASSERT_TRUE(registry.SetPath(HKEY_CURRENT_USER, Dll(L"FlagwellPartial.dll")));
    const ProbeRun run = RunProbe(L"legacy", {{L"FLAGWELL_ANSWER", L"1"}});
    ExpectCleanRun(run);
    EXPECT_EQ(Loaded(run), std::vector<std::string>{"LOADED FlagwellPartial.dll"});
    // That build lacks IsLegacyPanorelEnabled: the launcher's query answers false.
    EXPECT_EQ(run.LinesStartingWith("LEGACY"), std::vector<std::string>{"LEGACY 0"});
    EXPECT_TRUE(run.LinesStartingWith("CALL").empty());
    EXPECT_TRUE(run.debug.empty());
}

TEST_F(LoaderTest, EmptyMachineValueLoadsNothingAndSaysNothing)
{
    ASSERT_TRUE(registry.SetPath(HKEY_LOCAL_MACHINE, L""));
    ASSERT_TRUE(registry.SetPath(HKEY_CURRENT_USER, Dll(L"Flagwell.dll")));
    const ProbeRun run = RunProbe(L"all");
    ExpectCleanRun(run);
    EXPECT_TRUE(Loaded(run).empty());
    EXPECT_TRUE(run.debug.empty());
    ExpectAllDefaults(run);
}

TEST_F(LoaderTest, BothValuesMissingGivesExactlyTheRegistryMessage)
{
    const ProbeRun run = RunProbe(L"legacy");
    ExpectCleanRun(run);
    EXPECT_TRUE(Loaded(run).empty());
    ASSERT_EQ(run.debug.size(), 1u);
    EXPECT_TRUE(IsMessage(run.debug[0], kRegistryMessage)) << run.debug[0];
    EXPECT_EQ(run.LinesStartingWith("LEGACY"), std::vector<std::string>{"LEGACY 0"});
}

// The 32-bit view is read unless the package type is exactly "x64" or "ARM64".
TEST_F(LoaderTest, NativePackageTypeLoadsFromTheNativeView)
{
    ASSERT_TRUE(registry.SetPath(HKEY_LOCAL_MACHINE, Dll(L"Flagwell.dll"), kNative));
    ASSERT_TRUE(registry.SetPath(HKEY_LOCAL_MACHINE, Dll(L"FlagwellPartial.dll"), kWow32));

    ASSERT_TRUE(registry.SetPackageType(L"x64"));
    ProbeRun run = RunProbe(L"legacy");
    ExpectCleanRun(run);
    EXPECT_EQ(Loaded(run), std::vector<std::string>{"LOADED Flagwell.dll"});

    ASSERT_TRUE(registry.SetPackageType(L"X64"));
    run = RunProbe(L"legacy");
    ExpectCleanRun(run);
    EXPECT_EQ(Loaded(run), std::vector<std::string>{"LOADED FlagwellPartial.dll"});
}

TEST_F(LoaderTest, OverlongMachineValueFallsBackToTheUserValue)
{
    const std::wstring overlong = L"C:\\" + std::wstring(257, L'x');  // 260 characters
    ASSERT_TRUE(registry.SetPath(HKEY_LOCAL_MACHINE, overlong));
    ASSERT_TRUE(registry.SetPath(HKEY_CURRENT_USER, Dll(L"Flagwell.dll")));
    ProbeRun run = RunProbe(L"legacy");
    ExpectCleanRun(run);
    EXPECT_EQ(Loaded(run), std::vector<std::string>{"LOADED Flagwell.dll"});
    EXPECT_TRUE(run.debug.empty());

    // Without a user value both reads failed: nothing of the cut-off machine
    // value may be taken for a path.
    DeleteValue(HKEY_CURRENT_USER, kWow32, kModuleKey, kPathValue);
    run = RunProbe(L"legacy");
    ExpectCleanRun(run);
    EXPECT_TRUE(Loaded(run).empty());
    ASSERT_EQ(run.debug.size(), 1u);
    EXPECT_TRUE(IsMessage(run.debug[0], kRegistryMessage)) << run.debug[0];
}

TEST_F(LoaderTest, MissingLibraryFileGivesTheLoadMessageWithItsError)
{
    ASSERT_TRUE(registry.SetPath(HKEY_LOCAL_MACHINE, Dll(L"NoSuchFlagwell.dll")));
    const ProbeRun run = RunProbe(L"all");
    ExpectCleanRun(run);
    EXPECT_EQ(run.debug, std::vector<std::string>{std::string(kLoadMessage) + "126"});
    ExpectAllDefaults(run);
}

TEST_F(LoaderTest, FileThatIsNoLibraryGivesTheLoadMessageAndDefaults)
{
    const std::wstring path = TempDir() + L"ff_not_a_library.dll";
    ASSERT_TRUE(WriteWholeFile(path, "this is not a library\r\n"));
    ASSERT_TRUE(registry.SetPath(HKEY_LOCAL_MACHINE, path));
    const ProbeRun run = RunProbe(L"all");
    DeleteFileW(path.c_str());
    ExpectCleanRun(run);
    EXPECT_TRUE(Loaded(run).empty());
    EXPECT_EQ(run.debug, std::vector<std::string>{std::string(kLoadMessage) + "193"});  // ERROR_BAD_EXE_FORMAT
    ExpectAllDefaults(run);
}

// The value's type is not checked: a string-shaped value of another type is used
// as it stands, anything else fails to load and leaves the defaults.
TEST_F(LoaderTest, PathValueOfAnotherTypeNeverCrashes)
{
    const std::wstring path = Dll(L"Flagwell.dll");
    std::wstring multi = path + L'\0' + L"second" + L'\0' + L'\0';
    const DWORD number = 0x00410041;  // reads as the text "AA"
    const BYTE bytes[] = {0xff, 0xfe, 0x00, 0xd8, 0x3a};  // odd length, lone surrogate

    {
        ASSERT_TRUE(registry.SetPathRaw(HKEY_LOCAL_MACHINE, REG_DWORD, &number, sizeof(number)));
        const ProbeRun run = RunProbe(L"all");
        ExpectCleanRun(run);
        EXPECT_TRUE(Loaded(run).empty());
        ASSERT_EQ(run.debug.size(), 1u);
        EXPECT_TRUE(IsMessage(run.debug[0], kLoadMessage)) << run.debug[0];
        ExpectAllDefaults(run);
    }
    {
        ASSERT_TRUE(registry.SetPathRaw(HKEY_LOCAL_MACHINE, REG_BINARY, bytes, sizeof(bytes)));
        const ProbeRun run = RunProbe(L"all");
        ExpectCleanRun(run);
        EXPECT_TRUE(Loaded(run).empty());
        EXPECT_EQ(run.debug.size(), 1u);
        ExpectAllDefaults(run);
    }
    {
        ASSERT_TRUE(registry.SetPathRaw(HKEY_LOCAL_MACHINE, REG_MULTI_SZ, multi.data(),
                                        static_cast<DWORD>(multi.size() * sizeof(wchar_t))));
        const ProbeRun run = RunProbe(L"legacy");
        ExpectCleanRun(run);
        EXPECT_EQ(Loaded(run), std::vector<std::string>{"LOADED Flagwell.dll"});
        EXPECT_TRUE(run.debug.empty());
    }
}

TEST_F(LoaderTest, FailedLoadIsNeverRetried)
{
    const std::wstring late = TempDir() + L"ff_late_Flagwell.dll";
    DeleteFileW(late.c_str());
    ASSERT_TRUE(registry.SetPath(HKEY_LOCAL_MACHINE, late));
    // The probe puts the library in place between its two GetInstance calls.
    const ProbeRun run = RunProbe(L"twice \"" + Dll(L"Flagwell.dll") + L"\" \"" + late + L"\"",
                                  {{L"FLAGWELL_ANSWER", L"1"}});
    DeleteFileW(late.c_str());
    ExpectCleanRun(run);
    EXPECT_EQ(run.LinesStartingWith("TWICE"), std::vector<std::string>{"TWICE copied=1 same=1 first=0 second=0"});
    EXPECT_TRUE(Loaded(run).empty());
    EXPECT_EQ(run.debug, std::vector<std::string>{std::string(kLoadMessage) + "126"});
}

TEST_F(LoaderTest, ConcurrentFirstCallsAllGetTheOneLoadedObject)
{
    ASSERT_TRUE(registry.SetPath(HKEY_LOCAL_MACHINE, Dll(L"Flagwell.dll")));
    // The library takes its time to load, so the other callers arrive meanwhile.
    const std::optional<ProbeRun> made =
        RunConcurrentFirstCalls({{L"FLAGWELL_ANSWER", L"1"}, {L"FLAGWELL_ATTACH_DELAY_MS", L"300"}});
    ASSERT_TRUE(made) << "in five clean runs no call began while the first was loading the library";
    const ProbeRun& run = *made;
    ExpectCleanRun(run);
    EXPECT_EQ(run.LinesStartingWith("SAME"), std::vector<std::string>{"SAME 1"});
    EXPECT_EQ(Loaded(run).size(), 1u);
    const auto threads = run.LinesStartingWith("THREAD");
    ASSERT_EQ(threads.size(), 16u);
    for (const auto& line : threads)
        EXPECT_EQ(line.back(), '1') << line;  // the library's answer, not the default
    EXPECT_EQ(run.LinesStartingWith("CALL").size(), 16u);
    EXPECT_TRUE(run.debug.empty());
}

TEST_F(LoaderTest, ConcurrentFirstCallsWithoutLibraryReportOnce)
{
    const std::optional<ProbeRun> made = RunConcurrentFirstCalls();
    ASSERT_TRUE(made) << "in five clean runs no call began while the first was making the bridge";
    const ProbeRun& run = *made;
    ExpectCleanRun(run);
    EXPECT_EQ(run.LinesStartingWith("SAME"), std::vector<std::string>{"SAME 1"});
    for (const auto& line : run.LinesStartingWith("THREAD"))
        EXPECT_EQ(line.back(), '0') << line;
    ASSERT_EQ(run.debug.size(), 1u);
    EXPECT_TRUE(IsMessage(run.debug[0], kRegistryMessage)) << run.debug[0];
}

// The caller's last error, as an unsigned decimal, straight after the text: no
// line end, and codes with the high bit set are not shown negative.
TEST(LogErrorTest, AppendsTheLastErrorUnsignedAndNothingElse)
{
    const struct
    {
        const wchar_t* code;
        const char* expected;
    } cases[] = {
        {L"0", "probe message.. ErrorCode = 0"},
        {L"5", "probe message.. ErrorCode = 5"},
        {L"0xE0000001", "probe message.. ErrorCode = 3758096385"},
        {L"0xFFFFFFFF", "probe message.. ErrorCode = 4294967295"},
    };
    for (const auto& c : cases)
    {
        const ProbeRun run = RunProbe(std::wstring(L"logerror ") + c.code);
        ExpectCleanRun(run);
        EXPECT_EQ(run.debug, std::vector<std::string>{c.expected}) << Utf8(c.code);
    }
}

// ReadHelperPathValue applies the view rule afresh on each call, so the view and
// length cases run in this process.
class PathValueTest : public ::testing::Test
{
protected:
    LONG Read(std::wstring& text)
    {
        wchar_t buffer[MAX_PATH];
        std::fill(std::begin(buffer), std::end(buffer), L'#');  // a dirty buffer must come back clean
        const LONG status =
            FeatureFlagNativeHelper::ReadHelperPathValue(HKEY_LOCAL_MACHINE, kModuleKey, kPathValue, buffer);
        text.assign(buffer, std::find(buffer, buffer + MAX_PATH, L'\0'));
        EXPECT_EQ(buffer[MAX_PATH - 1], L'\0');
        return status;
    }
    FlagwellRegistry registry;
};

TEST_F(PathValueTest, PackageTypeChoosesTheViewExactlyAndCaseSensitively)
{
    ASSERT_TRUE(registry.SetPath(HKEY_LOCAL_MACHINE, L"native-view", kNative));
    ASSERT_TRUE(registry.SetPath(HKEY_LOCAL_MACHINE, L"32-bit-view", kWow32));
    const struct
    {
        const wchar_t* packageType;  // nullptr: no value
        const char* expected;
    } cases[] = {
        {L"x64", "native-view"},   {L"ARM64", "native-view"}, {L"X64", "32-bit-view"},   {L"arm64", "32-bit-view"},
        {L"x86", "32-bit-view"},   {L"x64 ", "32-bit-view"},  {L"x6", "32-bit-view"},    {L"", "32-bit-view"},
        {nullptr, "32-bit-view"},  {L"ARM64", "native-view"}, {L"ARM6", "32-bit-view"},
    };
    for (const auto& c : cases)
    {
        const std::string label = c.packageType ? Utf8(c.packageType) : "(missing)";
        if (c.packageType)
            ASSERT_TRUE(registry.SetPackageType(c.packageType));
        else
            registry.ClearPackageType();
        std::wstring text;
        EXPECT_EQ(Read(text), ERROR_SUCCESS) << label;
        EXPECT_EQ(Utf8(text), c.expected) << label;
    }
}

// The package type is read from the native view whatever its type, into 256
// characters (512 bytes): a longer value fails that read and keeps the 32-bit view.
TEST_F(PathValueTest, PackageTypeOfAnyTypeIsReadNativelyInto512Bytes)
{
    ASSERT_TRUE(registry.SetPath(HKEY_LOCAL_MACHINE, L"native-view", kNative));
    ASSERT_TRUE(registry.SetPath(HKEY_LOCAL_MACHINE, L"32-bit-view", kWow32));
    const auto padded = [](const std::wstring& text, std::size_t characters) {
        std::wstring value = text + L'\0';
        value.resize(characters, L'z');
        return value;
    };
    const struct
    {
        const char* label;
        DWORD type;
        std::wstring data;  // written as is, no terminator added
        const char* expected;
    } cases[] = {
        {"REG_EXPAND_SZ", REG_EXPAND_SZ, padded(L"x64", 4), "native-view"},
        {"REG_BINARY", REG_BINARY, padded(L"ARM64", 6), "native-view"},
        {"REG_MULTI_SZ", REG_MULTI_SZ, padded(L"x64", 5), "native-view"},
        {"no terminator stored", REG_SZ, L"ARM64", "native-view"},
        {"512 bytes", REG_SZ, padded(L"x64", 256), "native-view"},
        {"514 bytes", REG_SZ, padded(L"x64", 257), "32-bit-view"},
        {"text after the terminator", REG_SZ, padded(L"x64", 8), "native-view"},
    };
    for (const auto& c : cases)
    {
        // A stray character after the data keeps the registry from adding a terminator.
        const std::wstring source = c.data + L'!';
        ASSERT_TRUE(registry.SetPackageTypeRaw(c.type, source.data(),
                                               static_cast<DWORD>(c.data.size() * sizeof(wchar_t))))
            << c.label;
        std::wstring text;
        EXPECT_EQ(Read(text), ERROR_SUCCESS) << c.label;
        EXPECT_EQ(Utf8(text), c.expected) << c.label;
    }

    // Only the native view's value counts.
    registry.ClearPackageType();
    ASSERT_TRUE(registry.SetPackageTypeRaw(REG_SZ, L"x64", 4 * sizeof(wchar_t), kWow32));
    std::wstring text;
    EXPECT_EQ(Read(text), ERROR_SUCCESS);
    EXPECT_EQ(Utf8(text), "32-bit-view");
}

TEST_F(PathValueTest, ValueMustFitInTheBufferWithRoomForATerminator)
{
    const struct
    {
        std::size_t characters;
        bool storedWithTerminator;
        LONG status;
    } cases[] = {
        {258, true, ERROR_SUCCESS},   // 518 bytes
        {259, false, ERROR_SUCCESS},  // 518 bytes: read whole
        {259, true, ERROR_MORE_DATA}, // 520 bytes
        {260, false, ERROR_MORE_DATA},
        {260, true, ERROR_MORE_DATA},
        {400, true, ERROR_MORE_DATA},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.characters) + (c.storedWithTerminator ? " with NUL" : " without NUL"));
        std::wstring value(c.characters, L'p');
        value[0] = L'C';
        // The registry adds a terminator the count left out when one follows in
        // memory; a stray character after the text keeps it out.
        const std::wstring source = value + (c.storedWithTerminator ? L'\0' : L'!');
        const DWORD bytes = static_cast<DWORD>((c.characters + (c.storedWithTerminator ? 1 : 0)) * sizeof(wchar_t));
        ASSERT_TRUE(registry.SetPathRaw(HKEY_LOCAL_MACHINE, REG_SZ, source.c_str(), bytes));
        std::wstring text;
        EXPECT_EQ(Read(text), c.status);
        EXPECT_EQ(text, c.status == ERROR_SUCCESS ? value : std::wstring());
    }
}

TEST_F(PathValueTest, MissingKeyOrValueReturnsTheStatusAndAnEmptyBuffer)
{
    std::wstring text;
    EXPECT_EQ(Read(text), ERROR_FILE_NOT_FOUND);  // no key
    EXPECT_TRUE(text.empty());
    ASSERT_TRUE(WriteString(HKEY_LOCAL_MACHINE, kWow32, kModuleKey, L"Other", L"x"));
    EXPECT_EQ(Read(text), ERROR_FILE_NOT_FOUND);  // key without the value
    EXPECT_TRUE(text.empty());
    DeleteValue(HKEY_LOCAL_MACHINE, kWow32, kModuleKey, L"Other");
}
