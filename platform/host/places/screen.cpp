// A window of the caller's GNU screen session: screen runs the session
// wrapper in a new window, and the wrapper takes the session from vorbik
// over its channel. screen's commands give nothing back, so a start waits
// for the wrapper's connection, watching the server meanwhile. The window's
// leader is the screen server's child, not vorbik's: the session lives as
// long as the wrapper's channel. The windows of the caller's screen session,
// read from /proc, are the windows that a wait minimises and restores.
#include "place.h"

#include "channel.h"
#include "process/pidfd.h"
#include "process/spawn.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int msAnswer = 1000;  // how long screen's client has to give its answer
// The most that screen takes of a command sent with -X: its words as sent,
// escapes included, each with a NUL (757 bytes were taken for "screen",
// 755 for "eval"). A longer one is dropped with a message in the status
// line, and no window opens.
constexpr size_t cbCommandMax = 755;

// The window that the start opened, as its wrapper told it.
// A screen client that vorbik started: its process, held by a descriptor,
// and the read end of its output.
struct CLIENT {
    pid_t pid = -1;
    int fdPid = -1;
    int fdOutput = -1;
    std::string strOutput;  // what it wrote so far (64 KiB at the most)
};

struct SCREENWINDOW {
    int fdConnection = -1;         // the wrapper's, taken during the start
    long iWindow = -1;             // its number in its screen session
    std::string strSty;            // its screen session (STY)
    bool fCallersSession = false;  // the window is in the caller's screen session
    bool fCurrent = false;         // vorbik left it the display's current window
    CLIENT client;                 // screen's client that opened it, while it is not reaped
};
SCREENWINDOW started;

std::vector<PLACEWINDOW> windowsSeen;  // the Window List as the last fill saw it
bool fDown = false;                    // the server went away during this run

std::string callersSty()
{
    const char *psz = getenv("STY");
    return psz != nullptr ? psz : "";
}

// The server's process, from STY ("PID.NAME"); 0 when it cannot be told.
long serverPid()
{
    std::string strSty = callersSty();
    char *pchEnd = nullptr;
    long pid = strtol(strSty.c_str(), &pchEnd, 10);
    return pid > 1 && pchEnd != nullptr && *pchEnd == '.' ? pid : 0;
}

// The folder of the user's screen sockets: SCREENDIR, or Debian's own.
std::string socketFolder()
{
    const char *pszDir = getenv("SCREENDIR");
    if (pszDir != nullptr && *pszDir != '\0')
        return pszDir;
    const struct passwd *ppw = getpwuid(getuid());
    return ppw != nullptr ? std::string("/run/screen/S-") + ppw->pw_name : "";
}

enum class SERVER { UP, GONE, STOPPED };

