// The owners of the base layer: what they release, when, and what they leave
// alone.
#include "Scoped.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

bool IsOpen(HANDLE handle)
{
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}

HANDLE NewEvent()
{
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TEST(ScopedOwner, ReleasesOnceAndKeepsTheLastErrorOfTheFailedCall)
{
    HANDLE raw = NewEvent();
    ASSERT_NE(raw, nullptr);
    {
        Scoped::Handle owned(raw);
        // The call that failed, with the owner still holding its handle.
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "the close must not replace the error";
    EXPECT_FALSE(IsOpen(raw));
}

TEST(ScopedOwner, PutReleaseResetAndMove)
{
    HANDLE first = NewEvent();
    HANDLE second = NewEvent();
    ASSERT_TRUE(first && second);

    Scoped::Handle owner(first);
    HANDLE* out = owner.put();
    EXPECT_FALSE(IsOpen(first)) << "put() releases what was held";
    EXPECT_EQ(*out, nullptr);
    *out = second;
    EXPECT_EQ(owner.get(), second);

    // Handing the owner what it holds changes nothing.
    owner.reset(second);
    EXPECT_TRUE(IsOpen(second));

    Scoped::Handle moved(std::move(owner));
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), second);

    const HANDLE given = moved.release();
    EXPECT_FALSE(moved);
    EXPECT_TRUE(IsOpen(given)) << "release() gives up without closing";
    Scoped::Handle again(given);
    again.reset();
    EXPECT_FALSE(IsOpen(given));
}

TEST(ScopedOwner, WhatCountsAsHeld)
{
    EXPECT_FALSE(Scoped::HandleTraits::IsHeld(nullptr));
    EXPECT_FALSE(Scoped::HandleTraits::IsHeld(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(Scoped::FindHandleTraits::IsHeld(INVALID_HANDLE_VALUE));

    // The predefined roots are not ours to close.
    const HKEY roots[] = {HKEY_CLASSES_ROOT,  HKEY_CURRENT_USER,  HKEY_LOCAL_MACHINE,
                          HKEY_USERS,         HKEY_PERFORMANCE_DATA, HKEY_CURRENT_CONFIG,
                          HKEY_DYN_DATA,      HKEY_PERFORMANCE_TEXT, HKEY_PERFORMANCE_NLSTEXT};
    for (HKEY root : roots) {
        EXPECT_FALSE(Scoped::RegKeyTraits::IsHeld(root)) << reinterpret_cast<ULONG_PTR>(root);
    }
    Scoped::RegKey opened;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, opened.put()), ERROR_SUCCESS);
    EXPECT_TRUE(opened);

    // A verification state is held only while a verification kept it.
    WINTRUST_DATA data{};
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    EXPECT_TRUE(Scoped::WinTrustStateTraits::IsHeld(&data));
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    EXPECT_FALSE(Scoped::WinTrustStateTraits::IsHeld(&data));
    EXPECT_FALSE(Scoped::WinTrustStateTraits::IsHeld(nullptr));
}

TEST(ScopedImpersonation, RevertsWhenItGoes)
{
    Scoped::Token process;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, process.put()));
    Scoped::Token impersonation;
    ASSERT_TRUE(DuplicateToken(process.get(), SecurityImpersonation, impersonation.put()));
    {
        Scoped::Impersonation as(impersonation.get());
        if (!as) {
            GTEST_SKIP() << "no impersonation here: " << GetLastError();
        }
        Scoped::Token thread;
        EXPECT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, thread.put()));
    }
    Scoped::Token after;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, after.put()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));

    Scoped::Impersonation none(nullptr);
    EXPECT_FALSE(none.active());
}

TEST(ScopedComInit, UninitialisesOnlyWhatItInitialised)
{
    {
        Scoped::ComInit first(COINIT_APARTMENTTHREADED);
        ASSERT_EQ(first.result(), S_OK);
        {
            Scoped::ComInit nested(COINIT_APARTMENTTHREADED);
            EXPECT_EQ(nested.result(), S_FALSE);
            Scoped::ComInit otherModel(COINIT_MULTITHREADED);
            EXPECT_EQ(otherModel.result(), RPC_E_CHANGED_MODE);
            EXPECT_FALSE(otherModel.succeeded());
        }
        // The refused one took nothing away, the nested one gave back its own.
        const HRESULT still = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(still, S_FALSE);
        if (SUCCEEDED(still)) {
            CoUninitialize();
        }
    }
    // Balanced: the thread is back to no COM at all, so any model is accepted.
    Scoped::ComInit fresh(COINIT_MULTITHREADED);
    EXPECT_EQ(fresh.result(), S_OK);
}

} // namespace
