#pragma once

// Where the file helper's operations that run as the logged-on user get that
// user's token, a process-wide seam (Seam.h). Nothing in the product replaces
// it: tests put a source of their own in place to reach the paths where no
// usable token can be had.

#include <windows.h>

#include "IEnvChecker.h"
#include "Seam.h"

namespace OrvantaUtility {

// Answers a token that the helper then owns and closes, or null. checker is
// the operation's own temporary environment checker.
using UserTokenSource = HANDLE (*)(IEnvChecker& checker);

struct FileUtilUserTokenCalls
{
    UserTokenSource userToken;
};

// The platform's: the checker's GetExplorerToken.
const FileUtilUserTokenCalls& PlatformFileUtilUserTokenCalls();
Seam::Hook<FileUtilUserTokenCalls>& FileUtilUserTokenCallsHook();

} // namespace OrvantaUtility
