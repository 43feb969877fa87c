// Helper for questions about the installed Nimbrel application (and, in
// Stillwake mode, the installed Stillwake application): where and how it is
// installed, which versions are present, whether its processes run.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "EnvChecker.h"
#include "FileUtil.h"
#include "IRegUtil.h"
#include "Registry.h"

// A plain class, made for one question or a few and then discarded; used by
// one thread at a time. It keeps no state beyond its helpers and two flags.
class QWMHelper
{
public:
    // Its own RegUtil, EnvChecker, FileUtil and Registry.
    QWMHelper();
    // Other implementations of the four helpers. Any of them null:
    // std::invalid_argument "unable to create QWMHelper object". The helper
    // keeps the two shared pointers and copies of the two objects; the copies
    // use the originals' wrappers, each released after its last user.
    QWMHelper(std::shared_ptr<OrvantaUtility::IRegUtil> regUtil, const OrvantaUtility::EnvChecker* envChecker,
              const OrvantaUtility::FileUtil* fileUtil, std::shared_ptr<IRegistry> registry);
    ~QWMHelper();

    // The registry view rule (OrvantaUtility::AdjustSamForPackageType): clears
    // KEY_WOW64_32KEY for a native process on an x64 or ARM64 package.
    static void AdjustSamForPackageType(REGSAM* sam);

    // REG_SZ from HKLM, else (only when the machine read fails) from HKCU, in
    // the package view; "" when both fail. An empty machine value is the answer.
    std::wstring ReadStringHklmThenHkcu(std::wstring subKey, std::wstring valueName);
    // RegGetValueW, retried in the 32-bit view when it fails; a value found
    // only there sets usedWow6432View. The status of the last call made. The
    // retry is given the caller's buffer size again, not what the failed call
    // reported it would need.
    LSTATUS RegGetValueWithWow6432Fallback(HKEY root, const wchar_t* subKey, const wchar_t* valueName, DWORD flags,
                                           DWORD* type, void* data, DWORD* size);

    // From now on this object reads the Stillwake uninstall key.
    void SetStillwakeMode();
    // A value could be read only in the 32-bit view (never cleared).
    bool UsedWow6432View() const { return usedWow6432View; }

    // The uninstall key of the Nimbrel application, or of the Stillwake
    // application in Stillwake mode; a constant text.
    const wchar_t* GetUninstallKeyPath() const;

    // Install data, each read from HKLM, else HKCU, in the package view; ""
    // when absent. The install folder ends in a backslash as stored.
    std::wstring GetInstallFolder();
    std::wstring GetStillwakeInstallPath();
    std::wstring GetCrashpadHandlerPath();
    std::wstring GetSentryDllPath();

    // The Program Files folder followed by "\Orvanta" into dst (260
    // characters). 0 on success; ERANGE when the text would not fit and
    // ENOENT when the folder is unknown, dst then holding "". EINVAL for a
    // null dst.
    int GetVendorProgramFilesFolder(wchar_t* dst);

    // The uninstall key holds "ApplicationType" (HKLM, else HKCU; any type of
    // up to 1024 bytes).
    bool IsPackagedInstall();
    // "InstallType" of the uninstall key is "StoreWin32" in any letter case,
    // blanks around it ignored (HKLM, else HKCU).
    bool IsStoreInstall();
    // Machine "is_admin" of the install key is non-zero, in the process's
    // view, else in the 32-bit view.
    bool IsPerMachineInstall();
    // "QwmPackageType" of the per-machine or per-user install, UTF-8; "" when
    // absent.
    std::string GetPackageType();
    // Bit 0: "IsSWKInstalled", bit 1: "IsQWMInstalled", each set when the text
    // is "true" in any letter case.
    int GetInstalledProducts();
    // Reads the uninstall key's "UninstallString" (REG_SZ, up to 259
    // characters; the 32-bit view when the process's view lacks it) from HKCU
    // or HKLM; false when it cannot be read. dst gets the name of the folder
    // that holds the uninstaller, "" when the name does not fit in dstSize
    // characters with its terminator; nothing is written for a null dst or a
    // size below 1.
    bool GetUninstallerFolderName(bool fromHkcu, wchar_t* dst, int dstSize);

