// Loading the module for sway and i3 (or the one for KWin, behind the same
// table), the Window List through it, and the caller's window hidden during
// a wait: put back by the wait's end, or by a guard process once vorbik has
// ended in any other way.
#include "tiling.h"

#include "companions.h"
#include "desktop.h"
#include "../tiling/tilingmodule.h"
#include "process/children.h"
#include "process/stat.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern const PLACE placeWindow;

namespace {

// The window manager that vorbik reaches apart from X, on a desktop (a
// Wayland or an X display named): sway or i3 by the socket that their
// setting names (one left in the environment of a login without a display
// names nothing there), KWin on a Plasma Wayland desktop by the session
// bus. Null: none.
struct REACHED {
    const char *pszSetting;  // SWAYSOCK, I3SOCK; null: KWin
    COMPANION companion;
    const char *pszFile;
};

bool set(const char *pszName)
{
    const char *pszValue = getenv(pszName);
    return pszValue != nullptr && *pszValue != '\0';
}

const REACHED *reached()
{
    static const REACHED aReached[] = {
        {"SWAYSOCK", COMPANION_TILING, "vorbik-tiling.so"},
        {"I3SOCK", COMPANION_TILING, "vorbik-tiling.so"},
        {nullptr, COMPANION_KDE, "vorbik-kde.so"},
    };
    if (!set("WAYLAND_DISPLAY") && !set("DISPLAY"))
        return nullptr;
    for (const REACHED &r : aReached)
        if (r.pszSetting != nullptr && set(r.pszSetting))
            return &r;
    // XDG_CURRENT_DESKTOP is a list of names apart by ':'.
    const char *pszDesktops = getenv("XDG_CURRENT_DESKTOP");
    std::string strDesktops = ":" + std::string(pszDesktops != nullptr ? pszDesktops : "") + ":";
    if (set("WAYLAND_DISPLAY") && strDesktops.find(":KDE:") != std::string::npos)
        return &aReached[2];
    return nullptr;
}

std::string nameOf(const REACHED &r)
{
    return r.pszSetting != nullptr ? r.pszSetting : "KWin";
}

const TILINGMODULE *load()
{
    const REACHED *preached = reached();
    if (preached == nullptr)
        return nullptr;
    std::string strPath = CompanionPath(preached->companion);
    std::string strReason = std::string(preached->pszFile) + " is not installed with vorbik";
    void *pv = strPath.empty() ? nullptr : dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!strPath.empty() && pv == nullptr)
        strReason = dlerror();
    const TILINGMODULE *pmodule = nullptr;
    if (pv != nullptr) {
        auto pfn = reinterpret_cast<PFNTILINGMODULE>(dlsym(pv, TILING_MODULE_ENTRY));
        pmodule = pfn != nullptr ? pfn() : nullptr;
        if (pmodule == nullptr || pmodule->uVersion != TILING_MODULE_VERSION) {
            strReason = std::string("its ") + preached->pszFile + " is of another version";
            pmodule = nullptr;
        }
    }
    if (pmodule == nullptr)
        SayNotice("no windows through " + nameOf(*preached) + " (" + strReason + "): vorbik leaves them as they open");
    return pmodule;
}

const TILINGMODULE *module()
{
    static const TILINGMODULE *const pmodule = load();
    return pmodule;
}

// The X place's windows: on i3 the Window List is X's, whose windows name
// their owners; the IPC only hides and shows them.
const WINDOWS *xWindows()
{
    return placeWindow.pwindows != nullptr && placeWindow.pwindows->pfnUp() ? placeWindow.pwindows : nullptr;
}

PLACEWINDOW windowOf(const TILINGENTRY &entry)
{
    PLACEWINDOW window;
    window.hwnd = entry.window;
    window.pid = entry.pid;
    static_assert(sizeof window.szTitle == sizeof entry.szTitle, "titles of one size");
    memcpy(window.szTitle, entry.szTitle, sizeof window.szTitle);
    window.szTitle[sizeof window.szTitle - 1] = '\0';
    return window;
}

