// Operations in the logged-on user's hive: each impersonates the given token
// or the cached token of Wine's explorer.exe, and reverts on every path.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EnvChecker.h"
#include "RegUtil.h"
#include "RegistryTestSupport.h"
#include "Scoped.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

using OrvantaUtility::EnvChecker;
using OrvantaUtility::OrvSecurityTokenApiWrapper;
using OrvantaUtility::RegUtil;
using regtest::KeyPresent;
using regtest::kScratch;
using regtest::ReadRaw;
using utiltest::HandleOpen;
using utiltest::RecordingRegistryApi;
using utiltest::ThreadImpersonates;
using utiltest::TokenUserSid;

namespace {

// Which token an impersonating call is given.
enum class TokenKind
{
    Cached,   // null: the RegUtil fetches and keeps explorer.exe's token
    Explicit, // explorer.exe's token, passed by the test
    Refused,  // a token that cannot be impersonated (no duplicate right)
};

const char* Name(TokenKind kind)
{
    switch (kind) {
    case TokenKind::Cached:
        return "cached";
    case TokenKind::Explicit:
        return "explicit";
    default:
        return "refused";
    }
}

class UserHiveTest : public regtest::ScratchKeysTest
{
protected:
    void SetUp() override
    {
        regtest::ScratchKeysTest::SetUp();
        ASSERT_TRUE(utiltest::ExplorerToken(explorer));
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, queryOnly.put()));
        ASSERT_FALSE(ThreadImpersonates());
    }

    HANDLE TokenFor(TokenKind kind) const
    {
        switch (kind) {
        case TokenKind::Cached:
            return nullptr;
        case TokenKind::Explicit:
            return explorer.get();
        default:
            return queryOnly.get();
        }
    }

    // Runs one operation and checks that it left no impersonation behind and
    // did not close a token it was given.
    template <typename Operation>
    void Run(TokenKind kind, Operation operation)
    {
        SCOPED_TRACE(Name(kind));
        operation(TokenFor(kind));
        EXPECT_FALSE(ThreadImpersonates());
        EXPECT_TRUE(HandleOpen(explorer.get()));
        EXPECT_TRUE(HandleOpen(queryOnly.get()));
    }

    Scoped::Token explorer;
    Scoped::Token queryOnly;
};

const TokenKind kAllTokens[] = {TokenKind::Cached, TokenKind::Explicit, TokenKind::Refused};

TEST_F(UserHiveTest, ExplorerTokenBelongsToTheUserOfThisPrefix)
{
    EXPECT_EQ(TokenUserSid(explorer.get()), qztest::CurrentUserSid());
}

TEST_F(UserHiveTest, SetQueryAndReadBoolWorkInTheUserHive)
{
    const std::wstring sub = kScratch + L"\\values";
    ASSERT_TRUE(qztest::CreateKey(HKEY_CURRENT_USER, 0, sub));
    for (const TokenKind kind : kAllTokens) {
        RegUtil regUtil;
        Run(kind, [&](HANDLE token) {
            const std::wstring text = L"TRUE";
            EXPECT_EQ(regUtil.SetValueAsUser(sub.c_str(), L"flag", REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)), token),
                      ERROR_SUCCESS);
        });
        DWORD type = 0;
        std::vector<BYTE> bytes;
        ASSERT_TRUE(ReadRaw(HKEY_CURRENT_USER, 0, sub, L"flag", &type, &bytes));
        EXPECT_EQ(bytes, regtest::TextBytes(L"TRUE"));

        Run(kind, [&](HANDLE token) {
            wchar_t buffer[16] = {};
            DWORD size = sizeof buffer;
            DWORD queried = 0;
            EXPECT_EQ(regUtil.QueryValueAsUser(sub.c_str(), &queried, L"flag", reinterpret_cast<BYTE*>(buffer), &size,
                                               token),
                      ERROR_SUCCESS);
            EXPECT_EQ(queried, static_cast<DWORD>(REG_SZ));
            EXPECT_STREQ(buffer, L"TRUE");

            size = 2;
            EXPECT_EQ(regUtil.QueryValueAsUser(sub.c_str(), &queried, L"flag", reinterpret_cast<BYTE*>(buffer), &size,
                                               token),
                      ERROR_MORE_DATA);
            EXPECT_EQ(regUtil.QueryValueAsUser((sub + L"\\absent").c_str(), &queried, L"flag",
                                               reinterpret_cast<BYTE*>(buffer), &size, token),
                      ERROR_FILE_NOT_FOUND);
        });
        Run(kind, [&](HANDLE token) {
            bool out = false;
            EXPECT_EQ(regUtil.ReadBoolAsUser(sub, L"flag", &out, false, token), ERROR_SUCCESS);
            EXPECT_TRUE(out);
            out = false;
            EXPECT_EQ(regUtil.ReadBoolAsUser(sub, L"absent", &out, true, token), ERROR_FILE_NOT_FOUND);
            EXPECT_TRUE(out);
        });
        Run(kind, [&](HANDLE token) {
            const DWORD one = 1;
            EXPECT_EQ(regUtil.SetValueAsUser((sub + L"\\absent").c_str(), L"v", REG_DWORD,
                                             reinterpret_cast<const BYTE*>(&one), 4, token),
                      ERROR_FILE_NOT_FOUND);
        });
    }
}

