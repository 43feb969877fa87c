// Registry places of the installed Nimbrel application, written out as the
// tests expect them (not taken from the helper, so a wrong key in the helper
// shows as a failure).
#pragma once

#include <windows.h>

#include <string>

namespace nimbreltest {

const std::wstring kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvantaWaypostPackWeb";
const std::wstring kStillwakeUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvantaStillwakeV2";
const std::wstring kKuaClient = L"Software\\Orvanta\\Install\\KUA Client";
const std::wstring kInstall = L"SOFTWARE\\Orvanta\\Install";
const std::wstring kOrvanta = L"SOFTWARE\\Orvanta";
const std::wstring kSparvel = L"Software\\Orvanta\\Sparvel";
const std::wstring kTesselSr = L"Software\\Orvanta\\Tessel\\SR";

const HKEY HKLM = HKEY_LOCAL_MACHINE;
const HKEY HKCU = HKEY_CURRENT_USER;

} // namespace nimbreltest
