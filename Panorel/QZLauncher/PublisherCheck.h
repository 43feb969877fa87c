// Authenticode check that the viewer executable is signed by the maker.
#pragma once

#include <windows.h>
#include <wintrust.h>

// True exactly when the file's signature verifies and the simple display name of
// its first signer's certificate contains `publisherName` (case-sensitive).
bool IsSignedByPublisher(const wchar_t* filePath, const wchar_t* publisherName);

// Fills `data` and `fileInfo` for a whole-chain verification without user
// interface, keeps the verification state and answers WinVerifyTrust's status.
// `fileInfo` is pointed to by `data` and must outlive CloseTrustState(data).
LONG VerifyFileTrust(const wchar_t* filePath, WINTRUST_DATA& data, WINTRUST_FILE_INFO& fileInfo);

// First signer's simple display name into a new buffer that the caller owns
// (a Scoped::HeapString<wchar_t> through put()); false, output untouched, when
// there is no signer or the name is not 1..1024 characters with its NUL.
bool GetSignerName(const WINTRUST_DATA& data, wchar_t** signerName);

// After a successful verification: the first signer's certificate chain is
// complete and ends in a trusted root.
bool SignerChainIsTrusted(const WINTRUST_DATA& data);

// Releases the verification state that VerifyFileTrust kept; nothing otherwise.
void CloseTrustState(WINTRUST_DATA& data);

constexpr DWORD kWinTrustDataSize = 80;      // the layout that ends with dwUIContext
constexpr DWORD kWinTrustFileInfoSize = 32;
constexpr DWORD kSignerNameMaxChars = 1024;  // including the NUL
constexpr DWORD kTrustProviderFlags = 0x3040; // chain revocation, cached URLs only, no MD2/MD4
