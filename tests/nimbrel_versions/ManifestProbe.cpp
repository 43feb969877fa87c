// Answers the helper's questions about the executable it runs as, so that the
// tests can place it inside a package folder: one "name=value" line each,
// texts in UTF-8.
#include "QWMHelper.h"
#include "StringConversions.h"

#include <cstdio>

int main()
{
    QWMHelper helper;
    wchar_t version[260];
    helper.GetAppVersion(version, 260);
    std::printf("manifest=%s\n", WideToUtf8(helper.GetPackageManifestVersion()).c_str());
    std::printf("app=%s\n", WideToUtf8(version).c_str());
    std::printf("base=%s\n", helper.GetHostExeBaseName().c_str());
    std::fflush(stdout);
    return 0;
}
