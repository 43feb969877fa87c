// Whether the client's executables run, with a stand-in really running from a
// fake install folder named by the install-folder value of the prefix.
#include "QWMHelper.h"

#include "NimbrelTestKeys.h"
#include "RegistryEdits.h"
#include "Scoped.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using nimbreltest::kKuaClient;

const std::vector<std::wstring> kSiblings = {
    L"OrvantaStillwake\\OrvantaStillwake.exe", L"Tessel\\Setbay.exe",    L"PickwellPlugin\\Rateask.exe",
    L"PickwellPlugin\\Sweepor.exe",            L"Tessel\\Guidemast.exe", L"Tessel\\Probekits\\Probekit.exe",
};
const std::wstring kEngine = L"kuarun32.exe";
const std::wstring kBrowser = L"Roamer\\Roamer.exe";

// The folder and every folder above it that is missing.
bool MakeFolders(const std::wstring& path)
{
    const int status = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    return status == ERROR_SUCCESS || status == ERROR_ALREADY_EXISTS;
}

// The stand-in copied to folder\relative and started; it has signalled that
// it runs when the constructor returns, and is ended by the destructor.
class RunningCopy
{
public:
    RunningCopy(const std::wstring& folder, const std::wstring& relative) { Start(folder + L"\\" + relative); }
    ~RunningCopy() { End(); }
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    void End()
    {
        if (process) {
            // Gone once its handle is signalled, however long a loaded machine
            // takes: the checks after it count on that.
            TerminateProcess(process.get(), 0);
            WaitForSingleObject(process.get(), INFINITE);
            process.reset();
        }
    }

private:
    void Start(const std::wstring& target)
    {
        EXPECT_TRUE(MakeFolders(target.substr(0, target.rfind(L'\\'))));
        if (!CopyFileW((qztest::BinDir() + L"\\nimbrel_process_standin.exe").c_str(), target.c_str(), FALSE)) {
            const DWORD error = GetLastError();
            ADD_FAILURE() << "cannot copy the stand-in: " << error;
            return;
        }
        static std::atomic<int> counter{0};
        const std::wstring eventName =
            L"Local\\QzNimbrelStandin-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
        const Scoped::Handle ready(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
        ASSERT_TRUE(ready);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        std::wstring commandLine = L"\"" + target + L"\" " + eventName;
        const BOOL started = CreateProcessW(target.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                            nullptr, &startup, &info);
        const DWORD error = GetLastError();
        ASSERT_TRUE(started) << error;
        process.reset(info.hProcess);
        Scoped::Handle thread(info.hThread);
        // Either it signals or it ends: no time limit of our own on a loaded
        // machine (the test's own timeout still holds).
        const HANDLE either[] = {ready.get(), process.get()};
        ASSERT_EQ(WaitForMultipleObjects(2, either, FALSE, INFINITE), WAIT_OBJECT_0) << "the stand-in did not start";
    }

    Scoped::Handle process;
};

// A fake install folder named by the machine's install-folder value (in the
// package view: the 32-bit view, with no package type set).
class NimbrelClientProcesses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        edits.RemoveEverywhere(L"SOFTWARE\\Orvanta\\Install", L"QwmPackageType");
        edits.RemoveEverywhere(kKuaClient, L"InstallFolder");
        installFolder = install.makeFolder(L"Nimbrel Client");
        SetInstallFolder(installFolder + L"\\");
    }

    void SetInstallFolder(const std::wstring& value)
    {
        ASSERT_TRUE(edits.SetString(HKEY_LOCAL_MACHINE, utiltest::kWow64View, kKuaClient, L"InstallFolder", value));
    }

    static bool Running(QWMHelper& helper, const std::wstring& relative)
    {
        return helper.IsInstalledProcessRunning(relative.c_str(), static_cast<int>(relative.size()));
    }

    // Declared first: the folder goes after the processes in it have ended.
    qztest::ScratchFolder install;
    utiltest::RegistryEdits edits;
    std::wstring installFolder;
};

TEST_F(NimbrelClientProcesses, NothingRunsFromTheInstallFolder)
{
    QWMHelper helper;
    EXPECT_FALSE(helper.IsAnyClientProcessRunning());
    EXPECT_FALSE(helper.IsEngineRunning());
    EXPECT_FALSE(helper.IsEngineOrEmbeddedBrowserRunning());
    for (const std::wstring& sibling : kSiblings) {
        EXPECT_FALSE(Running(helper, sibling));
    }
}

TEST_F(NimbrelClientProcesses, EachClientExecutableIsFoundWhileItRuns)
{
    struct Expected
    {
        bool engine;
        bool engineOrBrowser;
    };
    std::vector<std::pair<std::wstring, Expected>> executables;
    for (const std::wstring& sibling : kSiblings) {
        executables.push_back({sibling, {false, false}});
    }
    executables.push_back({kEngine, {true, true}});
    executables.push_back({kBrowser, {false, true}});
    for (const auto& [relative, expected] : executables) {
        SCOPED_TRACE(qztest::Utf8(relative));
        QWMHelper helper;
        {
            RunningCopy copy(installFolder, relative);
            EXPECT_TRUE(Running(helper, relative));
            EXPECT_TRUE(helper.IsAnyClientProcessRunning());
            EXPECT_EQ(helper.IsEngineRunning(), expected.engine);
            EXPECT_EQ(helper.IsEngineOrEmbeddedBrowserRunning(), expected.engineOrBrowser);
            copy.End();
            EXPECT_FALSE(Running(helper, relative));
            EXPECT_FALSE(helper.IsAnyClientProcessRunning());
        }
    }
}

