// Helpers of the file helper's tests: a helper over recording wrappers, a
// cryptography object over CryptoAPI, token sources, the child program, times,
// links and access lists.
#pragma once

#include <windows.h>

#include <wincrypt.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FileApiFakes.h"
#include "FileUtil.h"
#include "ICryptApi.h"
#include "IEnvChecker.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

namespace filetest {

// A file helper over a recording file wrapper and a scripted token wrapper,
// both kept in view by the test.
struct Recorded
{
    Recorded() : files(new utiltest::RecordingFileApi), tokens(new utiltest::ScriptedTokenApi), util(files, tokens) {}
    utiltest::RecordingFileApi* files;
    utiltest::ScriptedTokenApi* tokens;
    OrvantaUtility::FileUtil util;

    // Closes of a file through the token wrapper.
    std::size_t FileCloses() const { return tokens->CallsStartingWith("CloseHandle").size(); }
};

// An ICryptApi over CryptoAPI. The digest calls go to advapi32; Transform
// decodes base64 with crypt32's CryptStringToBinaryA unless the test gives a
// transform of its own. One line per call:
//   "AcquireContext container=null provider=null type=1 flags=0xf0000000",
//   "CreateHash alg=0x8003 key=0 flags=0", "HashData 1024 flags=0",
//   "GetHashParam param=2 length=16 flags=0", "Transform 8 capacity=16 flags=0",
//   "ReleaseContext flags=0", "DestroyHash".
// A call whose name is in failWith fails with that last error (after the
// platform call for CreateHash, so that nothing is held).
class CryptoApiCrypt final : public OrvantaUtility::ICryptApi
{
public:
    CryptoApiCrypt() = default;
    ~CryptoApiCrypt();
    CryptoApiCrypt(const CryptoApiCrypt&) = delete;
    CryptoApiCrypt& operator=(const CryptoApiCrypt&) = delete;

    std::vector<std::string> calls;
    std::map<std::string, DWORD> failWith;
    std::function<BOOL(const BYTE* input, DWORD inputLength, BYTE* output, DWORD* outputLength)> transform;
    // Hash bytes as HashData received them, chunk by chunk.
    std::vector<DWORD> hashedChunks;
    // A hash destroyed after its provider was released.
    bool hashOutlivedProvider = false;

    std::size_t LiveProviders() const { return providers.size(); }
    std::size_t LiveHashes() const { return hashes.size(); }
    // The first word of each line, in order.
    std::vector<std::string> Names() const;

    BOOL AcquireContext(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD providerType,
                        DWORD flags) override;
    BOOL CreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) override;
    BOOL HashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) override;
    BOOL GetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length, DWORD flags) override;
    BOOL Transform(const BYTE* input, DWORD inputLength, BYTE* output, DWORD* outputLength, DWORD flags) override;
    BOOL ReleaseContext(HCRYPTPROV provider, DWORD flags) override;
    BOOL DestroyHash(HCRYPTHASH hash) override;

private:
    bool Fails(const std::string& name);
    std::set<HCRYPTPROV> providers;
    std::map<HCRYPTHASH, HCRYPTPROV> hashes;
};

// Token sources for utiltest::ScopedUserTokenSource.
// None at all.
HANDLE NoUserToken(OrvantaUtility::IEnvChecker& checker);
// This process's token opened for queries only: it cannot be impersonated.
HANDLE QueryOnlyToken(OrvantaUtility::IEnvChecker& checker);
// explorer.exe's token from the checker, remembered in LastGivenToken().
HANDLE RememberedExplorerToken(OrvantaUtility::IEnvChecker& checker);
// The token the last source above handed out (null before any).
HANDLE LastGivenToken();
// How many tokens the sources above handed out.
int TokensGiven();

// The child program and one run of it.
std::wstring ProbePath();
qztest::ProgramRun RunProbe(const std::wstring& arguments, const qztest::EnvList& env = {}, bool captureDebug = false);
// The probe's lines that start with key, without the key and its space.
std::vector<std::string> Values(const qztest::ProgramRun& run, const std::string& key);

// The path as Wine's Unix side knows it; "" outside Wine.
std::string UnixPath(const std::wstring& path);
// A Unix symbolic link at link pointing at target (made with the system's ln);
// false outside Wine or when it could not be made.
bool MakeUnixSymlink(const std::wstring& target, const std::wstring& link);
// Removes such a link itself, leaving its target alone.
bool RemoveUnixSymlink(const std::wstring& link);

// Sets the last-access time of a file or folder to secondsAgo before now.
bool SetLastAccess(const std::wstring& path, long long secondsAgo);
bool Exists(const std::wstring& path);

// The access mask of Everyone's allowing entries in the object's access list
// (0 when none); nullopt when the list cannot be read.
std::optional<DWORD> EveryoneMask(const std::wstring& path);
// The access list as SDDL text, "" when it cannot be read.
std::wstring DaclText(const std::wstring& path);

// What a shell link holds, read back through COM.
struct LinkContents
{
    bool loaded = false;
    std::wstring target;
    std::wstring description;
    std::wstring iconPath;
    int iconIndex = -1;
};
LinkContents ReadLink(const std::wstring& linkPath);

// True when COM is initialised on the calling thread, in any model.
bool ComInitialisedOnThisThread();

} // namespace filetest
