#include "FennimarPolicy.h"

#include <sstream>

#include "AdministratorChecks.h"
#include "NimbrelRegistry.h"
#include "RegUtil.h"

namespace OrvantaUtility {
namespace {

using NimbrelRegistry::kHalvaneKey;
using NimbrelRegistry::kPoliciesKey;

// Each read has a RegUtil of its own, gone after it. As every DWORD read of
// the registry helper, it takes a value of 1 to 4 bytes of any type.
DWORD ReadPolicyDword(HKEY root, const wchar_t* subKey, const wchar_t* valueName)
{
    RegUtil reader;
    DWORD value = kFennimarPolicyNotConfigured;
    reader.ReadDword(root, subKey, valueName, &value, kFennimarPolicyNotConfigured, NimbrelRegistry::kPlainReadMask);
    return value;
}

bool IsStandardUser(const QWMHelperSecurityCalls& calls)
{
    return CurrentUserAdministratorAnswer(calls) == AdministratorAnswer::StandardUser;
}

// A user's 0 switches it off whatever the machine-wide value; the value for
// all standard users applies only to a user whom the check found to be one,
// never to an administrator nor to a user it could not decide.
bool EnabledFrom(bool allowed, DWORD forUser, DWORD forAll, bool standardUser)
{
    return allowed && (forUser == 1 || (forUser != 0 && forAll == 1 && standardUser));
}

} // namespace

bool FennimarAllowedOnMachine()
{
    DWORD value = ReadPolicyDword(HKEY_LOCAL_MACHINE, kPoliciesKey, L"AllowFennimarOnMachine");
    if (value == kFennimarPolicyNotConfigured) {
        value = ReadPolicyDword(HKEY_LOCAL_MACHINE, kHalvaneKey, L"FSOMode");
    }
    return value == 1;
}

DWORD FennimarEnabledForUser()
{
    return ReadPolicyDword(HKEY_CURRENT_USER, kPoliciesKey, L"EnableFennimarForUser");
}

DWORD FennimarEnabledForAllStandardUsers()
{
    return ReadPolicyDword(HKEY_LOCAL_MACHINE, kPoliciesKey, L"EnableFennimarForAllStandardUsers");
}

bool FennimarEnabledOrFalse(const QWMHelperSecurityCalls& calls)
{
    try {
        const bool allowed = FennimarAllowedOnMachine();
        const DWORD forAll = FennimarEnabledForAllStandardUsers();
        const DWORD forUser = FennimarEnabledForUser();
        return EnabledFrom(allowed, forUser, forAll, IsStandardUser(calls));
    } catch (...) {
        return false;
    }
}

std::string FennimarStatusText(const QWMHelperSecurityCalls& calls)
{
    const bool allowed = FennimarAllowedOnMachine();
    const DWORD forUser = FennimarEnabledForUser();
    const DWORD forAll = FennimarEnabledForAllStandardUsers();
    const bool standardUser = IsStandardUser(calls);
    // From the values shown, not from a second round of reads and checks.
    const bool enabled = EnabledFrom(allowed, forUser, forAll, standardUser);
    std::ostringstream text;
    text << "FennimarAllowed:" << static_cast<int>(allowed) << ";EnabledForUser:" << static_cast<int>(forUser)
         << ";EnabledForAllStandardUsers:" << static_cast<int>(forAll)
         << ";IsStandardUser:" << static_cast<int>(standardUser) << ";FennimarEnabled:" << static_cast<int>(enabled);
    return text.str();
}

} // namespace OrvantaUtility