std::vector<PLACEWINDOW> list()
{
    if (!module()->pfnTellsPids()) {
        const WINDOWS *px = xWindows();
        return px != nullptr ? px->pfnList() : std::vector<PLACEWINDOW>();
    }
    std::vector<TILINGENTRY> entries(64);
    size_t c = module()->pfnList(entries.data(), entries.size());
    if (c > entries.size()) {
        entries.resize(c);
        c = std::min(c, module()->pfnList(entries.data(), entries.size()));
    }
    std::vector<PLACEWINDOW> windows;
    for (size_t i = 0; i < c; i++)
        windows.push_back(windowOf(entries[i]));
    return windows;
}

bool entry(HWND hwnd, PLACEWINDOW *pwindow)
{
    if (!module()->pfnTellsPids()) {
        const WINDOWS *px = xWindows();
        return px != nullptr && px->pfnEntry(hwnd, pwindow);
    }
    TILINGENTRY entry;
    if (!module()->pfnEntry(hwnd, &entry))
        return false;
    *pwindow = windowOf(entry);
    return true;
}

// A window manager that keeps no task bar has nothing to change there.
bool showInTaskBar(HWND hwnd, bool fShow)
{
    const WINDOWS *px = module()->pfnTellsPids() ? nullptr : xWindows();
    return px == nullptr || px->pfnShowInTaskBar(hwnd, fShow);
}

// A window hidden by vorbik: the command that puts it back, and the pipe
// whose end tells its guard that vorbik has ended.
struct HIDDEN {
    std::string strRestore;
    int fdGuard = -1;
};
std::map<HWND, HIDDEN> hidden;

