// Helper for questions about the installed Nimbrel application (and, in
// Stillwake mode, the installed Stillwake application): where and how it is
// installed, which versions are present, whether its processes run.
#pragma once

#include <windows.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "EnvChecker.h"
#include "FileUtil.h"
#include "IRegUtil.h"
#include "JoinInfo.h"
#include "Registry.h"
#include "StoreRecord.h"

// What the Stillwake installation records of itself; each field empty when not read.
struct StillwakeVersionInfo
{
    std::wstring stillwakeVersion;
    std::wstring minSupportedQwmVersion;
    std::wstring maxSupportedQwmVersion;
};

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

    // Versions and build information.

    // The installed version into dst, cut to dstSize - 1 characters: the
    // package manifest's for a packaged install, else "DisplayVersion".
    // Nothing is written for a null dst or a size below 1.
    void GetAppVersion(wchar_t* dst, int dstSize);
    // "DisplayVersion" of the Nimbrel uninstall key (also in Stillwake mode):
    // HKLM in the package view when it is not empty, else HKCU; "" when absent.
    std::wstring GetDisplayVersion();
    // "Version" of the first "Identity" element under the top-level element
    // that follows the document's first node, in "AppxManifest.xml" beside
    // the part of the host executable's path before its first "\VFS\"; each
    // byte one character. "" when anything is missing, unreadable or the
    // paths do not fit in 259 characters.
    std::wstring GetPackageManifestVersion();
    // "SWKVersion", "MinSupportedQWMVersion", "MaxSupportedQWMVersion" under
    // "SOFTWARE\Orvanta", trimmed: HKLM's when all three are there, else
    // each as far as HKCU's reads got.
    StillwakeVersionInfo GetStillwakeVersionInfo();
    // The bytes of "Tessel\BuildInformation.txt" under the install folder,
    // exactly as stored; "" when unread or when no install folder is recorded.
    std::string ReadBuildInformation();
    // The build information holds "feature", "bugfix" or "master" (case-sensitive).
    bool IsDevelopmentBuild();
    // The host executable's file name without its extension, in the C
    // runtime's current locale; "" when it cannot be read whole or converted.
    std::string GetHostExeBaseName();
    // Always "x64".
    std::string GetArchitectureName();

    // Client processes, connection leases and launch time.

    // A running process's image is the install folder followed directly by
    // the first `length` characters of relativePath (letter case aside; the
    // install folder must be stored in its long form). False for a null path,
    // a length below 1, or when the process list cannot be taken.
    bool IsInstalledProcessRunning(const wchar_t* relativePath, int length);
    // The session engine "kuarun32.exe" runs.
    bool IsEngineRunning();
    // The session engine, else the embedded browser "Roamer\Roamer.exe", runs.
    bool IsEngineOrEmbeddedBrowserRunning();
    // One of the six sibling executables, the engine or the embedded browser
    // runs; every one of them is looked for.
    bool IsAnyClientProcessRunning();
    // "expired/examined" over the lease files of the local application-data
    // folder's "Orvanta\Pickwell\ConnectionLeases\<folder1>\<folder2>\leases"
    // (those named "CL-Comp-..." left out): a lease has expired when its
    // "validTo" time lies before the current UTC time. An entry that cannot
    // be opened for reading and writing, or holds no "validTo" time, is
    // examined and not expired. "" when the application-data folder is
    // unknown, " " when the lease folder cannot be listed.
    std::string CountExpiredConnectionLeases(const std::wstring& folder1, const std::wstring& folder2);
    // HKCU "SOFTWARE\Orvanta\KUA Client\AutoUpdate\version\<installed
    // version>" "LastSessionLaunchAttemptedTime" = the low 32 bits of the
    // current time in seconds since 1970 (REG_DWORD). Nothing is written when
    // the key would not fit in 259 characters.
    void RecordLaunchAttemptTime();

    // Operations that read nothing of a helper object.

    // Whether the whole text is a GUID in 8-4-4-4-12 hexadecimal form, each
    // brace optional on its own. The empty text is not.
    static bool IsValidGuid(const std::string& text);
    // The same for a wide text, narrowed by keeping the low byte of each unit.
    static bool IsValidGuidW(const wchar_t* text);
    // Seconds since 1970-01-01 UTC, the remainder dropped; earlier times are negative.
    static std::int64_t FileTimeToUnixTime(const FILETIME* fileTime);

    // Hybrid store configuration; device, operating-system and join facts.

    // Keys of the top-level value of the cached PELM hybrid configuration,
    // "<local application data>\Orvanta\Tessel\Storage\qwm_hybrid_pelm.json",
    // UTF-8: an object's member names in sorted order, an array's indices
    // "0", "1", ..., one "" for a string, number or boolean, none for null.
    // Empty for a missing, empty or malformed file; never throws.
    std::vector<std::string> GetHybridPelmStoreKeys();
    // The logged-on user's hybrid-flow store configuration addresses
    // (HKCU "SOFTWARE\Orvanta\Sparvel" "HybridFlowStoreConfigUrls", joined
    // with ","), UTF-8, in stored order; a trailing comma adds no item. Empty
    // when the value cannot be read or holds over 2047 characters.
    std::vector<std::string> GetHybridFlowStoreConfigUrls();
    // Appends url to that list unless an item equals it exactly; a list that
    // cannot be read (too long, say) is replaced by url alone. The list
    // written never passes 2047 characters: the oldest addresses are dropped
    // until it fits, and an address longer than that on its own is not added
    // (nothing is written). The key must exist already; a failed write is not
    // reported.
    void AddHybridFlowStoreConfigUrl(std::string url);
    // One pair (discovery address, request gateway address) when the user's
    // "Software\Orvanta\Sparvel\HybridStores" key opens, a missing value
    // reading as ""; no pair without the key.
    std::vector<std::pair<std::wstring, std::wstring>> GetHybridStores();

    // "Windows/<major>.<minor> (<DisplayVersion> Build <build>.<UBR>)": the
    // workstation's version (0.0 when it cannot be asked) and the values of
    // "SOFTWARE\Microsoft\Windows NT\CurrentVersion", "" or 0 where unread.
    std::wstring GetOsVersionText();
    // The classic join name and status and the Azure AD device join; "none",
    // "" and false when the system cannot tell.
    JoinInfo GetJoinInfo();
    // The machine's PROCESSOR_ARCHITECTURE in lower case, UTF-8; "" when it is
    // missing, not REG_SZ or longer than 127 characters.
    std::string GetProcessorArchitecture();
    // The 13 device-information field names, "ClientCapabilities" first and
    // "LastTelemetryUpdate" last.
    std::list<std::wstring> GetDeviceInfoFieldNames();

    // Stores of the store client (Sparvel) and the Tessel store tree.

    // One record per site key under "Software\Orvanta\Sparvel\Sites" of the
    // hive the thread sees as HKEY_CURRENT_USER, in enumeration order; a value
    // that is missing or cannot be read leaves its default. Empty when there
    // is no site.
    std::vector<StoreRecord> GetStores();
    // The same in the hive of the token's user, read while impersonating it;
    // a null token stands for the interactive user (explorer.exe), whose
    // token is closed again. A caller's token stays open. Empty when there is
    // no token, the impersonation is refused or the hive does not open. The
    // thread never stays impersonating, also when an exception leaves.
    std::vector<StoreRecord> GetStoresAsUser(HANDLE token);
    // The store whose "serviceRecordId" is exactly the one stored for
    // "CurrentAccount"; the first such in enumeration order, else a
    // default-constructed record.
    StoreRecord GetCurrentStore();
    // The store whose "serviceRecordId" is "PELMConfiguredStoreSRID", else a
    // default-constructed record. A missing identifier is the empty text.
    StoreRecord GetPelmConfiguredStore();
    // The same for the token's user (null: the interactive user); a missing or
    // empty identifier gives the default record without reading the stores.
    StoreRecord GetPelmConfiguredStoreAsUser(HANDLE token);
    // "LogonPoint" of each gateway of the store (up to 259 characters), in
    // enumeration order; with defaultOnly, gateways whose REG_DWORD
    // "IsDefault" is 0 are left out. With impersonate, the interactive user's
    // hive; a refused impersonation reads the thread's own. Empty for an
    // empty storeId.
    std::vector<std::wstring> GetStoreGateways(const std::wstring& storeId, bool impersonate, bool defaultOnly);
    // A value of the store's "Properties" key in HKEY_CURRENT_USER, package
    // view; "" when absent.
    std::wstring GetStoreProperty(const std::wstring& storeId, const std::wstring& name);
    // Every site's "leaseSyncTriggerCount", "leaseSyncFailuresCount" and
    // "leaseSyncExceptionCode" become the REG_SZ text "0"; nothing else is
    // written.
    void ResetLeaseSyncCounters();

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
    // this process) is an administrator: from Windows 6 on, the user's token
    // (a split token by its elevated half) is a member of
    // BUILTIN\Administrators; without an explorer.exe the caller's effective
    // token being one answers first. The static checks make
    // their Windows calls through OrvantaUtility::QWMHelperSecurityCallsHook();
    // a failing call answers false or null.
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
    // configured. As every DWORD read of the registry helper, a value of 1 to
    // 4 bytes of any type is taken (zero-extended); a larger one is absent.
    static DWORD ReadEnableFennimarForUser();
    static DWORD ReadEnableFennimarForAllStandardUsers();
    // Allowed on the machine, and the user's policy is 1, or it is not 0 and
    // the policy for all standard users is 1 and the administrator check found
    // a standard user (a check whose calls failed finds none).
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
