// Child program of the device-information tests: the questions whose answers
// depend on the Windows version the process is shown (Wine's per-program
// setting), and the country and language as the system gives them. One
// question per run; prints "<question>=<answer>" and "kernel=<major>.<minor>.<build>".
#include <windows.h>

#include <cstdio>
#include <string>

#include "DeviceUtilityFunctions.h"

namespace {

void Print(const char* key, const std::wstring& value)
{
    std::printf("%s=%ls\n", key, value.c_str());
}

std::wstring Ask(void (OrvantaUtility::DeviceUtilityFunctions::*question)(wchar_t*, int))
{
    wchar_t answer[260] = {};
    OrvantaUtility::DeviceUtilityFunctions device;
    (device.*question)(answer, 260);
    return answer;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return 3;
    }
    using Device = OrvantaUtility::DeviceUtilityFunctions;
    const std::string question = argv[1];
    RTL_OSVERSIONINFOEXW kernel{};
    kernel.dwOSVersionInfoSize = sizeof kernel;
    using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    rtlGetVersion(reinterpret_cast<PRTL_OSVERSIONINFOW>(&kernel));
    std::printf("kernel=%lu.%lu.%lu\n", kernel.dwMajorVersion, kernel.dwMinorVersion, kernel.dwBuildNumber);

    if (question == "os-version") {
        Print("os-version", Ask(&Device::GetOSVersion));
    } else if (question == "os-name") {
        Print("os-name", Ask(&Device::GetOSName));
    } else if (question == "major-minor") {
        DWORD major = 77;
        DWORD minor = 77;
        Device device;
        const bool answered = device.GetOSMajorMinorVersion(&major, &minor);
        std::printf("major-minor=%d %lu.%lu\n", answered ? 1 : 0, major, minor);
    } else if (question == "country") {
        Print("country", Ask(&Device::GetUserCountryCode));
    } else if (question == "language") {
        Print("language", Ask(&Device::GetUserLanguage));
    } else {
        return 3;
    }
    std::fflush(stdout);
    return 0;
}
