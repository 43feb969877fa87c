// Publisher check against real Authenticode signatures made at build time; the
// test root is installed in the prefix's machine Root store by the fixture.
#include "PublisherCheck.h"
#include "Scoped.h"
#include "StandinViewer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

const wchar_t kMaker[] = L"Orvanta Systems, Inc";

// WinVerifyTrust's status where every platform agrees on it.
constexpr LONG kAnyStatus = 1;

struct SignedFile
{
    const wchar_t* name;   // under bin\signed_variants, or a viewer beside the test
    LONG status;           // WinVerifyTrust, or kAnyStatus
    const wchar_t* signer; // first signer's display name, null when none is read
    bool chainTrusted;     // SignerChainIsTrusted after verification
    bool accepted;         // IsSignedByPublisher(..., kMaker)
};

std::wstring PathOf(const wchar_t* name)
{
    const std::wstring n = name;
    if (n == L"Orvanta.Panorel.App.exe") {
        return qztest::CurrentViewerPath();
    }
    if (n == L"Legacy\\PNClassic.exe") {
        return qztest::LegacyViewerPath();
    }
    return qztest::ViewerMaterialPath(name);
}

// Windows refuses the two foreign chains in WinVerifyTrust itself
// (CERT_E_UNTRUSTEDROOT, CERT_E_CHAINING); Wine answers 0 and leaves the chain's
// error to the signer-chain test.
const SignedFile kFiles[] = {
    {L"maker.exe", 0, L"Orvanta Systems, Inc", true, true},
    {L"maker-dot.exe", 0, L"Orvanta Systems, Inc.", true, true},
    {L"Orvanta.Panorel.App.exe", 0, L"Orvanta Systems, Inc", true, true},
    {L"Legacy\\PNClassic.exe", 0, L"Orvanta Systems, Inc", true, true},
    {L"maker-case.exe", 0, L"ORVANTA SYSTEMS, INC", true, false},
    {L"other.exe", 0, L"Halcyon Widgets Ltd", true, false},
    {L"untrusted.exe", kAnyStatus, nullptr, false, false},
    {L"orphan.exe", kAnyStatus, nullptr, false, false},
    {L"tampered.exe", static_cast<LONG>(TRUST_E_BAD_DIGEST), nullptr, false, false},
    {L"unsigned.exe", static_cast<LONG>(TRUST_E_NOSIGNATURE), nullptr, false, false},
};

TEST(PublisherCheck, AnswersForEachKindOfSignature)
{
    for (const auto& f : kFiles) {
        const std::wstring path = PathOf(f.name);
        ASSERT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << testing::PrintToString(path);
        EXPECT_EQ(IsSignedByPublisher(path.c_str(), kMaker), f.accepted) << testing::PrintToString(path);
    }
}

TEST(PublisherCheck, VerificationStatusAndSignerOfEachFile)
{
    for (const auto& f : kFiles) {
        const std::wstring path = PathOf(f.name);
        WINTRUST_DATA data{};
        WINTRUST_FILE_INFO file{};
        const LONG status = VerifyFileTrust(path.c_str(), data, file);
        if (f.status != kAnyStatus) {
            EXPECT_EQ(static_cast<unsigned long>(status), static_cast<unsigned long>(f.status))
                << testing::PrintToString(path);
        }
        if (status == ERROR_SUCCESS) {
            EXPECT_EQ(SignerChainIsTrusted(data), f.chainTrusted) << testing::PrintToString(path);
        }
        if (f.signer) {
            Scoped::HeapString<wchar_t> name;
            ASSERT_TRUE(GetSignerName(data, name.put())) << testing::PrintToString(path);
            EXPECT_STREQ(name.get(), f.signer);
        }
        if (status == TRUST_E_NOSIGNATURE) {
            wchar_t* untouched = reinterpret_cast<wchar_t*>(0x1);
            EXPECT_FALSE(GetSignerName(data, &untouched));
            EXPECT_EQ(untouched, reinterpret_cast<wchar_t*>(0x1));
        }
        CloseTrustState(data);
        EXPECT_EQ(data.dwStateAction, static_cast<DWORD>(WTD_STATEACTION_CLOSE));
    }
}

