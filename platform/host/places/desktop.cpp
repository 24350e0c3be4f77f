// Loading the X desktop's module: only when a display is to be used, so a
// start without one maps nothing beyond the C library.
#include "desktop.h"

#include "companions.h"
#include "place.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

// Gives null without a word when DISPLAY is unset or empty, and null after one notice with the
// reason when the module cannot be used.
const X11MODULE *load()
{
    const char *pszDisplay = getenv("DISPLAY");
    if (pszDisplay == nullptr || *pszDisplay == '\0')
        return nullptr;
    std::string strPath = CompanionPath(COMPANION_DESKTOP);
    const char *pszReason = "vorbik-x11.so is not installed with vorbik";
    // RTLD_NOW makes a function the module cannot resolve fail here, where it becomes a notice,
    // not at a later call.
    void *pv = strPath.empty() ? nullptr : dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!strPath.empty() && pv == nullptr)
        pszReason = dlerror();
    const X11MODULE *pmodule = nullptr;
    if (pv != nullptr) {
        auto pfn = reinterpret_cast<PFNX11MODULE>(dlsym(pv, X11_MODULE_ENTRY));
        pmodule = pfn != nullptr ? pfn() : nullptr;
        if (pmodule == nullptr || pmodule->uVersion != X11_MODULE_VERSION) {
            pszReason = "its desktop module is of another version";
            pmodule = nullptr;
        }
    }
    if (pmodule == nullptr)
        SayNotice(std::string("no X desktop (") + pszReason + "): vorbik runs terminal-only");
    return pmodule;
}

}  // namespace

const X11MODULE *DesktopModule()
{
    // Runs load() once and keeps its result, null included: a DISPLAY set after the first call
    // changes nothing.
    static const X11MODULE *const pmodule = load();
    return pmodule;
}

bool DesktopUp()
{
    const X11MODULE *pmodule = DesktopModule();
    if (pmodule == nullptr)
        return false;
    static bool fSaid = false;
    // Asked anew at each call. Below zero is told once, zero gives false silently, and only a
    // state above zero counts as up.
    int state = pmodule->pfnOpen();
    if (state < 0 && !fSaid) {
        fSaid = true;
        SayNotice(std::string("the X display ") + getenv("DISPLAY") + " does not answer: vorbik runs as without a desktop");
    }
    return state > 0;
}
