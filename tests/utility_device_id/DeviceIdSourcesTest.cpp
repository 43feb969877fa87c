// The three sources read in this process: Wine's answers, the SMBIOS serial
// through the stand-in runtime class, the calling thread's COM state and the
// handles left afterwards.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceIdGenerator.h"
#include "DeviceIdTestPaths.h"
#include "DeviceIdTestSupport.h"
#include "Scoped.h"
#include "TestSupport.h"

using OrvantaUtility::DeviceIdGenerator;

namespace {

TEST(DeviceIdWineSources, UserNameIsGetUserNameInUtf8)
{
    wchar_t name[257] = {};
    DWORD size = 257;
    ASSERT_TRUE(GetUserNameW(name, &size));
    EXPECT_EQ(DeviceIdGenerator::getUserName(), qztest::Utf8(name));
}

TEST(DeviceIdWineSources, DiskAndBiosSerialsAreEmpty)
{
    EXPECT_EQ(DeviceIdGenerator::getDiskSerialNumber(), "");
    EXPECT_EQ(DeviceIdGenerator::getBiosSerialNumber(), "");
}

TEST(DeviceIdWineSources, NoHandleOrImpersonationLeft)
{
    DeviceIdGenerator::createClientID(); // first use loads what the calls need
    const DWORD before = qztest::HandleCount();
    for (int i = 0; i < 20; ++i) {
        DeviceIdGenerator::createClientID();
        DeviceIdGenerator::getDiskSerialNumber();
    }
    EXPECT_EQ(qztest::HandleCount(), before);
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
    Scoped::Token owned(token);
}

// ---------------------------------------------------------------- stand-in

using SetSerialFunction = void(WINAPI*)(const wchar_t*, UINT32, HRESULT);
using CountFunction = LONG(WINAPI*)();

template <typename Function>
Function Lookup(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class SmbiosStandin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registration_.written());
        // The runtime loads the same library by the same path: its controls
        // are reached through this reference.
        module_.reset(LoadLibraryW(devidtest::StandinPath().c_str()));
        ASSERT_TRUE(module_);
        setSerial_ = Lookup<SetSerialFunction>(module_.get(), "StandinSetSerial");
        references_ = Lookup<CountFunction>(module_.get(), "StandinReferences");
        reads_ = Lookup<CountFunction>(module_.get(), "StandinSerialReads");
        ASSERT_NE(setSerial_, nullptr);
        ASSERT_NE(references_, nullptr);
        ASSERT_NE(reads_, nullptr);
    }
    void TearDown() override
    {
        if (setSerial_ != nullptr) {
            setSerial_(nullptr, 0, S_OK);
        }
    }

    // On a thread of its own, whose COM state `prepare` sets up.
    std::string ReadOnThread(const std::function<void()>& prepare, const std::function<void()>& check)
    {
        std::string serial;
        std::thread worker([&] {
            prepare();
            serial = DeviceIdGenerator::getBiosSerialNumber();
            check();
        });
        worker.join();
        return serial;
    }

    devidtest::StandinRegistration registration_;
    Scoped::Module module_;
    SetSerialFunction setSerial_ = nullptr;
    CountFunction references_ = nullptr;
    CountFunction reads_ = nullptr;
};

struct SerialCase
{
    const char* name;
    std::wstring value;
    HRESULT result;
    bool nullString;
    std::string expected;
};

void PrintTo(const SerialCase& c, std::ostream* os)
{
    *os << c.name;
}

class SmbiosSerial : public SmbiosStandin, public ::testing::WithParamInterface<SerialCase>
{
};

