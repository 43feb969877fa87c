// A process that only waits; the tests copy it under another name (such as
// explorer.exe) and end it themselves.
#include <windows.h>

int main()
{
    Sleep(INFINITE);
    return 0;
}
