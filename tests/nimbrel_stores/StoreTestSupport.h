// Site keys, gateway keys and a helper rig for the store operations of the
// Nimbrel application helper: real keys under the prefix's user hive, a
// recording registry wrapper, a token wrapper that sees every token it hands
// out, and a spy in place of the opening of the user's hive.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EnvChecker.h"
#include "NimbrelTestKeys.h"
#include "FileUtil.h"
#include "OrvSecurityTokenApiWrapper.h"
#include "QWMHelper.h"
#include "RegUtil.h"
#include "Registry.h"
#include "Scoped.h"
#include "StoreHiveCalls.h"
#include "StoreRecord.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

namespace storetest {

using nimbreltest::kSparvel;
inline const std::wstring kSites = L"Software\\Orvanta\\Sparvel\\Sites";
using nimbreltest::kTesselSr;
inline const std::wstring kTesselStore = L"Software\\Orvanta\\Tessel\\SR\\Store\\";

using Values = std::vector<std::pair<std::wstring, std::wstring>>;

// The bytes of a text, with its terminator unless told otherwise.
std::vector<BYTE> TextBytes(const std::wstring& text, bool terminator = true);
bool WriteBytes(const std::wstring& subKey, const std::wstring& name, DWORD type, const std::vector<BYTE>& bytes);
// Type and bytes of a value of the user hive; false when it cannot be read.
bool ReadRaw(const std::wstring& subKey, const std::wstring& name, DWORD* type, std::vector<BYTE>* bytes);
// Subkey names in the order the registry enumerates them.
std::vector<std::wstring> SubkeyNames(const std::wstring& subKey);
// Value names of a key, in any order.
std::vector<std::wstring> ValueNames(const std::wstring& subKey);
bool KeyExists(const std::wstring& subKey);
// Removes the Sites key with every site under it.
void DeleteSites();

bool HandleOpen(HANDLE handle);

// The per-member view of a record, in declaration order: the name a failure
// shows and the member's text (flags as "true"/"false").
std::vector<std::pair<std::string, std::wstring>> Members(const StoreRecord& record);

// The text members by the registry value each comes from, as the store
// client names them.
struct TextMember
{
    const wchar_t* valueName;
    std::wstring StoreRecord::*member;
};
const std::vector<TextMember>& TextMembers();

// Starts with neither the store client's keys nor the Tessel store tree in
// the user hive and removes whatever a test made there.
class StoreKeysTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A site key with string values (REG_SZ).
    void AddSite(const std::wstring& name, const Values& values = {});
    std::wstring SitePath(const std::wstring& name) const { return kSites + L"\\" + name; }
    // A gateway of a store, with its "IsDefault" (negative: none) and
    // "LogonPoint" (null: none).
    void AddGateway(const std::wstring& store, const std::wstring& gateway, long long isDefault,
                    const wchar_t* logonPoint);
    std::wstring GatewaysPath(const std::wstring& store) const { return kTesselStore + store + L"\\Gateways"; }

private:
    std::unique_ptr<utiltest::KeyTreeGuard> sparvel;
    std::unique_ptr<utiltest::KeyTreeGuard> tessel;
};

// Forwards to the platform; records every token of another process it hands
// out, and can hand them out with less access than asked for.
class WatchedTokenApi : public OrvantaUtility::OrvSecurityTokenApiWrapper
{
public:
    DWORD grantOnly = 0; // when set, the access other processes' tokens are opened with
    std::vector<HANDLE> handedOut;

    BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) override;

    // Every token handed out has been closed again.
    bool AllClosed() const;
};

// A helper with a recording registry wrapper and the given token wrapper
// (a WatchedTokenApi when none is given); both are owned by the helper's
// objects and stay readable through the pointers here.
struct HelperRig
{
    HelperRig();
    explicit HelperRig(OrvantaUtility::OrvSecurityTokenApiWrapper* tokenApi);

    utiltest::RecordingRegistryApi* registryCalls = nullptr;
    WatchedTokenApi* tokens = nullptr; // null when another token wrapper was given
    std::unique_ptr<QWMHelper> helper;
};

// Stands in for the opening of the thread's user hive while it lives:
// records each call's access mask and whether the thread impersonated at the
// time, and fails (or throws) as told.
class HiveSpy
{
public:
    struct Call
    {
        REGSAM access;
        bool impersonating;
    };

    HiveSpy();
    ~HiveSpy();
    HiveSpy(const HiveSpy&) = delete;
    HiveSpy& operator=(const HiveSpy&) = delete;

    // Calls with this access answer the status without opening anything.
    void FailWith(LSTATUS status, REGSAM onlyAccess = 0);
    // Calls throw std::bad_alloc instead.
    void Throw();
    const std::vector<Call>& calls() const;

private:
    Seam::ScopedOverride<OrvantaUtility::StoreHiveCalls> override_;
};

// Wine's explorer.exe token (opened by the test, closed by it), and a token
// of this process that cannot be impersonated (no duplicate right). A test
// asserts ready() before it uses them.
struct Tokens
{
    Tokens();
    ::testing::AssertionResult ready() const;
    Scoped::Token explorer;
    ::testing::AssertionResult explorerFound;
    Scoped::Token refused;
};

} // namespace storetest
