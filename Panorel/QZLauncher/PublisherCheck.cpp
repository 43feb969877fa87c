#include "PublisherCheck.h"

#include "Scoped.h"

#include <softpub.h>

#include <cstddef>
#include <cwchar>
#include <new>

static_assert(offsetof(WINTRUST_DATA, dwUIContext) + sizeof(DWORD) == kWinTrustDataSize, "WINTRUST_DATA layout");
static_assert(sizeof(WINTRUST_FILE_INFO) == kWinTrustFileInfoSize, "WINTRUST_FILE_INFO layout");
#ifndef WTD_DISABLE_MD2_MD4
#define WTD_DISABLE_MD2_MD4 0x00002000
#endif
static_assert(kTrustProviderFlags ==
                  (WTD_REVOCATION_CHECK_CHAIN | WTD_CACHE_ONLY_URL_RETRIEVAL | WTD_DISABLE_MD2_MD4),
              "provider flags");

namespace {

GUID VerifyAction()
{
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    return action;
}

// No interactive user interface for any verification.
HWND NoWindow()
{
    return static_cast<HWND>(INVALID_HANDLE_VALUE);
}

CRYPT_PROVIDER_SGNR* FirstSigner(const WINTRUST_DATA& data)
{
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    if (!provider) {
        return nullptr;
    }
    return WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
}

PCCERT_CONTEXT FirstSignerCertificate(const WINTRUST_DATA& data)
{
    CRYPT_PROVIDER_SGNR* signer = FirstSigner(data);
    if (!signer) {
        return nullptr;
    }
    CRYPT_PROVIDER_CERT* certificate = WTHelperGetProvCertFromChain(signer, 0);
    if (!certificate) {
        return nullptr;
    }
    return certificate->pCert;
}

} // namespace

bool SignerChainIsTrusted(const WINTRUST_DATA& data)
{
    CRYPT_PROVIDER_SGNR* signer = FirstSigner(data);
    if (!signer || !signer->pChainContext) {
        return false;
    }
    // Only what an Authenticode verification never accepts; revocation and
    // time are left to the trust provider and its policy settings.
    const DWORD broken = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;
    return (signer->pChainContext->TrustStatus.dwErrorStatus & broken) == 0;
}

LONG VerifyFileTrust(const wchar_t* filePath, WINTRUST_DATA& data, WINTRUST_FILE_INFO& fileInfo)
{
    fileInfo = WINTRUST_FILE_INFO{};
    fileInfo.cbStruct = kWinTrustFileInfoSize;
    fileInfo.pcwszFilePath = filePath;
    fileInfo.hFile = nullptr;
    fileInfo.pgKnownSubject = nullptr;

    data = WINTRUST_DATA{};
    data.cbStruct = kWinTrustDataSize;
    data.pPolicyCallbackData = nullptr;
    data.pSIPClientData = nullptr;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.hWVTStateData = nullptr;
    data.pwszURLReference = nullptr;
    data.dwProvFlags = kTrustProviderFlags;
    data.dwUIContext = 0;

    GUID action = VerifyAction();
    return WinVerifyTrust(NoWindow(), &action, &data);
}

bool GetSignerName(const WINTRUST_DATA& data, wchar_t** signerName)
{
    if (!signerName) {
        return false;
    }
    PCCERT_CONTEXT certificate = FirstSignerCertificate(data);
    if (!certificate) {
        return false;
    }
    const DWORD length = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (length == 0 || length > kSignerNameMaxChars) {
        return false;
    }
    Scoped::HeapString<wchar_t> name(new (std::nothrow) wchar_t[length]());
    if (!name) {
        return false;
    }
    if (CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.get(), length) == 0) {
        return false;
    }
    name.get()[length - 1] = L'\0';
    *signerName = name.release();
    return true;
}

void CloseTrustState(WINTRUST_DATA& data)
{
    // The owner closes a state only while the state action says a
    // verification kept one; it does nothing otherwise.
    Scoped::WinTrustState state(&data);
}

bool IsSignedByPublisher(const wchar_t* filePath, const wchar_t* publisherName)
{
    // An empty publisher would be contained in every signer's name.
    if (!filePath || !publisherName || !*publisherName) {
        return false;
    }
    WINTRUST_FILE_INFO fileInfo{};
    WINTRUST_DATA data{};
    const LONG status = VerifyFileTrust(filePath, data, fileInfo);
    const Scoped::WinTrustState state(&data);
    // Only a verified signature counts: "no signature" never reaches the signer
    // test, even if the state should hold a signer.
    if (status != ERROR_SUCCESS) {
        return false;
    }
    // Some trust providers answer success for a chain that ends in an unknown
    // root or in nothing at all; the signer's own chain must end in a trusted root.
    if (!SignerChainIsTrusted(data)) {
        return false;
    }
    Scoped::HeapString<wchar_t> name;
    if (!GetSignerName(data, name.put())) {
        return false;
    }
    return std::wcsstr(name.get(), publisherName) != nullptr;
}