TEST_F(NimbrelClientProcesses, LetterCaseAndTheLengthOfTheRelativePath)
{
    RunningCopy copy(installFolder, L"Tessel\\Setbay.exe");
    QWMHelper helper;
    const wchar_t* longer = L"TESSEL\\setbay.EXE.previous";
    EXPECT_TRUE(helper.IsInstalledProcessRunning(longer, 17));
    EXPECT_FALSE(helper.IsInstalledProcessRunning(longer, 16));
    EXPECT_FALSE(helper.IsInstalledProcessRunning(longer, 18));
    EXPECT_FALSE(helper.IsInstalledProcessRunning(longer, 0));
    EXPECT_FALSE(helper.IsInstalledProcessRunning(longer, -3));
    EXPECT_FALSE(helper.IsInstalledProcessRunning(nullptr, 17));
    // A length beyond the text reads the text only.
    EXPECT_TRUE(helper.IsInstalledProcessRunning(L"Tessel\\Setbay.exe", 4096));

    // The install folder value in other letter case still matches.
    std::wstring upper = installFolder + L"\\";
    for (wchar_t& c : upper) {
        c = static_cast<wchar_t>(towupper(c));
    }
    SetInstallFolder(upper);
    EXPECT_TRUE(Running(helper, L"tessel\\SETBAY.exe"));
    EXPECT_TRUE(helper.IsAnyClientProcessRunning());
}

TEST_F(NimbrelClientProcesses, SameExecutableElsewhereOrAShortInstallFolderIsNotTheClient)
{
    qztest::ScratchFolder elsewhere;
    RunningCopy copy(elsewhere.path(), L"Tessel\\Setbay.exe");
    QWMHelper helper;
    EXPECT_FALSE(Running(helper, L"Tessel\\Setbay.exe"));
    EXPECT_FALSE(helper.IsAnyClientProcessRunning());

    // Installed here after all, but the value names the folder in its short form.
    RunningCopy installed(installFolder, L"Tessel\\Setbay.exe");
    EXPECT_TRUE(Running(helper, L"Tessel\\Setbay.exe"));
    wchar_t shortForm[MAX_PATH] = {};
    const DWORD length = GetShortPathNameW(installFolder.c_str(), shortForm, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    if (_wcsicmp(shortForm, installFolder.c_str()) == 0) {
        GTEST_SKIP() << "the prefix gives no short name for the folder";
    }
    SetInstallFolder(std::wstring(shortForm) + L"\\");
    EXPECT_FALSE(Running(helper, L"Tessel\\Setbay.exe"));
}

TEST_F(NimbrelClientProcesses, NotInstalledMeansNotRunning)
{
    edits.Remove(HKEY_LOCAL_MACHINE, utiltest::kWow64View, kKuaClient, L"InstallFolder");
    RunningCopy copy(installFolder, kEngine);
    QWMHelper helper;
    EXPECT_FALSE(helper.IsEngineRunning());
    EXPECT_FALSE(helper.IsAnyClientProcessRunning());
}

// The install folder is read once per executable looked for, so the reads
// through an injected registry helper show which were looked for.
TEST_F(NimbrelClientProcesses, EveryExecutableIsLookedForSeenThroughAnInjectedRegistryHelper)
{
    struct Case
    {
        const char* name;
        std::wstring running; // empty: none
        std::size_t lookedFor;
    };
    const Case cases[] = {
        {"none runs: six siblings, the engine, the browser", L"", 8},
        {"the first sibling runs: still all of them", kSiblings.front(), 8},
        {"the engine runs: the browser is not looked for", kEngine, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RunningCopy> copy;
        if (!c.running.empty()) {
            copy = std::make_unique<RunningCopy>(installFolder, c.running);
        }
        auto* api = new utiltest::RecordingRegistryApi;
        auto regUtil = std::make_shared<OrvantaUtility::RegUtil>(api);
        const OrvantaUtility::EnvChecker envChecker;
        const OrvantaUtility::FileUtil fileUtil;
        QWMHelper helper(regUtil, &envChecker, &fileUtil, std::make_shared<Registry>());
        EXPECT_EQ(helper.IsAnyClientProcessRunning(), !c.running.empty());
        std::size_t reads = 0;
        for (const std::string& line : api->calls) {
            if (line.rfind("RegOpenKeyExW HKLM Software\\Orvanta\\Install\\KUA Client ", 0) == 0) {
                ++reads;
            }
        }
        EXPECT_EQ(reads, c.lookedFor);
    }
}

} // namespace
