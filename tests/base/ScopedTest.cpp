// The owners of the base layer: what they release, when, and what they leave
// alone.
#include "Scoped.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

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

// A window goes before its class, so that the class can be unregistered: the
// order in which a holder declares them.
TEST(ScopedOwner, WindowAndItsClass)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"ScopedOwnerTest";
    HWND made = nullptr;
    {
        const Scoped::WindowClass registered({RegisterClassW(&windowClass), instance});
        ASSERT_TRUE(registered);
        const Scoped::Window window(CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                                    nullptr, instance, nullptr));
        ASSERT_TRUE(window);
        made = window.get();
    }
    EXPECT_FALSE(IsWindow(made));
    WNDCLASSW left{};
    EXPECT_FALSE(GetClassInfoW(instance, windowClass.lpszClassName, &left)) << "the class is still registered";
    EXPECT_FALSE(Scoped::RegisteredClassTraits::IsHeld({0, instance}));
}

// An impersonation token of this process's own user; the thread can take it.
Scoped::Token OwnImpersonationToken()
{
    Scoped::Token process;
    Scoped::Token token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, process.put())) {
        DuplicateToken(process.get(), SecurityImpersonation, token.put());
    }
    return token;
}

TEST(ScopedImpersonation, RevertsWhenItGoes)
{
    const Scoped::Token impersonation = OwnImpersonationToken();
    ASSERT_TRUE(impersonation) << GetLastError();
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

// Whatever the thread had when an impersonation began, it has again when the
// impersonation ends: its own token (the same token, not a copy) or none. A
// refused impersonation changes nothing and keeps the refusal's last error.
TEST(ScopedImpersonation, GivesTheThreadBackTheTokenItHad)
{
    const Scoped::Token first = OwnImpersonationToken();
    const Scoped::Token second = OwnImpersonationToken();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    Scoped::Token queryOnly;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, queryOnly.put()));

    qztest::WithAndWithoutACallerToken([&](bool, ULONGLONG before) {
        {
            Scoped::Impersonation outer;
            outer = Scoped::Impersonation(first.get()); // moved in: one ending only
            ASSERT_TRUE(outer);
            const ULONGLONG during = qztest::ThreadTokenId();
            EXPECT_NE(during, before);
            {
                const Scoped::Impersonation inner(second.get());
                ASSERT_TRUE(inner);
                EXPECT_NE(qztest::ThreadTokenId(), during);
            }
            EXPECT_EQ(qztest::ThreadTokenId(), during) << "the inner one gives the outer one's token back";
            SetLastError(ERROR_FILE_NOT_FOUND);
        }
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(qztest::ThreadTokenId(), before);

        {
            const Scoped::Impersonation none(nullptr);
            EXPECT_FALSE(none);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        }
        {
            // No right to impersonate it.
            const Scoped::Impersonation refused(queryOnly.get());
            EXPECT_FALSE(refused);
            EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        }
        EXPECT_EQ(qztest::ThreadTokenId(), before);
    });
}

// Two impersonations of one thread moved onto each other, whichever way: the
// owner left stands for the identity in effect, and its end gives the thread
// back what it had before both. Moving an owner onto itself changes nothing.
TEST(ScopedImpersonation, MovedOntoAnotherActiveOne)
{
    const Scoped::Token first = OwnImpersonationToken();
    const Scoped::Token second = OwnImpersonationToken();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);

    qztest::WithAndWithoutACallerToken([&](bool, ULONGLONG before) {
        ULONGLONG asFirst = 0;
        ULONGLONG asSecond = 0;
        {
            const Scoped::Impersonation one(first.get());
            asFirst = qztest::ThreadTokenId();
        }
        {
            const Scoped::Impersonation other(second.get());
            asSecond = qztest::ThreadTokenId();
        }
        ASSERT_EQ(qztest::ThreadTokenId(), before);
        ASSERT_NE(asFirst, before);
        ASSERT_NE(asSecond, before);
        ASSERT_NE(asFirst, asSecond);

        {
            Scoped::Impersonation older(first.get());
            older = Scoped::Impersonation(second.get());
            EXPECT_TRUE(older);
            EXPECT_EQ(qztest::ThreadTokenId(), asSecond) << "the newer one stays in effect";
        }
        EXPECT_EQ(qztest::ThreadTokenId(), before) << "newer moved onto older";

        {
            Scoped::Impersonation older(first.get());
            Scoped::Impersonation newer(second.get());
            newer = std::move(older);
            EXPECT_FALSE(older);
            EXPECT_TRUE(newer);
            EXPECT_EQ(qztest::ThreadTokenId(), asFirst) << "the newer one ended, the older one is in effect";
        }
        EXPECT_EQ(qztest::ThreadTokenId(), before) << "older moved onto newer";

        {
            Scoped::Impersonation one(first.get());
            Scoped::Impersonation& same = one;
            one = std::move(same);
            EXPECT_TRUE(one);
            EXPECT_EQ(qztest::ThreadTokenId(), asFirst);
        }
        EXPECT_EQ(qztest::ThreadTokenId(), before) << "moved onto itself";
    });
}