    // Operations that read nothing of a helper object.

    // Whether the whole text is a GUID in 8-4-4-4-12 hexadecimal form, each
    // brace optional on its own. The empty text is not.
    static bool IsValidGuid(const std::string& text);
    // The same for a wide text, narrowed by keeping the low byte of each unit.
    static bool IsValidGuidW(const wchar_t* text);
    // Seconds since 1970-01-01 UTC, the remainder dropped; earlier times are negative.
    static std::int64_t FileTimeToUnixTime(const FILETIME* fileTime);

    // Published-app session, administrator and Fennimar policy checks; none throws.

    // The current process's session shows a published application:
    // "PublishedName" of HKLM "Software\Orvanta\Kua\Session\<id>\Connection"
    // is not empty (64-bit view, else the package view). *sessionId gets the
    // session id whatever the answer (a null pointer is allowed); when the id
    // cannot be had the answer is false and *sessionId is left alone.
    bool IsPublishedAppSession(DWORD* sessionId);
    // A published-app session whose "InitialProgram" (same key and views) is
    // not empty.
    bool HasPublishedInitialProgram();
    // The session has an initial program and the machine's
    // "RunQWMInPublishedAppSession" (package view) is zero or absent.
    bool ShouldSkipInPublishedAppSession();
    // The user of the interactive desktop (the session's explorer.exe, else
    // this process) is an administrator: the caller's effective token is one,
    // or, from Windows 6 on, the user's token (a split token by its elevated
    // half) is a member of BUILTIN\Administrators. The static checks make
    // their Windows calls through QWMHelperSecurityCallsHook(); a failing
    // call answers false or null.
    static bool IsInteractiveUserAdmin();
    // The token (TOKEN_QUERY | TOKEN_DUPLICATE) of the first explorer.exe in
    // this process's session, or null. The caller closes it.
    static HANDLE GetSessionExplorerToken();
    // The caller's effective token is in BUILTIN\Administrators, or the
    // thread's (else the process's) token is a split administrator token,
    // elevated or not.
    static bool IsCurrentUserAdmin();
    // The caller's effective token is in BUILTIN\Administrators.
    static bool IsMemberOfAdministrators();
    // Machine policy "AllowFennimarOnMachine" is 1; when it is not configured,
    // "FSOMode" of "Software\Orvanta\Halvane" is 1.
    static bool IsFennimarAllowedOnMachine();
    // The user's and the all-standard-users policy values, 0xFFFFFFFF when not
    // configured: absent, or not a four-byte REG_DWORD.
    static DWORD ReadEnableFennimarForUser();
    static DWORD ReadEnableFennimarForAllStandardUsers();
    // Allowed on the machine, and the user's policy is 1, or it is not 0 and
    // the policy for all standard users is 1 and the user is not an
    // administrator.
    bool IsFennimarEnabled();
    // "FennimarAllowed:<0|1>;EnabledForUser:<n>;EnabledForAllStandardUsers:<n>;
    // IsStandardUser:<0|1>;FennimarEnabled:<0|1>" (one line, no blanks, the
    // policy values as signed numbers) into dst, cut to size - 1 characters
    // and terminated; nothing is written for a null dst or a size of 0.
    void GetFennimarStatus(char* dst, size_t size);

private:
    std::shared_ptr<OrvantaUtility::IRegUtil> regUtil;
    OrvantaUtility::EnvChecker envChecker;
    OrvantaUtility::FileUtil fileUtil;
    std::shared_ptr<IRegistry> registry;
    bool stillwakeMode = false;
    bool usedWow6432View = false;
};
