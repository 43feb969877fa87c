#include "Launcher.h"

// Viewer choice and start are not wired in yet: nothing is launched.
bool ContinueLaunch(const LaunchRequest&)
{
    return false;
}
