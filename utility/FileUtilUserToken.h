#pragma once

// Where the file helper's operations that run as the logged-on user get that
// user's token. Nothing in the product sets it: tests put a source of their
// own in place to reach the paths where no usable token can be had.

#include <windows.h>

#include "IEnvChecker.h"

namespace OrvantaUtility {

// Answers a token that the helper then owns and closes, or null. checker is
// the operation's own temporary environment checker.
using UserTokenSource = HANDLE (*)(IEnvChecker& checker);

// Puts source in place for the whole process (null: the default again, the
// checker's GetExplorerToken) and answers the source it replaced.
UserTokenSource SetFileUtilUserTokenSource(UserTokenSource source);

} // namespace OrvantaUtility
