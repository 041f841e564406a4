// Dock, re-open and quit-reason functions of the helper's platform seam. Linux
// has no dock; a second start reaches the running helper through the
// single-instance socket, so the re-open callback is only kept.
#include "QuitSignals.h"

#include "common/seams/HelperPlatform.h"

namespace
{
std::function<void()> gReopenFn;
}

void kestrelixSetDockVisible (bool) {}

bool kestrelixQuitIsSystemLogout()
{
    return kestrelix::QuitSignals::wasReceived();
}

void kestrelixInstallReopenHandler (std::function<void()> callback)
{
    gReopenFn = std::move (callback);
}
