// Construction of the Nimbrel application helper: the injecting constructor's
// refusals and fixed text, the injected helpers in use, and every shared
// wrapper released once, after its last user.
#include "QWMHelper.h"

#include "FileApiFakes.h"
#include "RegistryEdits.h"
#include "UtilityFakes.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

using OrvantaUtility::EnvChecker;
using OrvantaUtility::FileUtil;
using OrvantaUtility::IRegUtil;
using OrvantaUtility::RegUtil;

// Answers every read from a fixed text and notes what was asked.
class ScriptedRegistry final : public IRegistry
{
public:
    explicit ScriptedRegistry(int* destroyedCount) : destroyed(destroyedCount) {}
    ~ScriptedRegistry() { ++*destroyed; }

    bool GetString(HKEY root, const std::wstring& subKey, const std::wstring& name, std::wstring& out,
                   const std::wstring& defaultValue) override
    {
        calls.push_back(utiltest::KeyName(root) + " " + qztest::Utf8(subKey) + " " + qztest::Utf8(name));
        out = defaultValue;
        if (root == HKEY_CURRENT_USER) {
            out = answer;
            return true;
        }
        return false;
    }
    bool GetDword(HKEY, const std::wstring&, const std::wstring&, DWORD& out, const DWORD& defaultValue) override
    {
        out = defaultValue;
        return false;
    }
    bool GetBool(HKEY, const std::wstring&, const std::wstring&, bool& out, const bool& defaultValue) override
    {
        out = defaultValue;
        return false;
    }
    bool SetString(HKEY, const std::wstring&, const std::wstring&, const std::wstring&) override { return false; }

    std::wstring answer;
    std::vector<std::string> calls;

private:
    int* destroyed;
};

// The four helpers, each built on counted wrappers.
struct Parts
{
    int registryApis = 0;
    int envTokenApis = 0;
    int fileApis = 0;
    int fileTokenApis = 0;
    int registries = 0;
    utiltest::RecordingRegistryApi* registryApi = nullptr;
    std::shared_ptr<RegUtil> regUtil;
    std::unique_ptr<EnvChecker> envChecker;
    std::unique_ptr<FileUtil> fileUtil;
    std::shared_ptr<ScriptedRegistry> registry;

    Parts()
    {
        registryApi = new utiltest::RecordingRegistryApi(&registryApis);
        regUtil = std::make_shared<RegUtil>(registryApi);
        envChecker = std::make_unique<EnvChecker>(new utiltest::ScriptedTokenApi(&envTokenApis), regUtil.get());
        fileUtil = std::make_unique<FileUtil>(new utiltest::RecordingFileApi(&fileApis),
                                              new utiltest::ScriptedTokenApi(&fileTokenApis));
        registry = std::make_shared<ScriptedRegistry>(&registries);
    }

    std::vector<int> Released() const { return {registryApis, envTokenApis, fileApis, fileTokenApis, registries}; }
};

