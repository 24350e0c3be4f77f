// The Window List on a POSIX host: the desktop's windows where there is a
// desktop; without one, an empty list in which nothing can be changed.
#include "host.h"

#include "desktop/desktop.h"

ULONG WinQuerySwitchList(HAB, PSWBLOCK pswblk, ULONG usDataLength)
{
    if (pswblk == nullptr)
        return DesktopSwitchList(nullptr, 0);
    if (usDataLength < offsetof(SWBLOCK, aswentry))
        return 0;
    ULONG cMax = (usDataLength - static_cast<ULONG>(offsetof(SWBLOCK, aswentry))) / sizeof(SWENTRY);
    return DesktopSwitchList(pswblk, cMax);
}

ULONG WinQuerySwitchEntry(HSWITCH hswitch, PSWCNTRL pswctl)
{
    return pswctl != nullptr && DesktopSwitchEntry(hswitch, pswctl) ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

ULONG WinChangeSwitchEntry(HSWITCH hswitch, PSWCNTRL pswctl)
{
    if (pswctl == nullptr)
        return ERROR_INVALID_PARAMETER;
    bool fShow = (pswctl->uchVisibility & SWL_VISIBLE) != 0;
    return DesktopShowInTaskBar(hswitch, fShow) ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM)
{
    if (msg != WM_SYSCOMMAND)
        return 0;
    if ((mp1 & 0xFFFF) == SC_MINIMIZE)
        return DesktopMinimize(hwnd);
    if ((mp1 & 0xFFFF) == SC_RESTORE)
        return DesktopRestore(hwnd);
    return 0;
}
