// Fennimar policy reads over real values of the test prefix in the hives they
// belong to (present, absent, of another type or size), the enabled rule for
// the elevated administrator Wine presents and for users injected through the
// scripted security calls, and the one-line status text.
#include "QWMHelper.h"

#include "NimbrelTestKeys.h"
#include "RegistryEdits.h"
#include "ScriptedSecurityCalls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using utiltest::kNativeView;
using utiltest::kWow64View;

using nimbreltest::HKLM;
using nimbreltest::HKCU;
const std::wstring kPolicies = L"SOFTWARE\\Policies\\Orvanta";
const std::wstring kHalvane = L"Software\\Orvanta\\Halvane";
const wchar_t kAllow[] = L"AllowFennimarOnMachine";
const wchar_t kFsoMode[] = L"FSOMode";
const wchar_t kForUser[] = L"EnableFennimarForUser";
const wchar_t kForAll[] = L"EnableFennimarForAllStandardUsers";
constexpr DWORD kUnset = 0xFFFFFFFF;

// Every value these checks read starts out absent, in every view and hive.
class FennimarPolicy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const wchar_t* name : {kAllow, kForUser, kForAll}) {
            base.RemoveEverywhere(kPolicies, name);
        }
        base.RemoveEverywhere(kHalvane, kFsoMode);
    }

    // A REG_DWORD in its hive (HKLM natively), nothing for kUnset.
    void Set(utiltest::RegistryEdits& edits, HKEY root, const std::wstring& key, const wchar_t* name, DWORD value)
    {
        if (value != kUnset) {
            ASSERT_TRUE(edits.SetDword(root, root == HKLM ? kNativeView : 0, key, name, value));
        }
    }

    utiltest::RegistryEdits base;
};

// The users the enabled rule is asked for.
struct User
{
    const char* name;
    std::function<std::unique_ptr<policytest::ScriptedSecurity>()> make; // null: the process as Wine presents it
    bool administrator;
};

std::unique_ptr<policytest::ScriptedSecurity> WithProcessToken(TOKEN_ELEVATION_TYPE type)
{
    auto script = std::make_unique<policytest::ScriptedSecurity>();
    script->processToken = script->AddToken({"process", type});
    return script;
}

const User kUsers[] = {
    {"the elevated administrator Wine presents", nullptr, true},
    {"an injected split administrator, not elevated", [] { return WithProcessToken(TokenElevationTypeLimited); },
     true},
    {"an injected standard user", [] { return WithProcessToken(TokenElevationTypeDefault); }, false},
};

