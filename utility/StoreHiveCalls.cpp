#include "StoreHiveCalls.h"

namespace OrvantaUtility {
namespace {

constexpr StoreHiveCalls kPlatformCalls = {&RegOpenCurrentUser};
Seam::Hook<StoreHiveCalls> gHiveCalls(kPlatformCalls);

} // namespace

const StoreHiveCalls& PlatformStoreHiveCalls()
{
    return kPlatformCalls;
}

Seam::Hook<StoreHiveCalls>& StoreHiveCallsHook()
{
    return gHiveCalls;
}

} // namespace OrvantaUtility
