// Stands in for one of the client's executables: the tests copy it under the
// executable's name into a fake install folder. It signals the event named on
// its command line once it runs, then waits until the test ends it.
#include <windows.h>

#include <shellapi.h>

#include "Scoped.h"

int main()
{
    int count = 0;
    const Scoped::LocalMemory<LPWSTR*> arguments(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!arguments || count < 2) {
        return 2;
    }
    const Scoped::Handle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, arguments.get()[1]));
    if (!ready) {
        return 3;
    }
    SetEvent(ready.get());
    Sleep(INFINITE);
    return 0;
}
