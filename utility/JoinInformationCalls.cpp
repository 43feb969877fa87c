#include "JoinInformationCalls.h"

namespace OrvantaUtility {
namespace {

// netapi32 is imported by this library (the workstation and classic join
// queries), so it stays loaded and needs no reference of our own.
AadJoinCalls FindPlatformAadJoinCalls()
{
    AadJoinCalls calls{};
    const HMODULE netapi = GetModuleHandleW(L"netapi32.dll");
    if (netapi == nullptr) {
        return calls;
    }
    const FARPROC get = GetProcAddress(netapi, "NetGetAadJoinInformation");
    const FARPROC free = GetProcAddress(netapi, "NetFreeAadJoinInformation");
    // A record that cannot be freed is not asked for.
    if (get == nullptr || free == nullptr) {
        return calls;
    }
    calls.NetGetAadJoinInformation = reinterpret_cast<decltype(calls.NetGetAadJoinInformation)>(
        reinterpret_cast<void (*)()>(get));
    calls.NetFreeAadJoinInformation = reinterpret_cast<decltype(calls.NetFreeAadJoinInformation)>(
        reinterpret_cast<void (*)()>(free));
    return calls;
}

constexpr JoinInformationCalls kPlatformCalls = {&NetGetJoinInformation, &NetApiBufferFree,
                                                 &FindPlatformAadJoinCalls};
Seam::Hook<JoinInformationCalls> gJoinCalls(kPlatformCalls);

} // namespace

const JoinInformationCalls& PlatformJoinInformationCalls()
{
    return kPlatformCalls;
}

Seam::Hook<JoinInformationCalls>& JoinInformationCallsHook()
{
    return gJoinCalls;
}

} // namespace OrvantaUtility
