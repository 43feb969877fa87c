// Keeps Wine's desktop up for as long as it runs. Wine starts its desktop
// process (explorer.exe /desktop) when a program first needs the desktop, waits
// up to ten seconds for it to settle, and lets it go about a second after the
// last other program on the desktop has ended. Single-threaded COM and the
// logged-on user's token both need that process, so a run of short programs
// would keep meeting a desktop process that is gone, leaving or still coming
// up. This program stays on the desktop, so the desktop process stays too.
//   qzdesktop.exe <ready file>
// Once the desktop process runs, writes its process id to the ready file and
// waits until it is ended (scripts/wine-prefix.sh stop). Exit code 1 when no
// desktop process came up, or when it left while this program waited.
#include "Scoped.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The process that made the desktop window, when it is explorer.exe.
Scoped::Handle DesktopProcess(DWORD& id)
{
    id = 0;
    // Asking for the desktop window is what brings the desktop process up.
    GetWindowThreadProcessId(GetDesktopWindow(), &id);
    if (id == 0 || id == GetCurrentProcessId()) {
        return {};
    }
    Scoped::Handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!process || !QueryFullProcessImageNameW(process.get(), 0, path, &size)) {
        return {};
    }
    const wchar_t* name = std::wcsrchr(path, L'\\');
    return _wcsicmp(name != nullptr ? name + 1 : path, L"explorer.exe") == 0 ? std::move(process) : Scoped::Handle();
}

bool WriteReady(const wchar_t* path, DWORD id)
{
    const std::string text = std::to_string(id) + "\n";
    DWORD written = 0;
    const Scoped::Handle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    return file && WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: qzdesktop <ready file>\n");
        return 2;
    }
    DWORD id = 0;
    const Scoped::Handle desktop = DesktopProcess(id);
    if (!desktop) {
        std::fprintf(stderr, "qzdesktop: no explorer.exe made the desktop window (its owner is process %lu)\n", id);
        return 1;
    }
    // A window of our own keeps this program on the desktop; message-only, so
    // that no broadcast waits for it.
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"qzdesktop";
    const HWND window = RegisterClassW(&windowClass) != 0
                            ? CreateWindowExW(0, windowClass.lpszClassName, L"qzdesktop", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                              nullptr, windowClass.hInstance, nullptr)
                            : nullptr;
    if (window == nullptr) {
        std::fprintf(stderr, "qzdesktop: cannot make a window: %lu\n", GetLastError());
        return 1;
    }
    if (!WriteReady(argv[1], id)) {
        std::fprintf(stderr, "qzdesktop: cannot write %ls: %lu\n", argv[1], GetLastError());
        return 1;
    }
    std::fprintf(stderr, "qzdesktop: explorer.exe (process %lu) runs\n", id);
    const HANDLE waitFor = desktop.get();
    for (;;) {
        const DWORD woken = MsgWaitForMultipleObjects(1, &waitFor, FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0 + 1) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageW(&message);
            }
            continue;
        }
        if (woken == WAIT_OBJECT_0) {
            std::fprintf(stderr, "qzdesktop: explorer.exe (process %lu) has left\n", id);
        } else {
            std::fprintf(stderr, "qzdesktop: cannot wait: %lu\n", GetLastError());
        }
        DestroyWindow(window);
        return 1;
    }
}
