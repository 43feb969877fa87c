// Stands in for one of the client's executables: the tests copy it under the
// executable's name into a fake install folder. It signals the event named on
// its command line once it runs, then waits until the test ends it.
#include <windows.h>

#include <shellapi.h>

int main()
{
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count < 2) {
        return 2;
    }
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, arguments[1]);
    LocalFree(arguments);
    if (ready == nullptr) {
        return 3;
    }
    SetEvent(ready);
    CloseHandle(ready);
    Sleep(INFINITE);
    return 0;
}
