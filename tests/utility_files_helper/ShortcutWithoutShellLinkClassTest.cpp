// Shell links when COM cannot make the shell-link object: its class is taken
// out of the prefix's registry for the test (and put back by the guard).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "FileApiFakes.h"
#include "FileHelperTestSupport.h"
#include "FileUtil.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

using OrvantaUtility::FileUtil;

namespace {

const wchar_t kServerKey[] = L"Software\\Classes\\CLSID\\{00021401-0000-0000-C000-000000000046}\\InprocServer32";

class WithoutShellLinkClass : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without its server the class counts as not registered.
        const LSTATUS status = RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kServerKey, L"");
        ASSERT_EQ(status, ERROR_SUCCESS) << "the prefix should register the shell-link class";
    }

    qztest::RegistryValueGuard server{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kServerKey, L""};
    qztest::ScratchFolder scratch;
};

template <typename Body>
void OnFreshThread(Body body)
{
    std::thread worker(body);
    worker.join();
}

} // namespace

TEST_F(WithoutShellLinkClass, NewLinkAnswersFalseAndLeavesCom)
{
    const std::wstring link = scratch.file(L"made.lnk");
    OnFreshThread([&] {
        FileUtil util;
        // The first use of COM in the process sets up what COM keeps.
        EXPECT_FALSE(util.CreateShortcut(scratch.file(L"target.exe"), link, L"d", L""));
        EXPECT_FALSE(filetest::ComInitialisedOnThisThread());
        const DWORD handles = qztest::HandleCount();
        for (int round = 0; round < 5; ++round) {
            EXPECT_FALSE(util.CreateShortcut(scratch.file(L"target.exe"), link, L"d", L""));
        }
        EXPECT_EQ(qztest::HandleCount(), handles);
    });
    EXPECT_FALSE(filetest::Exists(link));
}

TEST_F(WithoutShellLinkClass, ExistingLinkNeedsNoCom)
{
    const std::wstring link = scratch.write(L"existing.lnk", "already here");
    OnFreshThread([&] {
        auto* files = new utiltest::RecordingFileApi;
        FileUtil util(files, new utiltest::ScriptedTokenApi);
        EXPECT_TRUE(util.CreateShortcut(scratch.file(L"target.exe"), link, L"d", L""));
        EXPECT_EQ(files->Names(), (std::vector<std::string>{"PathFileExistsW"}));
    });
}