TEST(PublisherCheck, TrustDataIsFilledAsTheVerificationNeeds)
{
    WINTRUST_DATA data{};
    WINTRUST_FILE_INFO file{};
    const std::wstring path = qztest::ViewerMaterialPath(L"maker.exe");
    EXPECT_EQ(VerifyFileTrust(path.c_str(), data, file), 0);
    EXPECT_EQ(data.cbStruct, 80u);
    EXPECT_EQ(data.pPolicyCallbackData, nullptr);
    EXPECT_EQ(data.pSIPClientData, nullptr);
    EXPECT_EQ(data.dwUIChoice, static_cast<DWORD>(WTD_UI_NONE));
    EXPECT_EQ(data.fdwRevocationChecks, static_cast<DWORD>(WTD_REVOKE_WHOLECHAIN));
    EXPECT_EQ(data.dwUnionChoice, static_cast<DWORD>(WTD_CHOICE_FILE));
    EXPECT_EQ(data.pFile, &file);
    EXPECT_EQ(data.dwStateAction, static_cast<DWORD>(WTD_STATEACTION_VERIFY));
    EXPECT_NE(data.hWVTStateData, nullptr);
    EXPECT_EQ(data.pwszURLReference, nullptr);
    EXPECT_EQ(data.dwProvFlags, 0x3040u);
    EXPECT_EQ(data.dwUIContext, 0u);
    EXPECT_EQ(file.cbStruct, 32u);
    EXPECT_EQ(file.pcwszFilePath, path.c_str());
    EXPECT_EQ(file.pgKnownSubject, nullptr);

    CloseTrustState(data);
    EXPECT_EQ(data.dwStateAction, static_cast<DWORD>(WTD_STATEACTION_CLOSE));
    // Once closed there is nothing left to close.
    data.dwUIChoice = WTD_UI_ALL;
    CloseTrustState(data);
    EXPECT_EQ(data.dwStateAction, static_cast<DWORD>(WTD_STATEACTION_CLOSE));
    EXPECT_EQ(data.dwUIChoice, static_cast<DWORD>(WTD_UI_ALL));
}

TEST(PublisherCheck, PublisherTextIsASubstringCaseSensitive)
{
    const std::wstring maker = qztest::ViewerMaterialPath(L"maker.exe");
    const std::wstring dot = qztest::ViewerMaterialPath(L"maker-dot.exe");
    EXPECT_TRUE(IsSignedByPublisher(maker.c_str(), L"Systems"));
    EXPECT_TRUE(IsSignedByPublisher(dot.c_str(), L"Orvanta Systems, Inc."));
    EXPECT_FALSE(IsSignedByPublisher(maker.c_str(), L"Orvanta Systems, Inc."));
    EXPECT_FALSE(IsSignedByPublisher(maker.c_str(), L"orvanta systems, inc"));
    // No publisher text would match every signer.
    EXPECT_FALSE(IsSignedByPublisher(maker.c_str(), L""));
    EXPECT_FALSE(IsSignedByPublisher(maker.c_str(), nullptr));
    EXPECT_FALSE(IsSignedByPublisher(nullptr, kMaker));
}

TEST(PublisherCheck, MissingFilesAreRefused)
{
    qztest::ScratchFolder folder;
    const std::wstring missing = folder.file(L"Orvanta.Panorel.App.exe");
    EXPECT_FALSE(IsSignedByPublisher(missing.c_str(), kMaker));
    EXPECT_FALSE(IsSignedByPublisher(L"", kMaker));
    EXPECT_FALSE(IsSignedByPublisher(folder.path().c_str(), kMaker));
    const std::wstring tooLong = folder.path() + L"\\" + std::wstring(400, L'x') + L".exe";
    EXPECT_FALSE(IsSignedByPublisher(tooLong.c_str(), kMaker));
}

TEST(PublisherCheck, VerificationStateIsAlwaysReleased)
{
    // Warm the trust provider up so that its own caches are in place.
    for (const auto& f : kFiles) {
        IsSignedByPublisher(PathOf(f.name).c_str(), kMaker);
    }
    const DWORD before = qztest::HandleCount();
    for (int round = 0; round < 5; ++round) {
        for (const auto& f : kFiles) {
            IsSignedByPublisher(PathOf(f.name).c_str(), kMaker);
        }
    }
    EXPECT_EQ(qztest::HandleCount(), before);
}

} // namespace
