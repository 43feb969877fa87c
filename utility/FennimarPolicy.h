// The policy values that decide whether the desktop-lock product Fennimar is
// enabled for the user, the rule that makes one answer of them, and the
// one-line text of its inputs. Each value is read by a RegUtil of its own.
#pragma once

#include <windows.h>

#include <string>

#include "QWMHelperSecurityCalls.h"

namespace OrvantaUtility {

// What a policy value reads as when it is not configured.
constexpr DWORD kFennimarPolicyNotConfigured = 0xFFFFFFFF;

// Machine "AllowFennimarOnMachine" is 1; when it is not configured,
// "FSOMode" of the Halvane key is 1.
bool FennimarAllowedOnMachine();
// User "EnableFennimarForUser" and machine "EnableFennimarForAllStandardUsers".
DWORD FennimarEnabledForUser();
DWORD FennimarEnabledForAllStandardUsers();

// Allowed, and the user's value is 1, or it is not 0 and the value for all
// standard users is 1 and the check (asked through calls) found a standard
// user.
// False when anything throws.
bool FennimarEnabledOrFalse(const QWMHelperSecurityCalls& calls);

// "FennimarAllowed:<0|1>;EnabledForUser:<n>;EnabledForAllStandardUsers:<n>;
// IsStandardUser:<0|1>;FennimarEnabled:<0|1>", the values as signed numbers.
// What the inputs throw passes through.
std::string FennimarStatusText(const QWMHelperSecurityCalls& calls);

} // namespace OrvantaUtility
