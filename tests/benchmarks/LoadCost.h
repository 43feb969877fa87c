// Load and unload of the launcher DLL beside a DLL that does nothing.
#pragma once

#include <string>
#include <vector>

// Names of the DLLs a PE image imports (its import directory), in table
// order; empty when the bytes are not a 64-bit image.
std::vector<std::string> ImportedDllNames(const std::string& image);

// Times LoadLibrary + FreeLibrary rounds of QZLauncher.dll and of the trivial
// DLL beside this program, with the system DLLs that they and the client's
// libraries beside them import already loaded as in a host, and prints both
// and their ratio, or why it could not measure. The client's libraries
// (orvmui.dll) load and unload with the DLL in each round, as in a host,
// only when this process has not loaded them itself.
void ReportLoadCost();