TEST_F(UserHiveTest, CreateKeyTellsWhetherItMadeTheKey)
{
    for (const TokenKind kind : kAllTokens) {
        RegUtil regUtil;
        const std::wstring sub = kScratch + L"\\made-" + qztest::Wide(Name(kind));
        Run(kind, [&](HANDLE token) {
            DWORD created = 7;
            EXPECT_EQ(regUtil.CreateKeyAsUser(sub.c_str(), &created, token), ERROR_SUCCESS);
            EXPECT_EQ(created, 1u);
            EXPECT_TRUE(KeyPresent(HKEY_CURRENT_USER, 0, sub));
            created = 7;
            EXPECT_EQ(regUtil.CreateKeyAsUser(sub.c_str(), &created, token), ERROR_SUCCESS);
            EXPECT_EQ(created, 0u);
            // A name the registry refuses: nothing was made.
            created = 7;
            EXPECT_NE(regUtil.CreateKeyAsUser((sub + L"\\" + std::wstring(300, L'k')).c_str(), &created, token),
                      ERROR_SUCCESS);
            EXPECT_EQ(created, 0u);
        });
    }
}

TEST_F(UserHiveTest, DeletionsCountAMissingKeyAsDone)
{
    for (const TokenKind kind : kAllTokens) {
        RegUtil regUtil;
        const std::wstring sub = kScratch + L"\\del";
        ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, sub, L"v", 1));
        ASSERT_TRUE(qztest::CreateKey(HKEY_CURRENT_USER, 0, sub + L"\\child"));
        Run(kind, [&](HANDLE token) {
            EXPECT_TRUE(regUtil.DeleteValueAsUser(sub.c_str(), L"v", token));
            EXPECT_FALSE(regUtil.DeleteValueAsUser(sub.c_str(), L"v", token)) << "the value is gone";
            EXPECT_TRUE(regUtil.DeleteValueAsUser((sub + L"\\absent").c_str(), L"v", token));

            EXPECT_TRUE(regUtil.DeleteSubKeyAsUser(sub.c_str(), L"child", token));
            EXPECT_FALSE(KeyPresent(HKEY_CURRENT_USER, 0, sub + L"\\child"));
            EXPECT_FALSE(regUtil.DeleteSubKeyAsUser(sub.c_str(), L"child", token)) << "the key is gone";
            EXPECT_FALSE(regUtil.DeleteSubKeyAsUser(sub.c_str(), nullptr, token));
            EXPECT_TRUE(regUtil.DeleteSubKeyAsUser((sub + L"\\absent").c_str(), L"child", token));
        });
        EXPECT_TRUE(KeyPresent(HKEY_CURRENT_USER, 0, sub));
    }
}

TEST_F(UserHiveTest, DeleteTreeNeedsTheImpersonationAndASubKey)
{
    const std::wstring tree = kScratch + L"\\tree";
    for (const TokenKind kind : kAllTokens) {
        ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, tree + L"\\a\\b", L"v", 1));
        RegUtil regUtil;
        Run(kind, [&](HANDLE token) {
            for (const wchar_t* subKey : {L"", L"\\", L"\\\\", static_cast<const wchar_t*>(nullptr)}) {
                EXPECT_FALSE(regUtil.DeleteTreeAsUser(subKey, token));
            }
            EXPECT_TRUE(KeyPresent(HKEY_CURRENT_USER, 0, tree + L"\\a\\b"));

            const bool impersonates = kind != TokenKind::Refused;
            EXPECT_EQ(regUtil.DeleteTreeAsUser(tree.c_str(), token), impersonates);
            EXPECT_EQ(KeyPresent(HKEY_CURRENT_USER, 0, tree + L"\\a"), !impersonates);
            EXPECT_TRUE(KeyPresent(HKEY_CURRENT_USER, 0, tree));
            EXPECT_EQ(regUtil.DeleteTreeAsUser((kScratch + L"\\absent").c_str(), token), impersonates);
        });
    }
}

