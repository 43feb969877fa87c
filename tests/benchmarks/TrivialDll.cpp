// A DLL that does nothing: the floor a library's load and unload is compared with.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
