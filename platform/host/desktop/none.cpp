// A build without the X libraries: no desktop, ever. Everything runs as on
// a host without one.
#include "desktop.h"

bool DesktopUp()
{
    return false;
}

ULONG DesktopSwitchList(PSWBLOCK, ULONG)
{
    return 0;
}

bool DesktopSwitchEntry(HSWITCH, PSWCNTRL)
{
    return false;
}

bool DesktopShowInTaskBar(HWND, bool)
{
    return false;
}

bool DesktopMinimize(HWND)
{
    return false;
}

bool DesktopRestore(HWND)
{
    return false;
}

bool DesktopPlaceSessionWindow(long, const SESSIONWINDOW &, bool, bool (*)(long))
{
    return false;
}

bool DesktopReadIcon(const char *, std::vector<uint32_t> *picon, std::string *pstrReason)
{
    picon->clear();
    *pstrReason = "cannot be shown without a desktop";
    return false;
}