// A process of its own session, apart from vorbik's signals and its
// descriptors, that waits for the pipe's end: a byte from vorbik once the
// window is back, nothing when vorbik ended before it put it back (a
// signal, a kill). Then it puts the window back itself. It is no child of
// vorbik's: nothing waits for it.
int startGuard(HWND hwnd, const std::string &strRestore)
{
    int afd[2];
    if (pipe2(afd, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (fork() != 0)
            _exit(0);
        (void)setsid();
        for (int iSignal : {SIGINT, SIGQUIT, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE})
            (void)signal(iSignal, SIG_IGN);
        sigset_t sigsNone;
        sigemptyset(&sigsNone);
        (void)sigprocmask(SIG_SETMASK, &sigsNone, nullptr);
        int fdNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int fd = 0; fd < 3 && fdNull >= 0; fd++)
            (void)dup2(fdNull, fd);
        if (dup2(afd[0], 3) != 3)
            _exit(1);
        for (int fd = 4; fd < 1024; fd++)
            (void)close(fd);
        char ch;
        ssize_t cb;
        while ((cb = read(3, &ch, 1)) < 0 && errno == EINTR) {
        }
        // The neighbour that the window was to go back beside may be the
        // session's window, which closes with vorbik, before the command
        // or after it, and takes the focus with it when it goes: the
        // restore falls back to the focus where that one has gone, and is
        // asked again until the window has been back with the focus twice
        // in a row, three seconds at the most.
        for (int i = 0, cBack = 0; cb == 0 && i < 20 && cBack < 2; i++) {
            if (i > 0)
                (void)usleep(150000);
            cBack = module()->pfnRestore(hwnd, i == 0 ? strRestore.c_str() : nullptr) != 0 ? cBack + 1 : 0;
        }
        _exit(0);
    }
    close(afd[0]);
    if (pid < 0) {
        close(afd[1]);
        return -1;
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return afd[1];
}

bool minimize(HWND hwnd)
{
    // No ending signal comes between the hide and its guard: the window
    // would stay hidden for good.
    HoldEndingSignals();
    char szRestore[TILING_COMMAND_SIZE];
    bool fHidden = module()->pfnHide(hwnd, szRestore, sizeof szRestore) != 0;
    if (fHidden) {
        HIDDEN &h = hidden[hwnd];
        if (h.fdGuard >= 0)
            close(h.fdGuard);
        h.strRestore = szRestore;
        h.fdGuard = startGuard(hwnd, h.strRestore);
    }
    ReleaseEndingSignals();
    return fHidden;
}

bool restore(HWND hwnd)
{
    auto it = hidden.find(hwnd);
    bool fShown = module()->pfnRestore(hwnd, it != hidden.end() ? it->second.strRestore.c_str() : nullptr) != 0;
    if (it != hidden.end()) {
        if (it->second.fdGuard >= 0) {
            // Back: the guard has nothing more to do. One that has gone
            // takes no byte, and needs none.
            if (write(it->second.fdGuard, "", 1) < 0) {
            }
            close(it->second.fdGuard);
        }
        hidden.erase(it);
    }
    return fShown;
}

const WINDOWS windows = {TilingUp, list, entry, showInTaskBar, minimize, restore};

int runs(long pid)
{
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The X windows before a start, where the Window List is X's (i3).
std::set<HWND> xBefore;

}  // namespace

bool TilingUp()
{
    const REACHED *preached = reached();
    if (preached == nullptr || module() == nullptr)
        return false;
    static bool fSaid = false;
    int state = module()->pfnOpen();
    if (state < 0 && !fSaid) {
        fSaid = true;
        SayNotice(preached->pszSetting != nullptr
                      ? std::string("the window manager at ") + preached->pszSetting + "=" +
                            getenv(preached->pszSetting) + " does not answer: vorbik leaves its windows as they open"
                      : std::string("KWin does not answer on the session bus: vorbik leaves its windows as they open"));
    }
    return state > 0;
}

const WINDOWS *TilingWindows()
{
    return TilingUp() ? &windows : nullptr;
}

void TilingPrepare()
{
    if (!TilingUp())
        return;
    module()->pfnPrepare();
    xBefore.clear();
    if (!module()->pfnTellsPids())
        if (const WINDOWS *px = xWindows())
            for (const PLACEWINDOW &window : px->pfnList())
                xBefore.insert(window.hwnd);
}

std::vector<long> WindowOwners(long pidWrapper, pid_t pidStarted)
{
    std::vector<long> owners;
    for (long pid = ParentOf(pidWrapper); pid > 1 && pid != getpid() && owners.size() < 16; pid = ParentOf(pid))
        owners.push_back(pid);
    if (std::find(owners.begin(), owners.end(), pidStarted) == owners.end())
        owners.push_back(pidStarted);
    return owners;
}

void TilingPlace(const WINDOWWISHES &ww, long pidWrapper, pid_t pidStarted)
{
    if (!TilingUp())
        return;
    std::vector<long> owners = pidWrapper > 0 ? WindowOwners(pidWrapper, pidStarted) : std::vector<long>{pidStarted};
    TILINGSESSION session = {};
    session.fFullScreen = ww.fFullScreen;
    session.fMaximize = ww.fMaximize;
    session.fMinimize = ww.fMinimize;
    session.fInvisible = ww.fInvisible;
    session.fBackground = ww.fBackground;
    session.fPosition = ww.fPosition;
    session.x = ww.x;
    session.y = ww.y;
    session.cx = ww.cx;
    session.cy = ww.cy;
    session.ppidOwners = owners.data();
    session.cOwners = owners.size();
    if (!module()->pfnTellsPids()) {
        // The tree names no process: the window is the new X window of
        // one of the owners, which the X place has waited for.
        const WINDOWS *px = xWindows();
        for (const PLACEWINDOW &window : px != nullptr ? px->pfnList() : std::vector<PLACEWINDOW>())
            if (xBefore.count(window.hwnd) == 0 &&
                std::find(owners.begin(), owners.end(), window.pid) != owners.end()) {
                session.windowX = window.hwnd;
                break;
            }
        if (session.windowX == 0)
            return;
    }
    (void)module()->pfnPlace(&session, runs, pidWrapper > 0 ? pidWrapper : pidStarted);
}