TEST_P(SmbiosSerial, ReadThroughTheStaticsInterface)
{
    const SerialCase& c = GetParam();
    setSerial_(c.nullString ? nullptr : c.value.data(), static_cast<UINT32>(c.value.size()), c.result);
    const LONG readsBefore = reads_();
    EXPECT_EQ(DeviceIdGenerator::getBiosSerialNumber(), c.expected);
    EXPECT_EQ(reads_(), readsBefore + 1);
    // The factory is released before the call returns.
    EXPECT_EQ(references_(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmbiosSerial,
    ::testing::Values(SerialCase{"plain", L"SN-0042 ", S_OK, false, "SN-0042 "},
                      // The text ends at its first NUL.
                      SerialCase{"embedded-nul", std::wstring(L"XYZ\0tail", 8), S_OK, false, "XYZ"},
                      // Each UTF-16 unit keeps its low byte.
                      SerialCase{"low-bytes", L"\u00e9\u20ac!", S_OK, false, "\xe9\xac!"},
                      SerialCase{"low-byte-zero", L"AB\u0100CD", S_OK, false, std::string("AB\0CD", 5)},
                      SerialCase{"leading-nul", std::wstring(L"\0X", 2), S_OK, false, ""},
                      SerialCase{"empty", L"", S_OK, false, ""},
                      SerialCase{"null-string", L"", S_OK, true, ""},
                      SerialCase{"getter-fails", L"unused", E_ACCESSDENIED, false, ""}),
    [](const ::testing::TestParamInfo<SerialCase>& row) {
        std::string name = row.param.name;
        for (char& c : name) {
            if (c == '-') {
                c = '_';
            }
        }
        return name;
    });

TEST_F(SmbiosStandin, NarrowedZeroByteEndsTheIdentifierInput)
{
    const std::wstring serial = L"AB\u0100CD";
    setSerial_(serial.data(), static_cast<UINT32>(serial.size()), S_OK);
    // The user's name and the disk serial come after the zero byte.
    EXPECT_EQ(DeviceIdGenerator::createClientID(), "815640cd-0e71-4d99-8b2b-a6714b08f98d");
}

// The apartment a thread is in after the call, probed without changing it.
HRESULT JoinMultithreaded()
{
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr)) {
        CoUninitialize();
    }
    return hr;
}

TEST_F(SmbiosStandin, ThreadWithoutComIsLeftWithout)
{
    setSerial_(L"S1", 2, S_OK);
    HRESULT after = E_FAIL;
    EXPECT_EQ(ReadOnThread([] {}, [&] { after = JoinMultithreaded(); }), "S1");
    // S_OK: the thread was in no apartment any more.
    EXPECT_EQ(after, S_OK);
}

TEST_F(SmbiosStandin, ThreadInTheMultithreadedApartmentKeepsIt)
{
    setSerial_(L"S2", 2, S_OK);
    HRESULT before = E_FAIL;
    HRESULT after = E_FAIL;
    HRESULT afterOwnRelease = E_FAIL;
    EXPECT_EQ(ReadOnThread([&] { before = CoInitializeEx(nullptr, COINIT_MULTITHREADED); },
                           [&] {
                               after = JoinMultithreaded();
                               CoUninitialize();
                               afterOwnRelease = JoinMultithreaded();
                           }),
              "S2");
    EXPECT_EQ(before, S_OK);
    // Still in the apartment, with exactly the thread's own reference.
    EXPECT_EQ(after, S_FALSE);
    EXPECT_EQ(afterOwnRelease, S_OK);
    EXPECT_EQ(references_(), 0);
}

TEST_F(SmbiosStandin, ThreadInASingleThreadedApartmentKeepsIt)
{
    setSerial_(L"S3", 2, S_OK);
    HRESULT after = E_FAIL;
    HRESULT afterOwnRelease = E_FAIL;
    EXPECT_EQ(ReadOnThread([] { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); },
                           [&] {
                               after = JoinMultithreaded();
                               CoUninitialize();
                               afterOwnRelease = JoinMultithreaded();
                           }),
              "S3");
    EXPECT_EQ(after, RPC_E_CHANGED_MODE);
    EXPECT_EQ(afterOwnRelease, S_OK);
}

TEST(DeviceIdWineSources, ThreadInTheMultithreadedApartmentKeepsIt)
{
    // Without the stand-in: the class is missing and the thread's state stays.
    HRESULT after = E_FAIL;
    std::string serial = "unset";
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        serial = DeviceIdGenerator::getBiosSerialNumber();
        after = JoinMultithreaded();
        CoUninitialize();
    });
    worker.join();
    EXPECT_EQ(serial, "");
    EXPECT_EQ(after, S_FALSE);
}

} // namespace
