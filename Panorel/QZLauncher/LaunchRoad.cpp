#include "Launcher.h"

#include "Handover.h"
#include "LegacyViewer.h"
#include "PublisherCheck.h"
#include "Trace.h"

const wchar_t kLegacyViewerName[] = L"\\Legacy\\PNClassic.exe";
const wchar_t kCurrentViewerName[] = L"\\Orvanta.Panorel.App.exe";
const wchar_t kViewerPublisher[] = L"Orvanta Systems, Inc";

std::wstring ViewerPathBesideHost(bool legacy)
{
    // The host executable, not this library: the viewers are installed beside it.
    wchar_t host[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, host, MAX_PATH);
    std::wstring path(host);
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