TEST_F(FennimarPolicy, EachValueIsReadInItsOwnHive)
{
    struct Case
    {
        const char* name;
        HKEY root;
        const std::wstring& key;
        const wchar_t* value;
        std::function<DWORD()> read;
    };
    const Case cases[] = {
        {"per-user value", HKCU, kPolicies, kForUser, [] { return QWMHelper::ReadEnableFennimarForUser(); }},
        {"value for all standard users", HKLM, kPolicies, kForAll,
         [] { return QWMHelper::ReadEnableFennimarForAllStandardUsers(); }},
        {"machine allowance", HKLM, kPolicies, kAllow,
         [] { return QWMHelper::IsFennimarAllowedOnMachine() ? DWORD{1} : kUnset; }},
        {"Halvane mode", HKLM, kHalvane, kFsoMode,
         [] { return QWMHelper::IsFennimarAllowedOnMachine() ? DWORD{1} : kUnset; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(), kUnset);
        {
            utiltest::RegistryEdits edits;
            Set(edits, c.root == HKLM ? HKCU : HKLM, c.key, c.value, 1);
            EXPECT_EQ(c.read(), kUnset) << "read from the other hive";
        }
        utiltest::RegistryEdits edits;
        Set(edits, c.root, c.key, c.value, 1);
        EXPECT_EQ(c.read(), 1u);
    }
}

// As every DWORD read of the registry helper: the bytes of a value of 1 to 4
// bytes, whatever its type, zero-extended; a larger value is not configured.
TEST_F(FennimarPolicy, ValuesOfAnyTypeUpToFourBytesCountAsTheirBytes)
{
    struct Case
    {
        const char* name;
        DWORD type;
        std::vector<BYTE> bytes;
        DWORD expected;
    };
    const Case cases[] = {
        {"REG_DWORD 1", REG_DWORD, {1, 0, 0, 0}, 1},
        {"REG_DWORD 0", REG_DWORD, {0, 0, 0, 0}, 0},
        {"REG_DWORD 0x80000000", REG_DWORD, {0, 0, 0, 0x80}, 0x80000000},
        {"REG_DWORD 0xFFFFFFFF, the number that means unset", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, kUnset},
        {"text \"1\" is the unit '1'", REG_SZ, {'1', 0, 0, 0}, 0x31},
        {"empty text is 0", REG_SZ, {0, 0}, 0},
        {"one byte of 1", REG_BINARY, {1}, 1},
        {"four binary bytes", REG_BINARY, {1, 0, 0, 0}, 1},
        {"a REG_DWORD of two bytes", REG_DWORD, {1, 0}, 1},
        {"a REG_DWORD of no bytes is 0", REG_DWORD, {}, 0},
        {"big-endian DWORD taken as stored", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}, 0x01000000},
        {"REG_QWORD 1 does not fit", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, kUnset},
        {"a text of five bytes does not fit", REG_SZ, {'1', 0, '0', 0, 0}, kUnset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto size = static_cast<DWORD>(c.bytes.size());
        utiltest::RegistryEdits edits;
        ASSERT_TRUE(edits.Set(HKCU, 0, kPolicies, kForUser, c.type, c.bytes.data(), size));
        ASSERT_TRUE(edits.Set(HKLM, kNativeView, kPolicies, kForAll, c.type, c.bytes.data(), size));
        ASSERT_TRUE(edits.Set(HKLM, kNativeView, kPolicies, kAllow, c.type, c.bytes.data(), size));
        EXPECT_EQ(QWMHelper::ReadEnableFennimarForUser(), c.expected);
        EXPECT_EQ(QWMHelper::ReadEnableFennimarForAllStandardUsers(), c.expected);
        EXPECT_EQ(QWMHelper::IsFennimarAllowedOnMachine(), c.expected == 1);
        // Only an allowance that reads as not configured leaves it to the Halvane mode.
        ASSERT_TRUE(edits.SetDword(HKLM, kNativeView, kHalvane, kFsoMode, 1));
        EXPECT_EQ(QWMHelper::IsFennimarAllowedOnMachine(), c.expected == 1 || c.expected == kUnset);
    }
}

TEST_F(FennimarPolicy, AllowedOnTheMachine)
{
    struct Case
    {
        const char* name;
        DWORD allow;
        DWORD fsoMode;
        bool expected;
    };
    const Case cases[] = {
        {"neither configured", kUnset, kUnset, false},
        {"allowed", 1, kUnset, true},
        {"allowed whatever the Halvane mode", 1, 0, true},
        {"Halvane mode 1 when the allowance is absent", kUnset, 1, true},
        {"allowance 0 wins over Halvane mode 1", 0, 1, false},
        {"allowance 2 is not 1 and wins over Halvane mode 1", 2, 1, false},
        {"Halvane mode 2", kUnset, 2, false},
        {"Halvane mode 0", kUnset, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        utiltest::RegistryEdits edits;
        Set(edits, HKLM, kPolicies, kAllow, c.allow);
        Set(edits, HKLM, kHalvane, kFsoMode, c.fsoMode);
        EXPECT_EQ(QWMHelper::IsFennimarAllowedOnMachine(), c.expected);
    }
    {
        SCOPED_TRACE("the allowance set to the number that means unset defers to the Halvane mode");
        utiltest::RegistryEdits edits;
        ASSERT_TRUE(edits.SetDword(HKLM, kNativeView, kPolicies, kAllow, kUnset));
        ASSERT_TRUE(edits.SetDword(HKLM, kNativeView, kHalvane, kFsoMode, 1));
        EXPECT_TRUE(QWMHelper::IsFennimarAllowedOnMachine());
    }
    {
        SCOPED_TRACE("machine values in the user's hive do not count");
        utiltest::RegistryEdits edits;
        ASSERT_TRUE(edits.SetDword(HKCU, 0, kPolicies, kAllow, 1));
        ASSERT_TRUE(edits.SetDword(HKCU, 0, kHalvane, kFsoMode, 1));
        EXPECT_FALSE(QWMHelper::IsFennimarAllowedOnMachine());
    }
}

TEST_F(FennimarPolicy, EnabledForEachKindOfUser)
{
    struct Case
    {
        const char* name;
        DWORD allow;
        DWORD forUser;
        DWORD forAll;
        bool forAdministrator;
        bool forStandardUser;
    };
    const Case cases[] = {
        {"user 1", 1, 1, kUnset, true, true},
        {"user unset, all standard users 1", 1, kUnset, 1, false, true},
        {"user 0 switches it off whatever the machine-wide value", 1, 0, 1, false, false},
        {"user 2 defers to the machine-wide value", 1, 2, 1, false, true},
        {"user set to the number that means unset", 1, kUnset, 1, false, true},
        {"neither user value", 1, kUnset, kUnset, false, false},
        {"all standard users 0", 1, kUnset, 0, false, false},
        {"all standard users 2", 1, kUnset, 2, false, false},
        {"not allowed on the machine", 0, 1, 1, false, false},
        {"allowance absent", kUnset, 1, 1, false, false},
    };
    for (const User& user : kUsers) {
        SCOPED_TRACE(user.name);
        const auto script = user.make ? user.make() : nullptr;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            utiltest::RegistryEdits edits;
            Set(edits, HKLM, kPolicies, kAllow, c.allow);
            Set(edits, HKCU, kPolicies, kForUser, c.forUser);
            Set(edits, HKLM, kPolicies, kForAll, c.forAll);
            EXPECT_EQ(QWMHelper::IsCurrentUserAdmin(), user.administrator);
            QWMHelper helper;
            EXPECT_EQ(helper.IsFennimarEnabled(), user.administrator ? c.forAdministrator : c.forStandardUser);
        }
        if (script) {
            EXPECT_EQ(script->Leaks(), "");
        }
    }
    {
        SCOPED_TRACE("the Halvane mode allows it as the allowance does");
        utiltest::RegistryEdits edits;
        Set(edits, HKLM, kHalvane, kFsoMode, 1);
        Set(edits, HKCU, kPolicies, kForUser, 1);
        EXPECT_TRUE(QWMHelper().IsFennimarEnabled());
    }
}

TEST_F(FennimarPolicy, StatusLine)
{
    struct Case
    {
        const char* name;
        std::size_t user; // index into kUsers
        DWORD allow;
        DWORD forUser;
        DWORD forAll;
        const char* expected;
    };
    const Case cases[] = {
        {"an allowed machine, both user values unset, a standard user", 2, 1, kUnset, kUnset,
         "FennimarAllowed:1;EnabledForUser:-1;EnabledForAllStandardUsers:-1;IsStandardUser:1;FennimarEnabled:0"},
        {"enabled for a standard user by the machine-wide value", 2, 1, kUnset, 1,
         "FennimarAllowed:1;EnabledForUser:-1;EnabledForAllStandardUsers:1;IsStandardUser:1;FennimarEnabled:1"},
        {"the administrator Wine presents, enabled by the user value", 0, 1, 1, 0,
         "FennimarAllowed:1;EnabledForUser:1;EnabledForAllStandardUsers:0;IsStandardUser:0;FennimarEnabled:1"},
        {"a split administrator is no standard user", 1, 1, kUnset, 1,
         "FennimarAllowed:1;EnabledForUser:-1;EnabledForAllStandardUsers:1;IsStandardUser:0;FennimarEnabled:0"},
        {"values shown as signed numbers", 2, 0, 0x80000000, 7,
         "FennimarAllowed:0;EnabledForUser:-2147483648;EnabledForAllStandardUsers:7;IsStandardUser:1;"
         "FennimarEnabled:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto script = kUsers[c.user].make ? kUsers[c.user].make() : nullptr;
        utiltest::RegistryEdits edits;
        Set(edits, HKLM, kPolicies, kAllow, c.allow);
        Set(edits, HKCU, kPolicies, kForUser, c.forUser);
        Set(edits, HKLM, kPolicies, kForAll, c.forAll);
        char text[200];
        std::memset(text, 'x', sizeof text);
        QWMHelper().GetFennimarStatus(text, sizeof text);
        EXPECT_STREQ(text, c.expected);
        EXPECT_EQ(text[sizeof text - 1], '\0');
    }
}

TEST_F(FennimarPolicy, StatusLineCutToTheBuffer)
{
    // Allowed, both user values unset, the administrator Wine presents.
    utiltest::RegistryEdits edits;
    Set(edits, HKLM, kPolicies, kAllow, 1);
    const std::string whole =
        "FennimarAllowed:1;EnabledForUser:-1;EnabledForAllStandardUsers:-1;IsStandardUser:0;FennimarEnabled:0";
    struct Case
    {
        std::size_t size;
        std::string expected;
    };
    const Case cases[] = {
        {10, whole.substr(0, 9)},
        {1, ""},
        {whole.size(), whole.substr(0, whole.size() - 1)},
        {whole.size() + 1, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<char> buffer(c.size + 8, 'x');
        QWMHelper().GetFennimarStatus(buffer.data(), c.size);
        EXPECT_EQ(std::string(buffer.data()), c.expected);
        // Nothing past the size given.
        EXPECT_EQ(std::string(buffer.data() + c.size, 8), std::string(8, 'x'));
    }
    {
        SCOPED_TRACE("size 0 writes nothing; a null buffer is allowed");
        char buffer[4] = {'x', 'x', 'x', 'x'};
        QWMHelper().GetFennimarStatus(buffer, 0);
        EXPECT_EQ(std::string(buffer, 4), "xxxx");
        QWMHelper().GetFennimarStatus(nullptr, 100);
    }
}

TEST_F(FennimarPolicy, AFailingAdministratorCheckIsNoStandardUserRule)
{
    // A standard user to whom the machine-wide value would apply.
    utiltest::RegistryEdits edits;
    Set(edits, HKLM, kPolicies, kAllow, 1);
    Set(edits, HKLM, kPolicies, kForAll, 1);
    {
        SCOPED_TRACE("injected standard user: enabled");
        const auto script = WithProcessToken(TokenElevationTypeDefault);
        EXPECT_TRUE(QWMHelper().IsFennimarEnabled());
    }
    {
        SCOPED_TRACE("the check throws: not enabled, and no status line to give");
        const auto script = WithProcessToken(TokenElevationTypeDefault);
        script->beforeCall = [](const std::string& line) {
            if (line.rfind("OpenProcessToken", 0) == 0) {
                throw std::runtime_error("token gone");
            }
        };
        EXPECT_FALSE(QWMHelper().IsFennimarEnabled());
        char text[200];
        std::memset(text, 'x', sizeof text);
        QWMHelper().GetFennimarStatus(text, sizeof text);
        EXPECT_STREQ(text, "");
        EXPECT_FALSE(QWMHelper::IsCurrentUserAdmin());
        EXPECT_EQ(script->Leaks(), "");
    }
    // Only a check whose calls all answered finds a standard user: one that
    // could not decide is no administrator, and no standard user either.
    struct Undecided
    {
        const char* name;
        std::function<void(policytest::ScriptedSecurity&)> script;
    };
    const Undecided undecided[] = {
        {"the token cannot be opened", [](policytest::ScriptedSecurity&) {}},
        {"the thread token is refused for another reason",
         [](policytest::ScriptedSecurity& s) {
             s.threadTokenError = ERROR_ACCESS_DENIED;
             s.processToken = s.AddToken({"process", TokenElevationTypeDefault});
         }},
        {"the elevation type cannot be read",
         [](policytest::ScriptedSecurity& s) {
             s.processToken = s.AddToken({"process", TokenElevationTypeDefault, true});
         }},
        {"the membership call fails on a default token",
         [](policytest::ScriptedSecurity& s) {
             s.effectiveMembershipFails = true;
             s.processToken = s.AddToken({"process", TokenElevationTypeDefault});
         }},
        {"the SID cannot be built, a default token",
         [](policytest::ScriptedSecurity& s) {
             s.allocateSidFails = true;
             s.processToken = s.AddToken({"process", TokenElevationTypeDefault});
         }},
    };
    for (const Undecided& c : undecided) {
        SCOPED_TRACE(c.name);
        auto script = std::make_unique<policytest::ScriptedSecurity>();
        c.script(*script);
        EXPECT_FALSE(QWMHelper::IsCurrentUserAdmin());
        EXPECT_FALSE(QWMHelper().IsFennimarEnabled());
        char text[200];
        QWMHelper().GetFennimarStatus(text, sizeof text);
        EXPECT_STREQ(text,
                     "FennimarAllowed:1;EnabledForUser:-1;EnabledForAllStandardUsers:1;IsStandardUser:0;"
                     "FennimarEnabled:0");
        {
            SCOPED_TRACE("the user's own value still applies");
            utiltest::RegistryEdits user;
            Set(user, HKCU, kPolicies, kForUser, 1);
            EXPECT_TRUE(QWMHelper().IsFennimarEnabled());
        }
        EXPECT_EQ(script->Leaks(), "");
    }
}

} // namespace
