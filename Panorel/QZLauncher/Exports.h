// The functions the host calls. C linkage, one-byte bool answers.
#pragma once

extern "C" {
bool QzLauncher_Check(const wchar_t* commandLine);
bool QzLauncher_IsLegacyPanorelEnabled();
bool QzLauncher_Launch(const wchar_t* commandLine);
}
