// The session's explorer.exe token and the administrator checks of the
// Nimbrel application helper, made through a table of Windows calls
// (QWMHelperSecurityCalls) and releasing everything through the same table.
// They answer false (or nothing) when a call they depend on fails; what a
// call throws passes through, for the caller to turn into its answer.
#pragma once

#include <windows.h>

#include "QWMHelperSecurityCalls.h"
#include "Scoped.h"

namespace OrvantaUtility {

using SecurityCallHandle = Scoped::ApiHandle<const QWMHelperSecurityCalls>;

// The token (TOKEN_QUERY | TOKEN_DUPLICATE) of the first explorer.exe in the
// caller's session; later ones are not looked at, even when that one cannot
// be opened.
SecurityCallHandle FindSessionExplorerToken(const QWMHelperSecurityCalls& calls);

// The caller's effective token is in BUILTIN\Administrators; a failing
// membership call counts as no membership.
bool EffectiveTokenIsAdministrator(const QWMHelperSecurityCalls& calls);

// What the current user's administrator check found. Unknown when a call it
// needed failed: such a user is neither taken for an administrator nor for a
// standard user.
enum class AdministratorAnswer
{
    Administrator,
    StandardUser,
    Unknown,
};

// An administrator when the effective token is an administrator's, or the
// thread's (else the process's) token is a split token, elevated or not; a
// standard user only when the membership call answered no and the token's
// elevation type is the default one.
AdministratorAnswer CurrentUserAdministratorAnswer(const QWMHelperSecurityCalls& calls);
bool CurrentUserIsAdministrator(const QWMHelperSecurityCalls& calls);

// The user of the interactive desktop (the session's explorer.exe, else this
// process) is an administrator, a split token counting by its elevated half.
// The caller's own membership counts only when this process's token is used.
bool InteractiveUserIsAdministrator(const QWMHelperSecurityCalls& calls);

} // namespace OrvantaUtility
