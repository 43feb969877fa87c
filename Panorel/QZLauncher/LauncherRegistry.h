// The launcher's registry values: the key they live under and the one read
// they all go through.
#pragma once

#include <windows.h>

#include <string>

// "SOFTWARE\Orvanta\Halvane\Panorel": the per-user viewer switch under
// HKEY_CURRENT_USER, the legacy-viewer values under both roots.
extern const wchar_t kPanorelKey[];

// REG_DWORD read in the process's own view; a value of another type or size
// counts as absent. The output is written only on success.
bool ReadRegistryDword(HKEY root, const std::wstring& subKey, const std::wstring& valueName, DWORD* value);
