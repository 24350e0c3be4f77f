// The Window List on a POSIX host: the windows of the place that vorbik
// runs in, where it has them (a desktop's or a multiplexer's); without one,
// an empty list in which nothing can be changed. Owners reach the program in the one
// 16-bit view, and no window of a process that stands in for one the
// program asks about is listed.
#include "host.h"

#include "places/place.h"

#include <algorithm>
#include <cstring>

namespace {

bool entryOf(const PLACEWINDOW &window, SWENTRY *pentry)
{
    if (window.pid > 0 && HostViews().fStandsIn(window.pid))
        return false;
    *pentry = SWENTRY{};
    pentry->hswitch = window.hwnd;
    SWCNTRL &swctl = pentry->swctl;
    swctl.hwnd = window.hwnd;
    swctl.idProcess = window.pid > 0 ? HostViews().viewOf(window.pid) : 0;
    swctl.uchVisibility = window.fInTaskBar ? SWL_VISIBLE : SWL_INVISIBLE;
    swctl.fbJump = window.fInTaskBar ? SWL_JUMPABLE : SWL_NOTJUMPABLE;
    static_assert(sizeof swctl.szSwtitle == sizeof window.szTitle, "titles of one size");
    memcpy(swctl.szSwtitle, window.szTitle, sizeof swctl.szSwtitle);
    return true;
}

}  // namespace

ULONG WinQuerySwitchList(HAB, PSWBLOCK pswblk, ULONG usDataLength)
{
    const WINDOWS *pwindows = CallerWindows();
    if (pwindows == nullptr)
        return 0;
    ULONG cMax = 0;
    if (pswblk != nullptr) {
        if (usDataLength < offsetof(SWBLOCK, aswentry))
            return 0;
        cMax = (usDataLength - static_cast<ULONG>(offsetof(SWBLOCK, aswentry))) / sizeof(SWENTRY);
    }
    ULONG c = 0;
    for (const PLACEWINDOW &window : pwindows->pfnList()) {
        SWENTRY entry;
        if (!entryOf(window, &entry))
            continue;
        if (pswblk != nullptr && c < cMax)
            pswblk->aswentry[c] = entry;
        c++;
    }
    if (pswblk == nullptr)
        return c;
    c = std::min(c, cMax);
    pswblk->cswentry = c;
    return c;
}

ULONG WinQuerySwitchEntry(HSWITCH hswitch, PSWCNTRL pswctl)
{
    const WINDOWS *pwindows = CallerWindows();
    PLACEWINDOW window;
    SWENTRY entry;
    if (pswctl == nullptr || pwindows == nullptr || !pwindows->pfnEntry(hswitch, &window) || !entryOf(window, &entry))
        return ERROR_INVALID_PARAMETER;
    *pswctl = entry.swctl;
    return NO_ERROR;
}

ULONG WinChangeSwitchEntry(HSWITCH hswitch, PSWCNTRL pswctl)
{
    const WINDOWS *pwindows = CallerWindows();
    if (pswctl == nullptr || pwindows == nullptr)
        return ERROR_INVALID_PARAMETER;
    bool fShow = (pswctl->uchVisibility & SWL_VISIBLE) != 0;
    return pwindows->pfnShowInTaskBar(hswitch, fShow) ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM)
{
    const WINDOWS *pwindows = CallerWindows();
    if (msg != WM_SYSCOMMAND || pwindows == nullptr)
        return 0;
    if ((mp1 & 0xFFFF) == SC_MINIMIZE)
        return pwindows->pfnMinimize(hwnd);
    if ((mp1 & 0xFFFF) == SC_RESTORE)
        return pwindows->pfnRestore(hwnd);
    return 0;
}
