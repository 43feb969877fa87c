// Construction of the file helper and the joint ownership of its two wrappers.
#include <windows.h>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>

#include "FileApiFakes.h"
#include "FileUtil.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

using OrvantaUtility::FileUtil;
using OrvantaUtility::IFileUtil;
using utiltest::RecordingFileApi;
using utiltest::ScriptedTokenApi;

namespace {

std::string ConstructionMessage(RecordingFileApi* fileApi, ScriptedTokenApi* tokenApi)
{
    try {
        FileUtil util(fileApi, tokenApi);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no exception)";
}

} // namespace

TEST(FileUtilConstruction, MissingWrapperThrowsTheFixedTextAndTakesNothing)
{
    int filesDestroyed = 0;
    int tokensDestroyed = 0;
    auto* fileApi = new RecordingFileApi(&filesDestroyed);
    auto* tokenApi = new ScriptedTokenApi(&tokensDestroyed);

    EXPECT_EQ(ConstructionMessage(nullptr, tokenApi), "unable to create file util object");
    EXPECT_EQ(ConstructionMessage(fileApi, nullptr), "unable to create file util object");
    EXPECT_EQ(ConstructionMessage(nullptr, nullptr), "unable to create file util object");
    // Neither wrapper was taken: both are still the test's.
    EXPECT_EQ(filesDestroyed, 0);
    EXPECT_EQ(tokensDestroyed, 0);
    delete fileApi;
    delete tokenApi;
}

TEST(FileUtilConstruction, CopiesShareBothWrappersAndTheLastOneReleasesThemOnce)
{
    int filesDestroyed = 0;
    int tokensDestroyed = 0;
    auto* fileApi = new RecordingFileApi(&filesDestroyed);
    auto* tokenApi = new ScriptedTokenApi(&tokensDestroyed);
    {
        auto original = std::make_unique<FileUtil>(fileApi, tokenApi);
        FileUtil copy(*original);
        FileUtil copyOfCopy(copy);
        original.reset();
        EXPECT_EQ(filesDestroyed, 0);
        EXPECT_EQ(tokensDestroyed, 0);

        // The copies still call through the wrappers they were given.
        copy.GetFileNameFromPath(L"C:\\absent\\x");
        copyOfCopy.GetHostExeDirectory();
        EXPECT_EQ(fileApi->Names(), (std::vector<std::string>{"PathFileExistsW", "GetModuleFileNameW"}));
    }
    EXPECT_EQ(filesDestroyed, 1);
    EXPECT_EQ(tokensDestroyed, 1);
}

TEST(FileUtilConstruction, HelperHeldThroughItsInterfaceReleasesItsWrappers)
{
    int filesDestroyed = 0;
    int tokensDestroyed = 0;
    {
        std::shared_ptr<IFileUtil> util =
            std::make_shared<FileUtil>(new RecordingFileApi(&filesDestroyed), new ScriptedTokenApi(&tokensDestroyed));
        std::unique_ptr<IFileUtil> copy(new FileUtil(*std::static_pointer_cast<FileUtil>(util)));
    }
    EXPECT_EQ(filesDestroyed, 1);
    EXPECT_EQ(tokensDestroyed, 1);
}

TEST(FileUtilConstruction, DefaultHelperWorksOnItsOwnWrappers)
{
    FileUtil util;
    const std::wstring directory = util.GetHostExeDirectory();
    EXPECT_EQ(directory, qztest::BinDir() + L"\\");
    FileUtil copy(util);
    EXPECT_EQ(copy.GetHostExeDirectory(), directory);
}
