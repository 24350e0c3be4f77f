// A terminal window on a Wayland desktop: the terminal runs the session
// wrapper, as on X, and its window gets what the terminal's own options
// give (its title, maximised, full screen, an app id of vorbik's). A
// compositor lets no client find or change another's window, so the start
// is done once the wrapper has taken the session: nothing waits for a
// window, except where the compositor has an IPC that does (sway: see
// tiling.h). An X terminal that the user chose goes to the X window place,
// through XWayland, where there is an X display.
#include "place.h"

#include "terminals.h"
#include "tiling.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The compositor's socket as its clients find it: WAYLAND_DISPLAY, a path
// or a name in XDG_RUNTIME_DIR; in a Wayland session that names none,
// wayland-0. Empty: no compositor to look for.
std::string compositorSocket()
{
    const char *pszDisplay = getenv("WAYLAND_DISPLAY");
    const char *pszType = getenv("XDG_SESSION_TYPE");
    std::string strDisplay = pszDisplay != nullptr ? pszDisplay : "";
    if (strDisplay.empty() && pszType != nullptr && strcmp(pszType, "wayland") == 0)
        strDisplay = "wayland-0";
    if (strDisplay.empty() || strDisplay[0] == '/')
        return strDisplay;
    const char *pszRuntime = getenv("XDG_RUNTIME_DIR");
    return pszRuntime != nullptr && *pszRuntime != '\0' ? std::string(pszRuntime) + "/" + strDisplay : "";
}

// A compositor listens on its socket. No byte is sent: a connection that
// is taken, or a full backlog, is a compositor that is there; a stopped
// one still takes it, and its terminal then waits as the user would.
bool up()
{
    static int state = -1;
    if (state >= 0)
        return state == 1;
    state = 0;
    std::string strSocket = compositorSocket();
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strSocket.empty() || strSocket.size() >= sizeof addr.sun_path)
        return false;
    memcpy(addr.sun_path, strSocket.data(), strSocket.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 || errno == EAGAIN)
        state = 1;
    close(fd);
    return state == 1;
}

// A text session on a Wayland desktop gets a window of a terminal that
// opens Wayland windows; one of an X terminal goes to the X window place
// where X is up. Without a terminal or a wrapper the start goes on to the
// next place, and this place says why: the X window place says nothing
// more on a Wayland desktop.
VERDICT plan(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure)
{
    if (sd.SessionType > SSF_TYPE_WINDOWABLEVIO || !offers.up("wayland"))
        return VERDICT::ELSEWHERE;
    const std::string strWrapper = offers.wrapper();
    if (strWrapper.empty()) {
        pplan->notices.push_back(NoticeOf("no session wrapper (vorbik-session, installed with vorbik): the session "
                                          "runs without a window"));
        return VERDICT::ELSEWHERE;
    }
    TERMINALCHOICE choice;
    unsigned fDesktops = DESKTOP_WAYLAND | DESKTOP_X;
    int err = FindTerminal(offers, fDesktops, &choice);
    if (err == 0 && (TerminalOf(choice.strPath).fDesktops & DESKTOP_WAYLAND) == 0) {
        if (offers.up("window"))
            return VERDICT::ELSEWHERE;
        fDesktops = DESKTOP_WAYLAND;
        err = FindTerminal(offers, fDesktops, &choice);
    }
    if (err != 0) {
        pplan->notices.push_back(NoTerminalNotice(offers, fDesktops, "the session runs without a window"));
        return VERDICT::ELSEWHERE;
    }
    pplan->strTerminal = choice.strPath;
    pplan->strWrapper = strWrapper;
    if (!PlanWindowSession(sd, offers, pplan, pfailure))
        return VERDICT::FAILED;
    pplan->argsTerminal = TerminalArguments(choice, pplan->wishes, pplan->strWrapper, DESKTOP_WAYLAND);
    return VERDICT::HERE;
}

bool start(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure)
{
    TilingPrepare();
    // Wayland terminals log their set-up (foot's "info:" lines, kitty's
    // desktop portal) on standard error, which is the caller's terminal:
    // their own output goes to /dev/null. What the session writes goes to
    // its window, and a terminal that fails is said by the hand-over.
    return StartTerminal(plan, pstarted, pfailure, true);
}

// The session is handed to the wrapper in the window, which got from the
// terminal's options what a compositor lets it have.
bool apply(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure)
{
    long pidWrapper = 0;
    const pid_t pidTerminal = pstarted->pid;
    if (!HandOverToTerminal(plan, pstarted, pfailure, &pidWrapper))
        return false;
    // Where the compositor has an IPC (sway), the window gets through it
    // what the terminal's options cannot give.
    TilingPlace(plan.wishes, pidWrapper, pidTerminal);
    return true;
}

}  // namespace

extern const PLACE placeWayland = {"wayland", up, plan, start, apply, nullptr};
