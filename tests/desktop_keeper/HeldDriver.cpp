// A graphics driver that holds Wine's desktop process back, for the desktop
// keeper test's own prefix (its Graphics driver list names "qzheld" first).
// explorer.exe loads the listed drivers before it makes the desktop window, so
// a load that takes longer than Wine's ten-second wait makes a slow desktop
// process without a race. Only the first desktop process that sees
// QZ_HELD_DESKTOP (the path of a file that does not exist yet) is held: it
// writes its process id there, waits, and then, like every other load, fails,
// so explorer.exe goes on to the next driver in the list.
#include "Scoped.h"

#include <windows.h>

#include <string>

namespace {

// Longer than the ten seconds Wine waits for its desktop process.
constexpr DWORD kHoldMs = 15000;

void HoldFirstDesktopProcess()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"QZ_HELD_DESKTOP", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return;
    }
    // CREATE_NEW: one desktop process is held, however many come.
    const Scoped::Handle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    if (!file) {
        return;
    }
    const std::string id = std::to_string(GetCurrentProcessId()) + "\n";
    DWORD written = 0;
    if (!WriteFile(file.get(), id.data(), static_cast<DWORD>(id.size()), &written, nullptr) || written != id.size()) {
        return;
    }
    Sleep(kHoldMs);
}

} // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH) {
        return TRUE;
    }
    HoldFirstDesktopProcess();
    return FALSE;
}
