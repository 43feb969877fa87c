#include "Trace.h"

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    return LauncherDllMain(module, reason, reserved);
}
