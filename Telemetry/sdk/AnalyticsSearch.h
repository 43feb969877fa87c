#pragma once

// Where both ways into the analytics library look for it when no folder is
// given: the client's install folder from the registry, and the library
// beside the host executable; and how both bind an export. ANSI text and the
// ANSI Windows calls throughout.

#include <windows.h>

#include <cstddef>

namespace AnalyticsSearch {

inline constexpr char kInstallKey[] = "Software\\Orvanta\\Install\\KUA Client";
inline constexpr char kInstallValue[] = "InstallFolder";

// The install folder, REG_SZ only: the machine value, else (failed or empty)
// the user value, read into the same buffer with the same size. The buffer is
// zero-filled before each read and after a failed one, so what it holds
// afterwards is always a whole value or nothing.
void ReadInstallFolder(char* buffer, DWORD size);

// The library inside the host executable's folder; else, when the install
// folder is not empty, the library under it ("Tessel\Tallyport.dll"). Null
// when neither loads.
HMODULE LoadBesideHostOrUnderInstall(const char* installFolder);

// Overwrites slot with the export of that name, null when it is missing.
template <typename Fn>
void BindExport(HMODULE module, const char* name, Fn& slot)
{
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace AnalyticsSearch
