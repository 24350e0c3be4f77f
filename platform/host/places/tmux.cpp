// A window of the caller's tmux session: tmux runs the session wrapper in
// the new window's pane, and the wrapper takes the session from vorbik over
// its channel. The window's pane is the tmux server's child, not vorbik's:
// the session lives as long as the wrapper's channel. The panes of the
// caller's tmux session are the windows that a wait minimises and restores.
#include "place.h"

#include "channel.h"
#include "process/pidfd.h"
#include "process/random.h"
#include "process/spawn.h"
#include "tmux.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int msAnswer = 1000;  // how long the tmux server has to answer a command

// What the new window's pane printed of itself, and its process held by a
// descriptor (-1: none), so that no newcomer that takes its id is signalled.
struct TMUXWINDOW {
    std::string strWindow;   // @N
    std::string strPane;     // %N
    bool fCallersSession = false;  // the window is in the caller's tmux session
    int fdPid = -1;
    pid_t pidClient = -1;  // tmux's client that opened it, while it is not reaped
};
TMUXWINDOW started;

std::vector<PLACEWINDOW> panes;  // the Window List as the last fill saw it
bool fDown = false;              // the server went away during this run

std::string socketOfServer()
{
    const char *pszTmux = getenv("TMUX");
    std::string str = pszTmux != nullptr ? pszTmux : "";
    return str.substr(0, str.find(','));
}

// Whether the server's socket takes a connection: a stale TMUX names a
// socket that is gone or that nothing listens on. No byte is sent.
bool serverListens()
{
    std::string strSocket = socketOfServer();
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strSocket.empty() || strSocket.size() >= sizeof addr.sun_path)
        return false;
    memcpy(addr.sun_path, strSocket.data(), strSocket.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A full backlog (EAGAIN) is a server that is there and busy.
    bool fListens = connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0 || errno == EAGAIN;
    close(fd);
    return fListens;
}

// vorbik runs in a pane, not in a screen window inside it, and sessions
// are not sent elsewhere. Whether the
// server answers is told by the first tmux command, which a start needs
// anyway.
bool inPane()
{
    const char *pszPlace = getenv("VORBIK_PLACE");
    const char *pszTmux = getenv("TMUX");
    const char *pszPane = getenv("TMUX_PANE");
    return (pszPlace == nullptr || strcmp(pszPlace, "desktop") != 0) && pszTmux != nullptr && *pszTmux != '\0' &&
           pszPane != nullptr && *pszPane != '\0' && InnerMultiplexer() == "tmux";
}

// The server is gone for the rest of this run: said once.
void serverDown()
{
    if (!fDown)
        SayNotice("the tmux server at " + socketOfServer() +
                  " does not answer: the session does not run in a tmux window");
    fDown = true;
}

// An argument as tmux takes it literally: one that ends in ';' would end
// its command, unless a backslash comes before the ';' (tmux drops that
// one); in one that tmux expands as a format, '#' is "##", except in a run
// of '#' before a '[', which tmux keeps as it stands (a style's mark).
std::string literal(const std::string &str, bool fFormat)
{
    std::string strOut;
    for (size_t i = 0; i < str.size();) {
        if (!fFormat || str[i] != '#') {
            strOut += str[i++];
            continue;
        }
        size_t iEnd = str.find_first_not_of('#', i);
        if (iEnd == std::string::npos)
            iEnd = str.size();
        bool fStyle = iEnd < str.size() && str[iEnd] == '[';
        strOut.append((iEnd - i) * (fStyle ? 1 : 2), '#');
        i = iEnd;
    }
    if (!strOut.empty() && strOut.back() == ';')
        strOut.insert(strOut.size() - 1, "\\");
    return strOut;
}

// Waits for tmux's client to end; its exit status, or -1.
int reapClient(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs tmux with args (args[0] the program itself), with vorbik's
// environment (TMUX names the caller's server and TMUX_PANE its pane),
// standard input from /dev/null and its output and errors collected in
// *pstrOut. Gives its exit status; -1 when it could not run; -2 when the
// server did not answer within msAnswer and the client was ended. With
// ppidLeft, it gives 0 as soon as a whole line has come, and leaves the
// client, which has its answer and ends by itself, to the caller to reap.
int runTmux(const std::vector<std::string> &args, std::string *pstrOut, pid_t *ppidLeft = nullptr)
{
    pstrOut->clear();
    int afd[2];
    if (pipe2(afd, O_CLOEXEC) != 0)
        return -1;
    // In vorbik's own group, so that a Ctrl-C reaches it too; the signals
    // that vorbik catches are at their defaults there, ignored ones too.
    pid_t pid = -1;
    int err = SpawnClient(args, afd[1], -1, &pid);
    close(afd[1]);
    if (err != 0) {
        close(afd[0]);
        errno = err;
        return -1;
    }

    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(msAnswer);
    bool fAnswered = true;
    for (;;) {
        auto msLeft = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        struct pollfd pfd = {afd[0], POLLIN, 0};
        int c = msLeft.count() > 0 ? poll(&pfd, 1, static_cast<int>(msLeft.count())) : 0;
        if (c < 0 && errno == EINTR)
            continue;
        if (c <= 0) {
            fAnswered = false;
            break;
        }
        char ach[4096];
        ssize_t cb = read(afd[0], ach, sizeof ach);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0)
            break;
        pstrOut->append(ach, static_cast<size_t>(cb));
        if (ppidLeft != nullptr && pstrOut->find('\n') != std::string::npos) {
            close(afd[0]);
            *ppidLeft = pid;
            return 0;
        }
    }
    close(afd[0]);
    if (!fAnswered)
        (void)kill(pid, SIGKILL);
    int status = reapClient(pid);
    return fAnswered ? status : -2;
}

// What tmux said, as one line for a failure.
std::string firstLine(const std::string &str)
{
    std::string strLine = str.substr(0, str.find('\n'));
    return strLine.empty() ? "tmux gave no reason" : strLine;
}

// The window's pane has ended: its process descriptor is readable.
bool paneEnded()
{
    return PidfdEnded(started.fdPid);
}

void endPane(pid_t pid)
{
    if (started.fdPid >= 0)
        (void)PidfdSignal(started.fdPid, SIGTERM);
    else
        (void)kill(pid, SIGTERM);
}

// A text session typed in a tmux pane gets a window of the caller's tmux
// session, with the wrapper inside; without tmux's program or a wrapper it
// goes to the next place.
VERDICT plan(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure)
{
    return PlanMultiplexerWindow(sd, offers, "tmux", "tmux", pplan, pfailure);
}

bool start(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure)
{
    int fdFolder = -1, fd = -1;
    std::string strChannel;
    if (!PrepareHandOver(plan.strTerminal.c_str(), &fdFolder, &fd, &strChannel, pfailure))
        return false;
    // An invisible session gets a detached tmux session of its own, which
    // no client shows; the others a window of the caller's session, where
    // tmux puts it when no target is named (TMUX_PANE tells it the pane).
    // The window is named by the channel until it is found by that name
    // in the same call: a user's remain-on-exit would keep it as a dead
    // pane, and an invisible session for good. Then it gets its title.
    const WINDOWWISHES &ww = plan.wishes;
    const std::string strWindow = ww.fInvisible ? "=" + strChannel + ":" : ":=" + strChannel;
    // -N: a server that is gone is never started again in its place.
    std::vector<std::string> args = {plan.strTerminal, "-N"};
    if (ww.fInvisible)
        args.insert(args.end(), {"new-session", "-d", "-s", strChannel});
    else
        args.push_back("new-window");
    if (!ww.fInvisible && (ww.fBackground || ww.fMinimize))
        args.push_back("-d");  // the caller's window stays current
    args.insert(args.end(), {"-P", "-F", "#{pane_pid} #{window_id} #{pane_id}", "-n", strChannel});
    std::string strDir = CurrentFolder();
    if (!strDir.empty())
        args.insert(args.end(), {"-c", literal(strDir, true)});
    // Two words after "--": tmux runs the wrapper itself, with no shell.
    args.insert(args.end(), {"--", literal(plan.strWrapper, false), strChannel});
    args.insert(args.end(), {";", "set-option", "-w", "-t", strWindow, "remain-on-exit", "off"});
    args.insert(args.end(), {";", "rename-window", "-t", strWindow, "--", literal(ww.strTitle, true)});

    std::string strOut;
    pid_t pidClient = -1;
    int status = runTmux(args, &strOut, &pidClient);
    char szWindow[32] = {}, szPane[32] = {};
    long pid = 0;
    bool fNamed = status == 0 && sscanf(strOut.c_str(), "%ld %31s %31s", &pid, szWindow, szPane) == 3 && pid > 0;
    if (!fNamed && pidClient > 0)
        status = reapClient(pidClient);  // what tmux said instead is a failure
    if (!fNamed) {
        int err = errno;
        close(fd);
        close(fdFolder);
        if (status == -2 || (status > 0 && !serverListens())) {
            // No server answers: the next place takes the session.
            serverDown();
            *pfailure = FAILURE(FAULT::PLACE_DOWN, plan.strTerminal, "the tmux server does not answer");
        } else if (status == -1)
            *pfailure = FAILURE(err, plan.strTerminal);
        else
            *pfailure = FAILURE(FAULT::SET_UP, plan.strTerminal, "tmux did not open the window: " + firstLine(strOut));
        return false;
    }
    started.pidClient = pidClient;
    started.strWindow = szWindow;
    started.strPane = szPane;
    started.fCallersSession = !ww.fInvisible;
    started.fdPid = PidfdOpen(static_cast<pid_t>(pid));  // close-on-exec, as every process descriptor
    pstarted->pid = static_cast<pid_t>(pid);
    pstarted->fOwnChild = false;
    pstarted->fdChannel = fd;
    pstarted->fdFolder = fdFolder;
    return true;
}

// tmux's client that opened the window has answered and ends by itself
// while the wrapper starts. Once the session is handed over it is reaped
// where vorbik goes on (fWait), and else only if it has ended: vorbik ends
// at once, and waiting for the client would add its whole exit to every
// start.
void reapStartingClient(bool fWait)
{
    if (started.pidClient > 0) {
        if (fWait)
            (void)reapClient(started.pidClient);
        else
            (void)waitpid(started.pidClient, nullptr, WNOHANG);
    }
    started.pidClient = -1;
}

// vorbik's environment for a session without settings, with the pane that
// tmux gave the window in place of the caller's.
std::vector<std::string> environmentOfPane()
{
    std::vector<std::string> env;
    for (char **ppsz = environ; *ppsz != nullptr; ppsz++)
        if (strncmp(*ppsz, "TMUX_PANE=", 10) != 0)
            env.emplace_back(*ppsz);
    env.push_back("TMUX_PANE=" + started.strPane);
    return env;
}

bool apply(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure)
{
    // The pane's own environment is the server's: the session's is always
    // sent whole.
    SESSIONREQUEST req = RequestOf(plan);
    if (!req.fEnvironment) {
        req.fEnvironment = true;
        req.env = environmentOfPane();
    }
    const pid_t pidPane = pstarted->pid;
    HANDOVER ho;
    ho.pszWho = plan.strTerminal.c_str();
    ho.pszEnded = "the tmux window ended before it ran the session";
    ho.pszNothing = "the tmux window ran no session";
    ho.fnEnded = paneEnded;
    ho.fnGiveUp = [pidPane] { endPane(pidPane); };
    bool fHandedOver = HandOverSession(plan, pstarted, req, ho, pfailure);
    if (started.fdPid >= 0) {
        close(started.fdPid);
        started.fdPid = -1;
    }
    reapStartingClient(plan.fStatusFromWrapper || !fHandedOver);
    return fHandedOver;
}

// A pane's handle: its number after '%', plus one, so that no pane has 0.
HWND handleOf(const char *pszPane)
{
    return pszPane[0] == '%' ? static_cast<HWND>(strtoul(pszPane + 1, nullptr, 10) + 1) : 0;
}

std::string paneOf(HWND hwnd)
{
    return "%" + std::to_string(static_cast<unsigned long>(hwnd) - 1);
}

std::string tmuxPath()
{
    std::string strPath;
    return FindProgram("tmux", getenv("PATH"), &strPath) == 0 ? strPath : "";
}

// A mark that no window's name can know beforehand: sixteen random hex
// digits.
std::string randomMark()
{
    char szHex[2 * 8 + 1];
    return RandomHex(szHex, 8) == 0 ? std::string("vorbik:") + szHex : "";
}

// The panes of the caller's tmux session: the pane, its process and its
// window's name, apart by blanks (tmux writes a tab as '_' in a locale that
// is not UTF-8). A name may hold anything, line ends included, so each
// pane's record begins with a mark of this fill's own.
std::vector<PLACEWINDOW> list()
{
    panes.clear();
    const char *pszPane = getenv("TMUX_PANE");
    std::string strTmux = tmuxPath(), strMark = randomMark(), strOut;
    if (pszPane == nullptr || strTmux.empty() || strMark.empty())
        return panes;
    int status = runTmux({strTmux, "-N", "list-panes", "-s", "-t", literal(pszPane, false), "-F",
                          strMark + "#{pane_id} #{pane_pid} #{window_name}"},
                         &strOut);
    if (status == -2 || (status > 0 && !serverListens()))
        serverDown();
    if (status != 0 || strOut.compare(0, strMark.size(), strMark) != 0)
        return panes;
    for (size_t i = strMark.size(); i < strOut.size();) {
        size_t iEnd = strOut.find("\n" + strMark, i);
        if (iEnd == std::string::npos)
            iEnd = strOut.size() - (strOut.back() == '\n' ? 1 : 0);
        std::string strRecord = strOut.substr(i, iEnd - i);
        i = iEnd + 1 + strMark.size();
        size_t iBlank1 = strRecord.find(' '), iBlank2 = strRecord.find(' ', iBlank1 + 1);
        if (iBlank1 == std::string::npos || iBlank2 == std::string::npos)
            continue;
        PLACEWINDOW window;
        window.hwnd = handleOf(strRecord.substr(0, iBlank1).c_str());
        window.pid = strtol(strRecord.c_str() + iBlank1 + 1, nullptr, 10);
        snprintf(window.szTitle, sizeof window.szTitle, "%s", strRecord.c_str() + iBlank2 + 1);
        if (window.hwnd != 0)
            panes.push_back(window);
    }
    return panes;
}

bool entry(HWND hwnd, PLACEWINDOW *pwindow)
{
    for (const PLACEWINDOW &window : panes)
        if (window.hwnd == hwnd) {
            *pwindow = window;
            return true;
        }
    return false;
}

bool showInTaskBar(HWND, bool)
{
    return false;  // tmux has no task bar
}

bool selectWindow(const std::string &strTarget)
{
    std::string strTmux = tmuxPath(), strOut;
    return !strTmux.empty() && runTmux({strTmux, "-N", "select-window", "-t", strTarget}, &strOut) == 0;
}

// The caller's window goes out of sight behind the session's window, which
// becomes current; an invisible session's window is in a tmux session of
// its own, which the caller's window cannot give way to.
bool minimize(HWND hwnd)
{
    return hwnd != 0 && !started.strWindow.empty() && started.fCallersSession && selectWindow(started.strWindow);
}

bool restore(HWND hwnd)
{
    return hwnd != 0 && selectWindow(paneOf(hwnd));
}

bool windowsUp()
{
    return TmuxUp();
}

const WINDOWS windows = {windowsUp, list, entry, showInTaskBar, minimize, restore};

}  // namespace

bool TmuxUp()
{
    static const bool fInPane = inPane();
    return fInPane && !fDown;
}

extern const PLACE placeTmux = {"tmux", TmuxUp, plan, start, apply, &windows};