// The caller's server: gone when its process or its socket is (a dead
// server leaves its socket), stopped when it takes no command, which
// screen's client would queue for it to run whenever it continues.
SERVER serverState()
{
    long pid = serverPid();
    if (pid <= 0)
        return SERVER::GONE;
    char szPath[64];
    snprintf(szPath, sizeof szPath, "/proc/%ld/stat", pid);
    FILE *pfile = fopen(szPath, "re");
    if (pfile == nullptr)
        return SERVER::GONE;
    char sz[512];
    size_t cb = fread(sz, 1, sizeof sz - 1, pfile);
    fclose(pfile);
    sz[cb] = '\0';
    const char *pchOpen = strchr(sz, '('), *pchClose = strrchr(sz, ')');
    if (pchOpen == nullptr || pchClose == nullptr || strncmp(pchOpen, "(screen) ", 9) != 0 || pchClose[1] != ' ')
        return SERVER::GONE;  // another program took the id
    char chState = pchClose[2];
    if (chState == 'Z' || chState == 'X')
        return SERVER::GONE;
    struct stat st;
    std::string strSocket = socketFolder() + "/" + callersSty();
    if (stat(strSocket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return SERVER::GONE;
    return chState == 'T' || chState == 't' ? SERVER::STOPPED : SERVER::UP;
}

// The server is gone for the rest of this run: said once.
void serverDown()
{
    if (!fDown)
        SayNotice("the screen session " + callersSty() +
                  " does not answer: the session does not run in a screen window");
    fDown = true;
}

// vorbik runs in a screen window, not in a tmux pane inside it, and
// sessions are not sent elsewhere.
bool inWindow()
{
    const char *pszPlace = getenv("VORBIK_PLACE");
    const char *pszWindow = getenv("WINDOW");
    return (pszPlace == nullptr || strcmp(pszPlace, "desktop") != 0) && pszWindow != nullptr &&
           *pszWindow != '\0' && InnerMultiplexer() == "screen";
}

bool screenUp()
{
    static const bool fInWindow = inWindow();
    if (!fInWindow || fDown)
        return false;
    if (serverState() != SERVER::UP) {
        serverDown();
        return false;
    }
    return true;
}

// A word as screen takes it literally where it parses its command once:
// '\', '$' and '^' are its own there. With fQuoted, for a word inside a
// double-quoted one of a command that eval parses again, '"' too.
std::string literal(const std::string &str, bool fQuoted = false)
{
    std::string strOut;
    for (char ch : str) {
        if (ch == '\\' || ch == '$' || ch == '^' || (fQuoted && ch == '"'))
            strOut += '\\';
        strOut += ch;
    }
    return strOut;
}

// The words after "-X" that open the window: "screen -t TITLE WRAPPER
// CHANNEL", and where the caller's window is to stay current the same in
// an eval that then goes back to it ("other").
std::vector<std::string> commandOf(const std::string &strTitle, const std::string &strWrapper,
                                   const std::string &strChannel, bool fStayBehind)
{
    if (!fStayBehind)
        return {"screen", "-t", literal(strTitle), literal(strWrapper), strChannel};
    auto quoted = [](const std::string &str) { return "\"" + literal(str, true) + "\""; };
    return {"eval", literal("screen -t " + quoted(strTitle) + " " + quoted(strWrapper) + " " + quoted(strChannel)),
            "other"};
}

size_t sizeOf(const std::vector<std::string> &words)
{
    size_t cb = 0;
    for (const std::string &str : words)
        cb += str.size() + 1;
    return cb;
}

// Starts screen's client with args (args[0] the program itself), with
// vorbik's environment (STY names the caller's session), standard input
// from /dev/null and its output and errors on a pipe. False with errno
// when it could not start.
bool spawnClient(const std::vector<std::string> &args, CLIENT *pclient)
{
    int afd[2];
    if (pipe2(afd, O_CLOEXEC) != 0)
        return false;
    pid_t pid = -1;
    int err = SpawnClient(args, afd[1], -1, &pid);
    close(afd[1]);
    if (err != 0) {
        close(afd[0]);
        errno = err;
        return false;
    }
    *pclient = CLIENT();
    pclient->pid = pid;
    pclient->fdPid = PidfdOpen(pid);
    pclient->fdOutput = afd[0];
    return true;
}

// Takes what the client has written, without waiting.
void readClient(CLIENT *pclient)
{
    while (pclient->fdOutput >= 0) {
        struct pollfd pfd = {pclient->fdOutput, POLLIN, 0};
        char ach[4096];
        ssize_t cb = poll(&pfd, 1, 0) > 0 ? read(pclient->fdOutput, ach, sizeof ach) : -1;
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb <= 0) {
            if (cb == 0) {
                close(pclient->fdOutput);  // all of it came
                pclient->fdOutput = -1;
            }
            return;
        }
        if (pclient->strOutput.size() < 64 * 1024)
            pclient->strOutput.append(ach, static_cast<size_t>(cb));
    }
}

// Whether the client has ended (it is not reaped yet).
bool clientEnded(const CLIENT &client)
{
    if (client.fdPid >= 0) {
        struct pollfd pfd = {client.fdPid, POLLIN, 0};
        return poll(&pfd, 1, 0) > 0;
    }
    siginfo_t info = {};
    return waitid(P_PID, static_cast<id_t>(client.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Reaps the client, ending it first unless it has ended (fEnd), and
// closes what vorbik holds of it: its exit status, -1 when it did not exit.
int reapClient(CLIENT *pclient, bool fEnd)
{
    if (pclient->pid <= 0)
        return -1;
    if (fEnd)
        (void)kill(pclient->pid, SIGKILL);
    readClient(pclient);
    int status = 0;
    pid_t pidReaped;
    while ((pidReaped = waitpid(pclient->pid, &status, 0)) < 0 && errno == EINTR)
        ;
    for (int *pfd : {&pclient->fdPid, &pclient->fdOutput})
        if (*pfd >= 0) {
            close(*pfd);
            *pfd = -1;
        }
    pclient->pid = -1;
    return pidReaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs screen's client with args and gives its exit status, with what it
// wrote in *pstrOut; -1 when it could not run; -2 when it did not end
// within msAnswer and was ended. The client's end is watched, not its
// output's: a server that it starts for -dm may keep a copy of the pipe.
int runScreen(const std::vector<std::string> &args, std::string *pstrOut)
{
    CLIENT client;
    if (!spawnClient(args, &client))
        return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(msAnswer);
    bool fEnded = false;
    while (!(fEnded = clientEnded(client))) {
        auto msLeft = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (msLeft.count() <= 0)
            break;
        readClient(&client);
        struct pollfd apfd[2] = {{client.fdOutput, POLLIN, 0}, {client.fdPid, POLLIN, 0}};
        (void)poll(apfd, 2, client.fdPid >= 0 ? static_cast<int>(msLeft.count()) : std::min<int>(10, msLeft.count()));
    }
    int status = reapClient(&client, !fEnded);
    *pstrOut = client.strOutput;
    return fEnded ? status : -2;
}

// What screen said, as one line for a failure.
std::string firstLine(const std::string &str)
{
    std::string strLine = str.substr(0, str.find_first_of("\r\n"));
    return strLine.empty() ? "screen gave no reason" : strLine;
}

// The value of NAME in the environment that a process was started with;
// empty when it has none or cannot be read.
std::string environmentValue(long pid, const char *pszName)
{
    char szPath[64];
    snprintf(szPath, sizeof szPath, "/proc/%ld/environ", pid);
    FILE *pfile = fopen(szPath, "re");
    if (pfile == nullptr)
        return "";
    std::string strEnv;
    char ach[4096];
    for (size_t cb; (cb = fread(ach, 1, sizeof ach, pfile)) > 0 && strEnv.size() < cbRequestMax;)
        strEnv.append(ach, cb);
    fclose(pfile);
    const std::string strPrefix = std::string(pszName) + "=";
    for (size_t i = 0; i < strEnv.size();) {
        size_t iEnd = strEnv.find('\0', i);
        if (iEnd == std::string::npos)
            iEnd = strEnv.size();
        if (strEnv.compare(i, strPrefix.size(), strPrefix) == 0)
            return strEnv.substr(i + strPrefix.size(), iEnd - i - strPrefix.size());
        i = iEnd + 1;
    }
    return "";
}

// A window's number from its WINDOW value; -1 when it is none.
long numberOf(const std::string &str)
{
    char *pchEnd = nullptr;
    long i = strtol(str.c_str(), &pchEnd, 10);
    return !str.empty() && pchEnd != nullptr && *pchEnd == '\0' && i >= 0 ? i : -1;
}

// A text session typed in a screen window gets a window of the caller's
// screen session, with the wrapper inside; without screen's program or a
// wrapper it goes to the next place.
VERDICT plan(const STARTDATA &sd, const OFFERS &offers, STARTPLAN *pplan, FAILURE *pfailure)
{
    return PlanMultiplexerWindow(sd, offers, "screen", "screen", pplan, pfailure);
}

// The screen client's arguments for the start; false when even an empty
// title leaves no room for the wrapper's path in screen's command.
bool argumentsOf(const STARTPLAN &plan, const std::string &strChannel, std::vector<std::string> *pargs)
{
    const WINDOWWISHES &ww = plan.wishes;
    if (ww.fInvisible) {
        // A detached screen session of vorbik's own, named by the channel,
        // which ends with its window: no user's screenrc (a zombie setting
        // would keep it), and no command parsed.
        *pargs = {plan.strTerminal, "-dmS", strChannel, "-c", "/dev/null", "-t", ww.strTitle, plan.strWrapper,
                  strChannel};
        return true;
    }
    // A title that does not fit is cut, whole characters at a time.
    const bool fStayBehind = ww.fBackground || ww.fMinimize;
    std::string strTitle = ww.strTitle;
    std::vector<std::string> words = commandOf(strTitle, plan.strWrapper, strChannel, fStayBehind);
    while (sizeOf(words) > cbCommandMax && !strTitle.empty()) {
        do
            strTitle.pop_back();
        while (!strTitle.empty() && (static_cast<unsigned char>(strTitle.back()) & 0xC0) == 0x80);
        if (!strTitle.empty() && (static_cast<unsigned char>(strTitle.back()) & 0xC0) == 0xC0)
            strTitle.pop_back();  // the lead byte of the character just cut
        words = commandOf(strTitle, plan.strWrapper, strChannel, fStayBehind);
    }
    if (sizeOf(words) > cbCommandMax)
        return false;
    *pargs = {plan.strTerminal, "-X"};
    pargs->insert(pargs->end(), words.begin(), words.end());
    return true;
}

bool start(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure)
{
    started = SCREENWINDOW();
    const WINDOWWISHES &ww = plan.wishes;
    // A stopped server would run what it is sent whenever it continues.
    if (serverState() != SERVER::UP) {
        serverDown();
        *pfailure = FAILURE(FAULT::PLACE_DOWN, plan.strTerminal, "the screen server does not answer");
        return false;
    }
    int fdFolder = -1, fd = -1;
    std::string strChannel;
    if (!PrepareHandOver(plan.strTerminal.c_str(), &fdFolder, &fd, &strChannel, pfailure))
        return false;
    auto failed = [&](const FAILURE &failure) {
        close(fd);
        close(fdFolder);
        *pfailure = failure;
        return false;
    };
    std::vector<std::string> args;
    if (!argumentsOf(plan, strChannel, &args))
        return failed(FAILURE(FAULT::SET_UP, plan.strTerminal,
                            "the session wrapper's path is too long for a screen command"));
    // screen says nothing of the window: its wrapper's connection tells
    // that it runs, and it may come before screen's client has ended. A
    // client that fails, or a server that goes or stops meanwhile, ends
    // the wait; where the server went, the next place takes the session.
    CLIENT &client = started.client;
    if (!spawnClient(args, &client))
        return failed(FAILURE(errno, plan.strTerminal));
    auto fail = [&](const FAILURE &failure) {
        reapClient(&client, true);
        return failed(failure);
    };
    const auto start = std::chrono::steady_clock::now();
    auto msSince = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    int fdConnection = -1;
    for (;;) {
        fdConnection = ChannelAccept(fd);
        if (fdConnection >= 0)
            break;
        if (fdConnection != -EAGAIN)
            return fail(FAILURE(-fdConnection, plan.strTerminal));
        if (client.pid > 0 && clientEnded(client)) {
            int status = reapClient(&client, false);
            if (status != 0 && !ww.fInvisible && serverState() != SERVER::UP) {
                serverDown();
                return fail(FAILURE(FAULT::PLACE_DOWN, plan.strTerminal, "the screen server does not answer"));
            }
            if (status != 0)
                return fail(FAILURE(FAULT::SET_UP, plan.strTerminal,
                                    "screen did not open the window: " + firstLine(client.strOutput)));
        }
        bool fClientLate = client.pid > 0 && msSince() >= msAnswer;
        if (fClientLate || (!ww.fInvisible && serverState() != SERVER::UP)) {
            serverDown();
            return fail(FAILURE(FAULT::PLACE_DOWN, plan.strTerminal, "the screen server does not answer"));
        }
        if (msSince() >= msSessionComes)
            return fail(FAILURE(FAULT::NO_SESSION, plan.strTerminal, "the screen window ran no session"));
        readClient(&client);
        struct pollfd apfd[3] = {{fd, POLLIN, 0}, {client.fdPid, POLLIN, 0}, {client.fdOutput, POLLIN, 0}};
        (void)poll(apfd, 3, 20);
    }
    struct ucred cred = {};
    socklen_t cbCred = sizeof cred;
    if (getsockopt(fdConnection, SOL_SOCKET, SO_PEERCRED, &cred, &cbCred) != 0 || cbCred != sizeof cred ||
        cred.pid <= 0) {
        close(fdConnection);
        return fail(FAILURE(FAULT::NO_SESSION, plan.strTerminal, "the screen window's wrapper cannot be told"));
    }
    started.fdConnection = fdConnection;
    started.iWindow = numberOf(environmentValue(cred.pid, "WINDOW"));
    started.strSty = ww.fInvisible ? environmentValue(cred.pid, "STY") : callersSty();
    started.fCallersSession = !ww.fInvisible;
    started.fCurrent = !ww.fInvisible && !ww.fBackground && !ww.fMinimize;  // screen shows a new window
    pstarted->pid = cred.pid;
    pstarted->fOwnChild = false;
    pstarted->fdChannel = fd;
    pstarted->fdFolder = fdFolder;
    return true;
}

// vorbik's environment for a session without settings, with the window
// (and for an invisible session the screen session) that screen gave it.
std::vector<std::string> environmentOfWindow()
{
    std::vector<std::string> env;
    for (char **ppsz = environ; *ppsz != nullptr; ppsz++)
        if (strncmp(*ppsz, "WINDOW=", 7) != 0 && strncmp(*ppsz, "STY=", 4) != 0)
            env.emplace_back(*ppsz);
    if (!started.strSty.empty())
        env.push_back("STY=" + started.strSty);
    if (started.iWindow >= 0)
        env.push_back("WINDOW=" + std::to_string(started.iWindow));
    return env;
}

bool apply(const STARTPLAN &plan, STARTED *pstarted, FAILURE *pfailure)
{
    // The window's own environment is the server's: the session's is always
    // sent whole.
    SESSIONREQUEST req;
    req.strPath = plan.strPath;
    req.args = plan.args;
    req.fEnvironment = true;
    req.env = plan.fEnvironment ? plan.env : environmentOfWindow();
    HANDOVER ho;
    ho.pszWho = plan.strTerminal.c_str();
    ho.pszEnded = "the screen window ended before it ran the session";
    ho.pszNothing = "the screen window ran no session";
    ho.fnEnded = [] { return false; };
    ho.fdConnection = started.fdConnection;
    started.fdConnection = -1;  // the hand-over has it now
    bool fHandedOver = HandOverSession(plan, pstarted, req, ho, pfailure);
    // screen's client, which has sent its command, may still be on its way
    // out. It is reaped where vorbik goes on, and else only if it has
    // ended: waiting for it would add its exit to every start.
    CLIENT &client = started.client;
    if (client.pid > 0 && (plan.fStatusFromWrapper || !fHandedOver || clientEnded(client)))
        (void)reapClient(&client, false);
    return fHandedOver;
}

// A window's handle: its number plus one, so that no window has 0.
HWND handleOf(long iWindow)
{
    return static_cast<HWND>(iWindow + 1);
}

// The children of the caller's server: one leads each window.
std::vector<long> serverChildren()
{
    std::vector<long> pids;
    long pidServer = serverPid();
    if (pidServer <= 0)
        return pids;
    char szPath[96];
    snprintf(szPath, sizeof szPath, "/proc/%ld/task/%ld/children", pidServer, pidServer);
    if (FILE *pfile = fopen(szPath, "re")) {
        for (long pid; fscanf(pfile, "%ld", &pid) == 1;)
            pids.push_back(pid);
        fclose(pfile);
        return pids;
    }
    // Without that file: every process whose parent is the server.
    DIR *pdir = opendir("/proc");
    if (pdir == nullptr)
        return pids;
    while (const dirent *pent = readdir(pdir)) {
        char *pchEnd = nullptr;
        long pid = strtol(pent->d_name, &pchEnd, 10);
        if (pid <= 0 || *pchEnd != '\0')
            continue;
        snprintf(szPath, sizeof szPath, "/proc/%ld/stat", pid);
        FILE *pfile = fopen(szPath, "re");
        if (pfile == nullptr)
            continue;
        char sz[1024];
        size_t cb = fread(sz, 1, sizeof sz - 1, pfile);
        fclose(pfile);
        sz[cb] = '\0';
        const char *pch = strrchr(sz, ')');
        long pidParent = 0;
        if (pch != nullptr && sscanf(pch + 1, " %*c %ld", &pidParent) == 1 && pidParent == pidServer)
            pids.push_back(pid);
    }
    closedir(pdir);
    return pids;
}

// The windows of the caller's screen session: each window's leader, which
// screen started with WINDOW=N, is its owner. screen tells the title of
// the display's current window only (and cuts its list of windows), so the
// entries have none.
std::vector<PLACEWINDOW> list()
{
    windowsSeen.clear();
    for (long pid : serverChildren()) {
        long iWindow = numberOf(environmentValue(pid, "WINDOW"));
        if (iWindow < 0)
            continue;
        PLACEWINDOW window;
        window.hwnd = handleOf(iWindow);
        window.pid = pid;
        windowsSeen.push_back(window);
    }
    return windowsSeen;
}

bool entry(HWND hwnd, PLACEWINDOW *pwindow)
{
    for (const PLACEWINDOW &window : windowsSeen)
        if (window.hwnd == hwnd) {
            *pwindow = window;
            return true;
        }
    return false;
}

bool showInTaskBar(HWND, bool)
{
    return false;  // screen has no task bar
}

std::string screenPath()
{
    std::string strPath;
    return FindProgram("screen", getenv("PATH"), &strPath) == 0 ? strPath : "";
}

// Selects window N of the caller's session on its display. Never the one
// that is current already: screen then holds its message for a second.
bool selectWindow(long iWindow)
{
    std::string strScreen = screenPath(), strOut;
    return !strScreen.empty() && runScreen({strScreen, "-X", "select", std::to_string(iWindow)}, &strOut) == 0;
}

// The number of the display's current window; -1 when screen does not say.
long currentWindow()
{
    std::string strScreen = screenPath(), strOut;
    if (strScreen.empty() || runScreen({strScreen, "-Q", "number"}, &strOut) != 0)
        return -1;
    char *pchEnd = nullptr;
    long i = strtol(strOut.c_str(), &pchEnd, 10);
    return pchEnd != strOut.c_str() && i >= 0 ? i : -1;
}

// The caller's window goes out of sight behind the session's window, which
// becomes current; an invisible session's window is in a screen session of
// its own, which the caller's window cannot give way to.
bool minimize(HWND hwnd)
{
    if (hwnd == 0 || !started.fCallersSession || started.iWindow < 0)
        return false;
    if (started.fCurrent)
        return true;
    started.fCurrent = selectWindow(started.iWindow);
    return started.fCurrent;
}

// The caller's window comes back, unless screen went back to it itself
// when the session's window closed.
bool restore(HWND hwnd)
{
    if (hwnd == 0 || serverState() != SERVER::UP)
        return false;
    long iWindow = static_cast<long>(hwnd) - 1;
    started.fCurrent = false;
    return currentWindow() == iWindow || selectWindow(iWindow);
}

const WINDOWS windows = {screenUp, list, entry, showInTaskBar, minimize, restore};

}  // namespace

extern const PLACE placeScreen = {"screen", screenUp, plan, start, apply, &windows};