TEST_F(UserHiveTest, ValueNamesAsUserImpersonateOnlyForTheUserHive)
{
    const std::wstring sub = kScratch + L"\\names";
    ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, sub, L"mine", 1));
    ASSERT_TRUE(qztest::WriteDword(HKEY_LOCAL_MACHINE, 0, sub, L"machine", 1));
    for (const TokenKind kind : {TokenKind::Cached, TokenKind::Explicit}) {
        auto* recording = new RecordingRegistryApi;
        RegUtil regUtil(recording);
        std::vector<bool> impersonatingAtOpen;
        recording->beforeCall = [&](const std::string& line) {
            if (line.rfind("RegOpenKeyExW", 0) == 0) {
                impersonatingAtOpen.push_back(ThreadImpersonates());
            }
        };
        Run(kind, [&](HANDLE token) {
            EXPECT_EQ(regUtil.GetValueNames(HKEY_CURRENT_USER, sub, true, KEY_READ, token),
                      std::vector<std::wstring>{L"mine"});
            EXPECT_EQ(regUtil.GetValueNames(HKEY_LOCAL_MACHINE, sub, true, KEY_READ, token),
                      std::vector<std::wstring>{L"machine"});
            EXPECT_TRUE(regUtil.GetValueNames(HKEY_CURRENT_USER, sub + L"\\absent", true, KEY_READ, token).empty());
        });
        EXPECT_EQ(impersonatingAtOpen, (std::vector<bool>{true, false, true}));
        EXPECT_EQ(recording->calls[0], "RegOpenKeyExW key " + qztest::Utf8(sub) + " 0x20019");
        EXPECT_TRUE(recording->openKeys.empty());
    }
}

TEST_F(UserHiveTest, ValueNamesAsUserRevertAfterAnyException)
{
    const std::wstring sub = kScratch + L"\\names";
    ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, sub, L"one", 1));
    ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, sub, L"two", 1));
    auto* recording = new RecordingRegistryApi;
    RegUtil regUtil(recording);
    recording->beforeCall = [](const std::string& line) {
        if (line == "RegEnumValueW 1") {
            throw std::bad_alloc();
        }
    };
    Run(TokenKind::Explicit, [&](HANDLE token) {
        EXPECT_EQ(regUtil.GetValueNames(HKEY_CURRENT_USER, sub, true, KEY_READ, token).size(), 1u);
    });
    recording->beforeCall = [](const std::string& line) {
        if (line == "RegQueryInfoKeyW") {
            throw 7;
        }
    };
    Run(TokenKind::Explicit, [&](HANDLE token) {
        EXPECT_THROW(regUtil.GetValueNames(HKEY_CURRENT_USER, sub, true, KEY_READ, token), int);
    });
    EXPECT_TRUE(recording->openKeys.empty());
}