std::string Refusal(const std::shared_ptr<IRegUtil>& regUtil, const EnvChecker* envChecker, const FileUtil* fileUtil,
                    const std::shared_ptr<IRegistry>& registry)
{
    try {
        QWMHelper helper(regUtil, envChecker, fileUtil, registry);
        return "constructed";
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(NimbrelHelperConstruction, AnyMissingHelperIsRefusedWithTheFixedText)
{
    Parts parts;
    const std::shared_ptr<IRegUtil> regUtil = parts.regUtil;
    const std::shared_ptr<IRegistry> registry = parts.registry;
    EXPECT_EQ(Refusal(nullptr, parts.envChecker.get(), parts.fileUtil.get(), registry),
              "unable to create QWMHelper object");
    EXPECT_EQ(Refusal(regUtil, nullptr, parts.fileUtil.get(), registry), "unable to create QWMHelper object");
    EXPECT_EQ(Refusal(regUtil, parts.envChecker.get(), nullptr, registry), "unable to create QWMHelper object");
    EXPECT_EQ(Refusal(regUtil, parts.envChecker.get(), parts.fileUtil.get(), nullptr),
              "unable to create QWMHelper object");
    EXPECT_EQ(Refusal(nullptr, nullptr, nullptr, nullptr), "unable to create QWMHelper object");
    // A refusal takes nothing from the caller, and the last call builds.
    EXPECT_EQ(parts.Released(), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_EQ(Refusal(regUtil, parts.envChecker.get(), parts.fileUtil.get(), registry), "constructed");
    EXPECT_EQ(parts.Released(), (std::vector<int>{0, 0, 0, 0, 0}));
}

TEST(NimbrelHelperConstruction, InjectedHelpersAreTheOnesUsed)
{
    utiltest::RegistryEdits edits;
    edits.RemoveEverywhere(L"Software\\Orvanta\\Install\\KUA Client", L"InstallFolder");
    ASSERT_TRUE(edits.SetString(HKEY_CURRENT_USER, 0, L"Software\\Orvanta\\Install\\KUA Client", L"InstallFolder",
                                L"C:\\Injected\\"));
    Parts parts;
    parts.registry->answer = L"storewin32";
    QWMHelper helper(parts.regUtil, parts.envChecker.get(), parts.fileUtil.get(), parts.registry);

    EXPECT_EQ(helper.GetInstallFolder(), L"C:\\Injected\\");
    std::vector<std::string> opens;
    for (const std::string& line : parts.registryApi->calls) {
        if (line.rfind("RegOpenKeyExW", 0) == 0) {
            opens.push_back(line.substr(0, line.rfind(' ')));
        }
    }
    EXPECT_EQ(opens, (std::vector<std::string>{"RegOpenKeyExW HKLM Software\\Orvanta\\Install\\KUA Client",
                                               "RegOpenKeyExW HKCU Software\\Orvanta\\Install\\KUA Client"}));
    EXPECT_TRUE(parts.registryApi->openKeys.empty());

    EXPECT_TRUE(helper.IsStoreInstall());
    const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvantaWaypostPackWeb";
    EXPECT_EQ(parts.registry->calls,
              (std::vector<std::string>{"HKLM " + uninstall + " InstallType", "HKCU " + uninstall + " InstallType"}));
}

TEST(NimbrelHelperConstruction, SharedWrappersOutliveTheOriginalsAndGoOnce)
{
    Parts parts;
    auto helper = std::make_unique<QWMHelper>(parts.regUtil, parts.envChecker.get(), parts.fileUtil.get(),
                                              parts.registry);
    auto copy = std::make_unique<QWMHelper>(*helper);
    parts.envChecker.reset();
    parts.fileUtil.reset();
    parts.regUtil.reset();
    parts.registry.reset();
    EXPECT_EQ(parts.Released(), (std::vector<int>{0, 0, 0, 0, 0}));
    helper.reset();
    EXPECT_EQ(parts.Released(), (std::vector<int>{0, 0, 0, 0, 0}));
    copy.reset();
    EXPECT_EQ(parts.Released(), (std::vector<int>{1, 1, 1, 1, 1}));
}

TEST(NimbrelHelperConstruction, HelperGoingFirstLeavesTheOriginalsWhole)
{
    Parts parts;
    {
        QWMHelper helper(parts.regUtil, parts.envChecker.get(), parts.fileUtil.get(), parts.registry);
    }
    EXPECT_EQ(parts.Released(), (std::vector<int>{0, 0, 0, 0, 0}));
    // The originals still work on their wrappers.
    std::wstring text;
    parts.regUtil->ReadString(HKEY_CURRENT_USER, L"Software\\QzTests\\Nowhere", L"v", &text, L"d", KEY_READ, REG_SZ);
    EXPECT_EQ(text, L"d");
    EXPECT_FALSE(parts.registryApi->calls.empty());
}

TEST(NimbrelHelperConstruction, DefaultHelperStartsOutOfStillwakeModeWithTheFlagClear)
{
    QWMHelper helper;
    EXPECT_FALSE(helper.UsedWow6432View());
    EXPECT_EQ(std::wstring(helper.GetUninstallKeyPath()),
              L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvantaWaypostPackWeb");
}

} // namespace
