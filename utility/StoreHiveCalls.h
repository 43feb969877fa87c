// How the Nimbrel helper's store operations open the hive of the thread's
// user, a process-wide seam (Seam.h): Wine always presents the hive, so a test
// puts a failing opener in place to see what a missing hive does.
#pragma once

#include <windows.h>

#include "Seam.h"

namespace OrvantaUtility {

struct StoreHiveCalls
{
    LSTATUS(WINAPI* openCurrentUser)(REGSAM access, PHKEY result);
};
const StoreHiveCalls& PlatformStoreHiveCalls();
Seam::Hook<StoreHiveCalls>& StoreHiveCallsHook();

} // namespace OrvantaUtility
