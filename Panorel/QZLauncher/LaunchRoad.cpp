#include "LaunchRoad.h"

#include "Handover.h"
#include "LegacyViewer.h"
#include "PublisherCheck.h"
#include "Trace.h"

#include <algorithm>
#include <vector>

const wchar_t kLegacyViewerName[] = L"\\Legacy\\PNClassic.exe";
const wchar_t kCurrentViewerName[] = L"\\Orvanta.Panorel.App.exe";
const wchar_t kViewerPublisher[] = L"Orvanta Systems, Inc";

namespace {
// The longest path the platform has.
constexpr std::size_t kLongestPath = 32768;
} // namespace

std::wstring ViewerPathBesideHost(bool legacy, ModuleFileNameCall moduleFileName)
{
    // The host executable, not this library: the viewers are installed beside it.
    std::vector<wchar_t> host(MAX_PATH, L'\0');
    DWORD length = moduleFileName(nullptr, host.data(), MAX_PATH);
    // A path cut off at the buffer's end would name a folder further up the
    // tree; read it whole instead.
    while (length != 0 && length >= host.size() && host.size() < kLongestPath) {
        host.assign(std::min<std::size_t>(host.size() * 2, kLongestPath), L'\0');
        length = moduleFileName(nullptr, host.data(), static_cast<DWORD>(host.size()));
    }
    if (length == 0 || length >= host.size()) {
        return {};
    }
    std::wstring path(host.data(), length);
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) {
        // No folder to look in; a bare name would be searched for elsewhere.
        return {};
    }
    path.replace(slash, std::wstring::npos, legacy ? kLegacyViewerName : kCurrentViewerName);
    return path;
}

bool ContinueLaunch(const LaunchRequest& request)
{
    const std::wstring viewerPath = ViewerPathBesideHost(DecideLegacyViewer());
    if (viewerPath.empty() || !IsSignedByPublisher(viewerPath.c_str(), kViewerPublisher)) {
        TraceLaunchWide(KTF_ERROR, LaunchTrace::PublisherCheckFailed, viewerPath.c_str());
        return false;
    }
    return StartViewer(viewerPath, request);
}
