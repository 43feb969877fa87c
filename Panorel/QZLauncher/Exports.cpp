#include "Exports.h"

#include "Launcher.h"
#include "LegacyViewer.h"
#include "Trace.h"

namespace {

// Nothing thrown inside may reach the host: any failure is a plain false.
template <typename Body>
bool Guarded(Body body) noexcept
{
    try {
        return body();
    } catch (...) {
        return false;
    }
}

void TraceAnswer(USHORT number, bool answer)
{
    TraceLaunchText(KTF_INFO, number, answer ? "TRUE" : "FALSE");
}

} // namespace

extern "C" bool QzLauncher_Check(const wchar_t* commandLine)
{
    TraceLaunch(KTF_INFO, LaunchTrace::CheckEntered);
    const bool answer = Guarded([&] { return LaunchViewer(commandLine, true); });
    TraceAnswer(LaunchTrace::CheckAnswered, answer);
    return answer;
}

extern "C" bool QzLauncher_IsLegacyPanorelEnabled()
{
    TraceLaunch(KTF_INFO, LaunchTrace::LegacyQueryEntered);
    const bool answer = Guarded([] { return DecideLegacyViewer(); });
    TraceAnswer(LaunchTrace::LegacyQueryAnswered, answer);
    return answer;
}

extern "C" bool QzLauncher_Launch(const wchar_t* commandLine)
{
    TraceLaunch(KTF_INFO, LaunchTrace::LaunchEntered);
    const bool answer = Guarded([&] { return LaunchViewer(commandLine, false); });
    TraceAnswer(LaunchTrace::LaunchAnswered, answer);
    return answer;
}