// A caller that impersonates on its own account keeps that impersonation when
// an operation's own impersonation fails: only what an operation started is
// reverted.
TEST_F(UserHiveTest, FailedImpersonationLeavesTheCallersOwnInPlace)
{
    const std::wstring sub = kScratch + L"\\own";
    ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, sub, L"v", 1));
    const HANDLE refused = TokenFor(TokenKind::Refused);
    RegUtil regUtil;
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"ReadBoolAsUser", [&] {
             bool out = false;
             regUtil.ReadBoolAsUser(sub, L"v", &out, false, refused);
         }},
        {"QueryValueAsUser", [&] {
             DWORD value = 0;
             DWORD size = sizeof value;
             regUtil.QueryValueAsUser(sub.c_str(), nullptr, L"v", reinterpret_cast<BYTE*>(&value), &size, refused);
         }},
        {"SetValueAsUser", [&] {
             const DWORD value = 2;
             regUtil.SetValueAsUser(sub.c_str(), L"w", REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4, refused);
         }},
        {"CreateKeyAsUser", [&] {
             DWORD created = 0;
             regUtil.CreateKeyAsUser((sub + L"\\k").c_str(), &created, refused);
         }},
        {"DeleteSubKeyAsUser", [&] { regUtil.DeleteSubKeyAsUser(sub.c_str(), L"k", refused); }},
        {"DeleteValueAsUser", [&] { regUtil.DeleteValueAsUser(sub.c_str(), L"w", refused); }},
        {"DeleteTreeAsUser", [&] { regUtil.DeleteTreeAsUser(sub.c_str(), refused); }},
        {"GetValueNamesUserHive", [&] { regUtil.GetValueNames(HKEY_CURRENT_USER, sub, true, KEY_READ, refused); }},
        {"GetValueNamesMachine", [&] { regUtil.GetValueNames(HKEY_LOCAL_MACHINE, sub, true, KEY_READ, refused); }},
    };
    for (const auto& operation : operations) {
        SCOPED_TRACE(operation.first);
        if (!ImpersonateSelf(SecurityImpersonation)) {
            GTEST_SKIP() << "no impersonation of its own here: " << GetLastError();
        }
        operation.second();
        EXPECT_TRUE(ThreadImpersonates());
        RevertToSelf();
    }
    EXPECT_FALSE(ThreadImpersonates());
}

// ---------------------------------------------------------------- the cached token

TEST_F(UserHiveTest, CachedTokenIsFetchedOnceAndClosedWithItsLastHolder)
{
    auto regUtil = std::make_unique<RegUtil>();
    const HANDLE cached = regUtil->GetCachedUserToken();
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(regUtil->GetCachedUserToken(), cached);
    EXPECT_EQ(TokenUserSid(cached), qztest::CurrentUserSid());

    // Calls without a token use it and leave it open.
    bool out = false;
    regUtil->ReadBoolAsUser(kScratch, L"absent", &out, false, nullptr);
    EXPECT_EQ(regUtil->GetCachedUserToken(), cached);
    EXPECT_TRUE(HandleOpen(cached));

    // A copy starts without a token of its own.
    {
        RegUtil copy(*regUtil);
        const HANDLE own = copy.GetCachedUserToken();
        ASSERT_NE(own, nullptr);
        EXPECT_NE(own, cached);
        EXPECT_TRUE(HandleOpen(own));
    }
    EXPECT_TRUE(HandleOpen(cached));

    // An environment checker made from it shares the token and outlives it.
    auto checker = std::make_unique<EnvChecker>(new OrvSecurityTokenApiWrapper, regUtil.get());
    auto checkerCopy = std::make_unique<EnvChecker>(*checker);
    regUtil.reset();
    EXPECT_TRUE(HandleOpen(cached));
    checker.reset();
    EXPECT_TRUE(HandleOpen(cached));
    checkerCopy.reset();
    EXPECT_FALSE(HandleOpen(cached));
}

TEST_F(UserHiveTest, ImpersonatingCallsLeakNoHandle)
{
    const std::wstring sub = kScratch + L"\\leak";
    ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, sub, L"v", 1));
    const auto round = [&]() {
        RegUtil regUtil;
        bool out = false;
        DWORD created = 0;
        DWORD value = 0;
        DWORD size = sizeof value;
        regUtil.ReadBoolAsUser(sub, L"v", &out, false, nullptr);
        regUtil.QueryValueAsUser(sub.c_str(), nullptr, L"v", reinterpret_cast<BYTE*>(&value), &size, nullptr);
        regUtil.SetValueAsUser(sub.c_str(), L"w", REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4, nullptr);
        regUtil.CreateKeyAsUser((sub + L"\\k").c_str(), &created, nullptr);
        regUtil.DeleteSubKeyAsUser(sub.c_str(), L"k", nullptr);
        regUtil.DeleteValueAsUser(sub.c_str(), L"w", nullptr);
        regUtil.DeleteTreeAsUser((sub + L"\\absent").c_str(), nullptr);
        regUtil.GetValueNames(HKEY_CURRENT_USER, sub, true, KEY_READ, nullptr);
    };
    round(); // first use may create lasting objects
    const DWORD before = qztest::HandleCount();
    for (int i = 0; i < 10; ++i) {
        round();
    }
    EXPECT_EQ(qztest::HandleCount(), before);
    EXPECT_FALSE(ThreadImpersonates());
}

} // namespace
