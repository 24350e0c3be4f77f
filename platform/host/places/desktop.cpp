// Loading the X desktop's module: only when a display is to be used, so a
// start without one maps nothing beyond the C library.
#include "desktop.h"

#include "companions.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

const X11MODULE *load()
{
    const char *pszDisplay = getenv("DISPLAY");
    if (pszDisplay == nullptr || *pszDisplay == '\0')
        return nullptr;
    std::string strPath = CompanionPath(COMPANION_DESKTOP);
    const char *pszReason = "vorbik-x11.so is not installed with vorbik";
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
        fprintf(stderr, "vorbik: no X desktop (%s): vorbik runs terminal-only\n", pszReason);
    return pmodule;
}

}  // namespace

const X11MODULE *DesktopModule()
{
    static const X11MODULE *const pmodule = load();
    return pmodule;
}

bool DesktopUp()
{
    const X11MODULE *pmodule = DesktopModule();
    if (pmodule == nullptr)
        return false;
    static bool fSaid = false;
    int state = pmodule->pfnOpen();
    if (state < 0 && !fSaid) {
        fSaid = true;
        fprintf(stderr, "vorbik: the X display %s does not answer: vorbik runs as without a desktop\n",
                getenv("DISPLAY"));
    }
    return state > 0;
}
