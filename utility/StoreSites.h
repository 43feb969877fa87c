// The store client's site keys and the Tessel store tree as QWMHelper reads
// them: one StoreRecord per site key, the walk over the site keys, a store's
// gateways, and the hive of the thread's user opened through StoreHiveCalls.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "IRegUtil.h"
#include "Scoped.h"
#include "StoreRecord.h"

namespace OrvantaUtility {

// The full key path ("<Sites>\<name>", under root) of each site that can be
// enumerated, by index from 0 up to the count taken once at the start; a site
// that goes meanwhile is skipped. Nothing when the Sites key does not open or
// has no subkey. The path is built without a fixed buffer, so a site with a
// name of the full 255 characters is not lost.
void ForEachStoreSite(HKEY root, const std::function<void(const std::wstring& sitePath)>& perSite);

// One record per site under root, in enumeration order; every value read
// through regUtil's ReadString (KEY_READ, REG_SZ), one that is missing or
// cannot be read leaving its default.
std::vector<StoreRecord> ReadStoreSites(IRegUtil& regUtil, HKEY root);

// The first record whose serviceRecordId is exactly id, else a default record.
StoreRecord FirstStoreWithServiceRecordId(const std::vector<StoreRecord>& records, const std::wstring& id);

// The hive root of the thread's user (RegOpenCurrentUser through the seam);
// root holds nothing on failure.
LSTATUS OpenThreadUserHive(REGSAM access, Scoped::RegKey& root);

// "PELMConfiguredStoreSRID" of the thread's user's hive (up to 259
// characters); "" when any step fails.
std::wstring ReadThreadUserPelmStoreId();

// "LogonPoint" of each gateway subkey of userRoot\gatewaysPath that holds one
// of up to 259 characters, in enumeration order; with defaultOnly, gateways
// whose REG_DWORD "IsDefault" is 0 are left out.
std::vector<std::wstring> ReadStoreGatewayLogonPoints(HKEY userRoot, const std::wstring& gatewaysPath,
                                                      bool defaultOnly);

} // namespace OrvantaUtility
