// One try of qzdesktop.exe: stays on Wine's desktop while its desktop process
// runs.
//   qzdesktopuser.exe <ready file>
// Asking for the desktop window is what brings the desktop process
// (explorer.exe /desktop) up; Wine waits up to ten seconds for it. Once
// explorer.exe made the window, writes its process id to the ready file,
// keeps a window of its own on the desktop and waits until explorer.exe
// leaves. Exit code 3 when it left, 1 when no explorer.exe made the desktop
// window, 2 on any other failure.
#include "DesktopTry.h"
#include "Scoped.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

using DesktopTry::kFailed;
using DesktopTry::kLeft;
using DesktopTry::kNotUp;

// The process that made the desktop window, when it is explorer.exe.
Scoped::Handle DesktopProcess(DWORD& id)
{
    id = 0;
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
        std::fprintf(stderr, "usage: qzdesktopuser <ready file>\n");
        return kFailed;
    }
    DWORD id = 0;
    const Scoped::Handle desktop = DesktopProcess(id);
    if (!desktop) {
        std::fprintf(stderr, "qzdesktopuser: no explorer.exe made the desktop window (its owner is process %lu)\n", id);
        return kNotUp;
    }
    // A window of our own keeps this program on the desktop; message-only, so
    // that no broadcast waits for it.
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"qzdesktopuser";
    const Scoped::WindowClass registered({RegisterClassW(&windowClass), windowClass.hInstance});
    const Scoped::Window window(registered ? CreateWindowExW(0, windowClass.lpszClassName, L"qzdesktopuser", 0, 0, 0,
                                                             0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr)
                                           : nullptr);
    if (!window) {
        std::fprintf(stderr, "qzdesktopuser: cannot make a window: %lu\n", GetLastError());
        return kFailed;
    }
    if (!WriteReady(argv[1], id)) {
        std::fprintf(stderr, "qzdesktopuser: cannot write %ls: %lu\n", argv[1], GetLastError());
        return kFailed;
    }
    std::fprintf(stderr, "qzdesktopuser: explorer.exe (process %lu) runs\n", id);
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
            std::fprintf(stderr, "qzdesktopuser: explorer.exe (process %lu) has left\n", id);
            return kLeft;
        }
        std::fprintf(stderr, "qzdesktopuser: cannot wait: %lu\n", GetLastError());
        return kFailed;
    }
}