// A table of calls in place of the platform's, for what the platform will not
// do on request: a thread token that cannot be opened, and one that does not
// go back.
struct ImpersonationScript
{
    HANDLE threadToken = nullptr; // what OpenThreadToken gives; null: it fails with openError
    DWORD openError = ERROR_NO_TOKEN;
    bool deniedAsSelf = false; // opened with the process's rights, it is denied
    bool impersonateFails = false;
    bool setFails = false;
    std::vector<std::string> calls;
    int open = 0; // saved tokens not yet closed
};

ImpersonationScript* gScript = nullptr;

BOOL WINAPI ScriptOpenThreadToken(HANDLE, DWORD access, BOOL openAsSelf, PHANDLE token)
{
    gScript->calls.push_back("OpenThreadToken " + std::to_string(access) + (openAsSelf ? " self" : ""));
    if (openAsSelf && gScript->deniedAsSelf) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (gScript->threadToken == nullptr) {
        SetLastError(gScript->openError);
        return FALSE;
    }
    ++gScript->open;
    *token = gScript->threadToken;
    return TRUE;
}
BOOL WINAPI ScriptImpersonate(HANDLE)
{
    gScript->calls.push_back("ImpersonateLoggedOnUser");
    if (gScript->impersonateFails) {
        SetLastError(ERROR_CANNOT_IMPERSONATE);
        return FALSE;
    }
    return TRUE;
}
BOOL WINAPI ScriptSetThreadToken(PHANDLE thread, HANDLE token)
{
    gScript->calls.push_back(std::string("SetThreadToken") + (thread == nullptr ? " own" : " other") +
                             (token == gScript->threadToken ? " saved" : " other"));
    if (gScript->setFails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}
BOOL WINAPI ScriptRevert()
{
    gScript->calls.push_back("RevertToSelf");
    return TRUE;
}
BOOL WINAPI ScriptClose(HANDLE handle)
{
    gScript->calls.push_back(handle == gScript->threadToken ? "CloseHandle saved" : "CloseHandle other");
    --gScript->open;
    return TRUE;
}

TEST(ScopedImpersonation, ThroughATableOfCalls)
{
    const Scoped::ImpersonationCalls calls = {&ScriptOpenThreadToken, &ScriptImpersonate, &ScriptSetThreadToken,
                                              &ScriptRevert, &ScriptClose};
    const HANDLE saved = reinterpret_cast<HANDLE>(0x7040);
    const HANDLE user = reinterpret_cast<HANDLE>(0x7080);
    const std::string open = "OpenThreadToken " + std::to_string(TOKEN_IMPERSONATE) + " self";
    const std::string openAsThread = "OpenThreadToken " + std::to_string(TOKEN_IMPERSONATE);
    struct Case
    {
        const char* name;
        std::function<void(ImpersonationScript&)> script;
        bool active;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"no thread token: reverted", [](ImpersonationScript&) {}, true,
         {open, "ImpersonateLoggedOnUser", "RevertToSelf"}},
        {"a thread token: put back and closed", [&](ImpersonationScript& s) { s.threadToken = saved; }, true,
         {open, "ImpersonateLoggedOnUser", "SetThreadToken own saved", "CloseHandle saved"}},
        {"a thread token that does not go back: the impersonation still ends",
         [&](ImpersonationScript& s) {
             s.threadToken = saved;
             s.setFails = true;
         },
         true, {open, "ImpersonateLoggedOnUser", "SetThreadToken own saved", "RevertToSelf", "CloseHandle saved"}},
        {"a thread token only the thread's identity may open: opened so, put back and closed",
         [&](ImpersonationScript& s) {
             s.threadToken = saved;
             s.deniedAsSelf = true;
         },
         true, {open, openAsThread, "ImpersonateLoggedOnUser", "SetThreadToken own saved", "CloseHandle saved"}},
        {"a thread token that opens neither way: no impersonation",
         [](ImpersonationScript& s) { s.openError = ERROR_ACCESS_DENIED; }, false, {open, openAsThread}},
        {"a thread token refused for another reason: not tried again, no impersonation",
         [](ImpersonationScript& s) { s.openError = ERROR_BAD_IMPERSONATION_LEVEL; }, false, {open}},
        {"a refused impersonation: the kept token is closed, nothing else",
         [&](ImpersonationScript& s) {
             s.threadToken = saved;
             s.impersonateFails = true;
         },
         false, {open, "ImpersonateLoggedOnUser", "CloseHandle saved"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImpersonationScript script;
        gScript = &script;
        c.script(script);
        DWORD errorAfterStart = 0;
        {
            const Scoped::BasicImpersonation<Scoped::ImpersonationCalls> as(user, calls);
            errorAfterStart = GetLastError();
            EXPECT_EQ(as.active(), c.active);
            SetLastError(ERROR_FILE_NOT_FOUND);
        }
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "the ending keeps the last error";
        if (!c.active) {
            EXPECT_EQ(errorAfterStart, script.impersonateFails ? static_cast<DWORD>(ERROR_CANNOT_IMPERSONATE)
                                                               : script.openError);
        }
        EXPECT_EQ(script.calls, c.calls);
        EXPECT_EQ(script.open, 0);
        gScript = nullptr;
    }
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
