// The client's localisation library, imported at load time.
#pragma once

#include <windows.h>

extern "C" {
// Same arguments and meaning as GetPrivateProfileStringW.
__declspec(dllimport) DWORD WINAPI ORVMUI_GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key,
                                                                   LPCWSTR defaultText, LPWSTR buffer,
                                                                   DWORD size, LPCWSTR path);
}
