// A terminal window on the X desktop: the terminal runs the session
// wrapper, which takes the session from vorbik over its channel and runs it
// in the window's terminal; the window gets the rest of the start request
// through the window manager.
#include "place.h"

#include "channel.h"
#include "desktop.h"
#include "process/spawn.h"
#include "process/stat.h"
#include "terminals.h"
#include "tiling.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What runs in the window still runs: the wrapper, which need not be
// vorbik's child.
int runs(long pid)
{
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// A text session on the desktop gets a terminal window of an X terminal,
// with the wrapper inside; without a terminal or a wrapper it goes to the
// next place. On a Wayland desktop the Wayland place, asked before, has
// said what is missing.
VERDICT plan(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure)
{
    if (sd.SessionType > SSF_TYPE_WINDOWABLEVIO || !offers.up("window"))
        return VERDICT::ELSEWHERE;
    const bool fSaid = offers.up("wayland");
    const std::string strWrapper = offers.wrapper();
    TERMINALCHOICE choice;
    if (FindTerminal(offers, DESKTOP_X, &choice) != 0) {
        if (!fSaid)
            pplan->notices.push_back(NoTerminalNotice(offers, DESKTOP_X, "the session runs without a window"));
        return VERDICT::ELSEWHERE;
    }
    if (strWrapper.empty()) {
        if (!fSaid)
            pplan->notices.push_back(NoticeOf("no session wrapper (vorbik-session, installed with vorbik): the "
                                              "session runs without a window"));
        return VERDICT::ELSEWHERE;
    }
    pplan->strTerminal = choice.strPath;
    pplan->strWrapper = strWrapper;
    if (!PlanWindowSession(sd, offers, pplan, pfailure))
        return VERDICT::FAILED;
    pplan->argsTerminal = TerminalArguments(choice, pplan->wishes, pplan->strWrapper);
    return VERDICT::HERE;
}

bool start(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure)
{
    // The window with the focus is noted before the terminal can take it,
    // and the icon read before anything starts, so that a file that cannot
    // be read is said before the session's own lines.
    const X11MODULE *pmodule = DesktopModule();
    if (pmodule != nullptr) {
        const std::string &strIcon = plan.wishes.strIconFile;
        char szReason[256];
        if (!pmodule->pfnPrepare(strIcon.empty() ? nullptr : strIcon.c_str(), szReason, sizeof szReason))
            SayNotice(strIcon + ": " + szReason + "; the window keeps its usual icon");
    }
    TilingPrepare();
    return StartTerminal(plan, pstarted, pfailure, false);
}

bool apply(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure)
{
    long pidWrapper = 0;
    if (!HandOverToTerminal(plan, pstarted, pfailure, &pidWrapper))
        return false;

    const TERMINALROW &term = TerminalOf(plan.strTerminal);
    const WINDOWWISHES &ww = plan.wishes;
    X11SESSIONWINDOW sw = {};
    sw.pszTitle = ww.strTitle.c_str();
    sw.fFullScreen = ww.fFullScreen;
    sw.fMaximize = ww.fMaximize;
    sw.fMinimize = ww.fMinimize;
    sw.fInvisible = ww.fInvisible;
    sw.fBackground = ww.fBackground;
    sw.fPosition = ww.fPosition;
    sw.x = ww.x;
    sw.y = ww.y;
    sw.cx = ww.cx;
    sw.cy = ww.cy;
    sw.fTitleTaken = term.pszTitle != nullptr;
    sw.fFullScreenTaken = term.pszFullScreen != nullptr;
    sw.fIconicTaken = term.pszIconic != nullptr;
    sw.fStatesElsewhere = TilingUp();
    std::vector<long> owners = pidWrapper > 0 ? WindowOwners(pidWrapper, pstarted->pid) : std::vector<long>{pstarted->pid};
    sw.ppidOwners = owners.data();
    sw.cOwners = owners.size();
    if (const X11MODULE *pmodule = DesktopModule())
        (void)pmodule->pfnPlace(pidWrapper > 0 ? pidWrapper : pstarted->pid, &sw, runs);
    // A tiling window manager places and hides windows only through its IPC.
    TilingPlace(ww, pidWrapper, pstarted->pid);
    return true;
}

PLACEWINDOW windowOf(const X11ENTRY &entry)
{
    PLACEWINDOW window;
    window.hwnd = entry.window;
    window.pid = entry.pid;
    window.fInTaskBar = entry.fSkipTaskbar == 0;
    static_assert(sizeof window.szTitle == sizeof entry.szTitle, "titles of one size");
    memcpy(window.szTitle, entry.szTitle, sizeof window.szTitle);
    window.szTitle[sizeof window.szTitle - 1] = '\0';
    return window;
}

std::vector<PLACEWINDOW> list()
{
    std::vector<PLACEWINDOW> windows;
    const X11MODULE *pmodule = DesktopModule();
    if (pmodule == nullptr)
        return windows;
    std::vector<X11ENTRY> entries(64);
    size_t c = pmodule->pfnList(entries.data(), entries.size());
    if (c > entries.size()) {
        entries.resize(c);
        c = std::min(c, pmodule->pfnList(entries.data(), entries.size()));
    }
    for (size_t i = 0; i < c; i++)
        windows.push_back(windowOf(entries[i]));
    return windows;
}

bool entry(HWND hwnd, PLACEWINDOW *pwindow)
{
    const X11MODULE *pmodule = DesktopModule();
    X11ENTRY entry;
    if (pmodule == nullptr || !pmodule->pfnEntry(hwnd, &entry))
        return false;
    *pwindow = windowOf(entry);
    return true;
}

bool showInTaskBar(HWND hwnd, bool fShow)
{
    const X11MODULE *pmodule = DesktopModule();
    return pmodule != nullptr && pmodule->pfnShowInTaskBar(hwnd, fShow) != 0;
}

bool minimize(HWND hwnd)
{
    const X11MODULE *pmodule = DesktopModule();
    return pmodule != nullptr && pmodule->pfnMinimize(hwnd) != 0;
}

bool restore(HWND hwnd)
{
    const X11MODULE *pmodule = DesktopModule();
    return pmodule != nullptr && pmodule->pfnRestore(hwnd) != 0;
}

const WINDOWS windows = {DesktopUp, list, entry, showInTaskBar, minimize, restore};

}  // namespace

extern const PLACE placeWindow = {"window", DesktopUp, plan, start, apply, &windows};
