// Stand-in localisation library: profile reads go straight to Windows.
#include <windows.h>

extern "C" DWORD WINAPI ORVMUI_GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultText,
                                                       LPWSTR buffer, DWORD size, LPCWSTR path)
{
    return GetPrivateProfileStringW(section, key, defaultText, buffer, size, path);
}
