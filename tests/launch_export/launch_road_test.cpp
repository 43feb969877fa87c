// Faults found on the launch road, each shown the way a host would meet it.
#include "Exports.h"
#include "LegacyRegistry.h"
#include "LaunchRoad.h"
#include "LegacyViewer.h"
#include "TelemetryEvent.h"
#include "TestSupport.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using legacytest::kMachineValue;
using legacytest::kPanorelKey;
using legacytest::kUserValue;

const std::wstring kBarOnRequest =
    L"/KUAContents:\"[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=1\r\n\" /extsessionid:7";

int gSendCalls = 0;

// A telemetry side that fails loudly.
void ThrowingSender(const std::vector<Telemetry::Property>&, const std::string&)
{
    ++gSendCalls;
    throw std::runtime_error("telemetry failed");
}

class EventSendThrows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gSendCalls = 0;
        capture_.enable();
    }

    legacytest::LegacyRegistry registry_; // without a feature-flag library the flag is off
    TraceCapture capture_;
    Seam::ScopedOverride<TelemetryEventCalls> sender_{TelemetryEventCallsHook(), {&ThrowingSender}};
};

TEST_F(EventSendThrows, DecisionIsTheSame)
{
    struct Case
    {
        const char* name;
        int machine; // -1: absent
        int user;
        bool answer;
    };
    const Case cases[] = {
        {"machine 0", 0, -1, true},
        {"user 1", 1, 1, true},
        {"user 2", 1, 2, false},
        {"feature flag", -1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qztest::DeleteValue(HKEY_LOCAL_MACHINE, 0, kPanorelKey, kMachineValue);
        qztest::DeleteValue(HKEY_CURRENT_USER, 0, kPanorelKey, kUserValue);
        if (c.machine >= 0) {
            ASSERT_TRUE(qztest::WriteDword(HKEY_LOCAL_MACHINE, 0, kPanorelKey, kMachineValue, c.machine));
        }
        if (c.user >= 0) {
            ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, kPanorelKey, kUserValue, c.user));
        }
        gSendCalls = 0;
        EXPECT_EQ(DecideLegacyViewer(), c.answer);
        capture_.clear();
        EXPECT_EQ(QzLauncher_IsLegacyPanorelEnabled(), c.answer);
        const CapturedTrace* answered = capture_.find(LaunchTrace::LegacyQueryAnswered);
        ASSERT_NE(answered, nullptr);
        EXPECT_EQ(answered->text(), c.answer ? "TRUE" : "FALSE");
        EXPECT_EQ(gSendCalls, 2) << "one property list per decision";
    }
}

TEST_F(EventSendThrows, LaunchStillStartsTheChosenViewer)
{
    ASSERT_TRUE(qztest::WriteDword(HKEY_LOCAL_MACHINE, 0, kPanorelKey, kMachineValue, 0));
    EXPECT_TRUE(QzLauncher_Launch(kBarOnRequest.c_str()));
    EXPECT_EQ(gSendCalls, 1);
    const CapturedTrace* created = capture_.find(LaunchTrace::ViewerProcessCreated);
    ASSERT_NE(created, nullptr) << "no viewer was started";
    EXPECT_TRUE(qztest::WaitForProcessExit(created->dword()));
    EXPECT_EQ(capture_.find(LaunchTrace::PublisherCheckFailed), nullptr);
    EXPECT_EQ(capture_.find(LaunchTrace::LaunchAnswered)->text(), "TRUE");
}

// GetModuleFileNameW as Windows answers it for a host at `gHostPath`: a path
// that does not fit is cut off, terminated and answered with the buffer's size.
std::wstring gHostPath;
std::vector<DWORD> gModuleCallSizes;

DWORD WINAPI FakeModuleFileName(HMODULE module, LPWSTR buffer, DWORD size)
{
    EXPECT_EQ(module, nullptr) << "the host executable, not a library";
    gModuleCallSizes.push_back(size);
    if (gHostPath.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (gHostPath.size() < size) {
        gHostPath.copy(buffer, gHostPath.size());
        buffer[gHostPath.size()] = L'\0';
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(gHostPath.size());
    }
    gHostPath.copy(buffer, size - 1);
    buffer[size - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

// A folder path of exactly `length` characters under C:\.
std::wstring FolderOfLength(std::size_t length)
{
    std::wstring folder = L"C:";
    while (folder.size() < length) {
        const std::size_t left = length - folder.size();
        folder += left == 1 ? L"f" : L"\\" + std::wstring(std::min<std::size_t>(40, left - 1), L'f');
    }
    return folder;
}

TEST(ViewerPath, BesideTheHostHoweverLongItsPath)
{
    struct Case
    {
        const char* name;
        std::wstring folder; // the host is folder + "\host.exe"
    };
    const Case cases[] = {
        {"short", L"C:\\A\\B"},
        {"259 characters in all", FolderOfLength(259 - 9)},
        {"260 characters in all", FolderOfLength(260 - 9)},
        {"cut inside the folder's last name", FolderOfLength(290)},
        {"several times the first buffer", FolderOfLength(1500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gHostPath = c.folder + L"\\host.exe";
        ASSERT_EQ(gHostPath.find(L"\\\\"), std::wstring::npos);
        gModuleCallSizes.clear();
        EXPECT_EQ(ViewerPathBesideHost(false, &FakeModuleFileName), c.folder + L"\\Orvanta.Panorel.App.exe");
        EXPECT_EQ(ViewerPathBesideHost(true, &FakeModuleFileName), c.folder + L"\\Legacy\\PNClassic.exe");
        ASSERT_FALSE(gModuleCallSizes.empty());
        EXPECT_EQ(gModuleCallSizes.front(), static_cast<DWORD>(MAX_PATH));
        if (gHostPath.size() < MAX_PATH) {
            EXPECT_EQ(gModuleCallSizes.size(), 2u) << "a path that fits is read once per call";
        }
    }
}

TEST(ViewerPath, NoHostPathNoViewer)
{
    gHostPath.clear();
    EXPECT_EQ(ViewerPathBesideHost(false, &FakeModuleFileName), L"");
    gHostPath = L"host.exe";
    EXPECT_EQ(ViewerPathBesideHost(false, &FakeModuleFileName), L"");
    // Longer than any path the platform has: never answered whole.
    gHostPath = FolderOfLength(40000) + L"\\host.exe";
    EXPECT_EQ(ViewerPathBesideHost(false, &FakeModuleFileName), L"");
}

TEST(ViewerPath, RealHostIsThisProgram)
{
    EXPECT_EQ(ViewerPathBesideHost(false), qztest::BinDir() + L"\\Orvanta.Panorel.App.exe");
}

} // namespace
