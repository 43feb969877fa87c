// Puts the build's test root certificate into the machine's "Root" store, or
// takes it out again, so that the stand-in viewers' signatures verify.
//   qz_test_root.exe install|remove [certificate.der]
// Default certificate: <this folder>\..\testpki\ca.der. Exit code 0 on success.
#include "Scoped.h"

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring DefaultCertificatePath()
{
    wchar_t self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    std::wstring path(self, length);
    path.resize(path.rfind(L'\\'));
    return path + L"\\..\\testpki\\ca.der";
}

bool ReadWholeFile(const std::wstring& path, std::vector<BYTE>& bytes)
{
    const Scoped::Handle file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) {
        return false;
    }
    BYTE chunk[4096];
    DWORD got = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return !bytes.empty();
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qz_test_root install|remove [certificate.der]\n");
        return 2;
    }
    const std::wstring action = argv[1];
    const std::wstring path = argc >= 3 ? std::wstring(argv[2]) : DefaultCertificatePath();
    std::vector<BYTE> der;
    if (!ReadWholeFile(path, der)) {
        std::fprintf(stderr, "qz_test_root: cannot read %ls\n", path.c_str());
        return 2;
    }
    // The registry store itself: a deletion made through the system store's
    // collection view is not written back under Wine.
    const Scoped::CertStore store(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
    if (!store) {
        std::fprintf(stderr, "qz_test_root: cannot open the machine Root store (error %lu)\n", GetLastError());
        return 2;
    }
    int rc = 0;
    if (action == L"install") {
        if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            std::fprintf(stderr, "qz_test_root: cannot add the certificate (error %lu)\n", GetLastError());
            rc = 1;
        }
    } else if (action == L"remove") {
        const Scoped::CertContext wanted(
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
        if (!wanted) {
            rc = 1;
        } else {
            for (;;) {
                Scoped::CertContext found(CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0,
                                                                     CERT_FIND_EXISTING, wanted.get(), nullptr));
                if (!found) {
                    break;
                }
                // The deletion frees the context, whether or not it succeeds.
                if (!CertDeleteCertificateFromStore(found.release())) {
                    std::fprintf(stderr, "qz_test_root: cannot remove the certificate (error %lu)\n", GetLastError());
                    rc = 1;
                    break;
                }
            }
        }
    } else {
        std::fprintf(stderr, "qz_test_root: unknown action\n");
        rc = 2;
    }
    return rc;
}
