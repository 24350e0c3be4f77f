// The children that this process started: their views, their reaping and
// their status, and the related child, whose whole session ends with vorbik
// when a signal ends vorbik while it waits, and stops and continues with it.
#include "host.h"

#include "channel.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The signals that end vorbik and, while it waits, its related child's
// session: an interrupt or a quit from the keyboard, a termination request
// and a hang-up.
const int aiEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The stops of a job: from the keyboard, and for a read or a write of the
// terminal from the background. Each stops the related child's session with
// vorbik until vorbik is continued.
const int aiStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

constexpr long msGrace = 2000;   // a session's time to end after its termination request
constexpr long msKilled = 1000;  // and to be gone after SIGKILL
constexpr long msRound = 20;     // between two looks at what is left of it

// The host id of the related child while it has not been reaped; read by
// the signal handlers. Unreaped, its id is its session's, and no newcomer
// can take it.
volatile sig_atomic_t pidRelated = 0;

// The session of the related child's wrapper, where the wrapper runs
// outside the child's own (a terminal's server started it), while its
// channel has not said that it ended.
volatile sig_atomic_t pidRelatedWrapper = 0;

// The line that says that a process of the related child's session is
// left running, made when the child is recorded so that a handler only
// writes it.
char szLeftRunning[128];
size_t cchLeftRunning = 0;

std::vector<STARTEDCHILD> children;
sigset_t sigsBeforeHold;

// What follows up to the handlers runs inside them: async-signal-safe calls
// only (no allocation, no stdio), and errno as it was found.

long msNow()
{
    timespec ts = {};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long>(ts.tv_sec) * 1000L + ts.tv_nsec / 1000000L;
}

void sleepMs(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
        ;
}

// What a process's stat file tells of its place in a session.
struct MEMBER {
    long sid;
    bool fRuns;  // not ended: no zombie, or a zombie leader whose other threads still run
};

// Reads the fields of a stat file after the command name, which may itself
// hold blanks and parentheses: the state (3), the session (6) and the
// number of threads (20), which stays above 1 for a zombie leader while
// another of its threads runs.
bool parseMember(const char *pch, size_t cb, MEMBER *pmember)
{
    size_t i = cb;
    while (i > 0 && pch[i - 1] != ')')
        i--;
    if (i == 0 || i + 2 >= cb || pch[i] != ' ')
        return false;
    const char chState = pch[i + 1];
    unsigned long ulSession = 0, cThreads = 0;
    int iField = 3;
    for (i += 2; i < cb && pch[i] == ' ' && iField < 20;) {
        i++;
        iField++;
        unsigned long ul = 0;  // wraps, where a field other than these two is too large
        for (; i < cb && pch[i] >= '0' && pch[i] <= '9'; i++)
            ul = ul * 10 + static_cast<unsigned long>(pch[i] - '0');
        if (iField == 6)
            ulSession = ul;
        else if (iField == 20)
            cThreads = ul;
        while (i < cb && pch[i] != ' ')
            i++;  // a sign or anything else that is no digit
    }
    if (iField < 20)
        return false;
    pmember->sid = static_cast<long>(ulSession);
    pmember->fRuns = (chState != 'Z' && chState != 'X') || cThreads > 1;
    return true;
}

// Reads the stat file open at fd; false when its process is gone.
bool readMember(int fd, MEMBER *pmember)
{
    char ach[512];  // the fields up to the 20th, whatever the rest holds
    ssize_t cb = pread(fd, ach, sizeof ach, 0);
    return cb > 0 && parseMember(ach, static_cast<size_t>(cb), pmember);
}

// The process id that a name in /proc stands for; 0 for another name.
long pidOfName(const char *pszName)
{
    long pid = 0;
    for (const char *pch = pszName; *pch != '\0'; pch++) {
        if (*pch < '0' || *pch > '9' || pid > 100000000L)
            return 0;
        pid = pid * 10 + (*pch - '0');
    }
    return pid;
}

// A descriptor that holds a process, so that a signal reaches it and no
// newcomer that takes its id; -1 on a kernel without them. The calls are
// the kernel's own: the C library's declarations are not in every version.
int pidfdOpen(long pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

bool pidfdSignal(int fdPid, int iSignal)
{
    return syscall(SYS_pidfd_send_signal, fdPid, iSignal, nullptr, 0) == 0;
}

// How the signal of a session's process went.
enum class SENT { ENDED, RUNS, REFUSED };

// Sends iSignal to the process whose stat file is open at fdStat, and
// SIGCONT after it with fContinue. The stat file, read again once the
// process is held, proves that the id is still its own, and says whether
// it is still in session sid. RUNS: it took the signal and has not ended.
SENT signalMember(long pid, int fdStat, long sid, int iSignal, bool fContinue)
{
    int fdPid = pidfdOpen(pid);
    MEMBER member = {};
    bool fTook = false, fRefused = false;
    if (readMember(fdStat, &member) && member.sid == sid) {
        auto send = [&](int iSig) {
            return fdPid >= 0 ? pidfdSignal(fdPid, iSig) : kill(static_cast<pid_t>(pid), iSig) == 0;
        };
        fTook = send(iSignal);
        fRefused = !fTook && errno == EPERM;
        if (fTook && fContinue)
            (void)send(SIGCONT);
    }
    if (fdPid >= 0)
        close(fdPid);
    return fRefused && member.fRuns ? SENT::REFUSED : fTook && member.fRuns ? SENT::RUNS : SENT::ENDED;
}

// How a sweep of a session went.
struct SWEEP {
    int cTook;      // processes that took the signal and have not ended
    bool fRefused;  // a process that runs would not take it from vorbik
    bool fWhole;    // /proc showed the host's processes, and each of them could be read
};

// Whether the /proc open at fdProc is this process's own: it names this
// process by the id that this process has. Another namespace's /proc, or
// none, names others by ids that are not theirs here.
bool ownProc(int fdProc)
{
    char szSelf[24];
    ssize_t cch = readlinkat(fdProc, "self", szSelf, sizeof szSelf - 1);
    if (cch <= 0)
        return false;
    szSelf[cch] = '\0';
    return pidOfName(szSelf) == getpid();
}

// Sends iSignal (0: none, a check whether it could be sent) to every
// process of session sid that /proc shows, whatever its process group.
SWEEP sweepSession(long sid, int iSignal, bool fContinue)
{
    SWEEP sweep = {0, false, false};
    int fdProc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdProc < 0)
        return sweep;
    if (!ownProc(fdProc)) {
        close(fdProc);
        return sweep;
    }
    const long pidSelf = getpid();
    bool fSawSelf = false, fShort = false;
    alignas(8) char achDir[8192];
    ssize_t cb;
    while ((cb = getdents64(fdProc, achDir, sizeof achDir)) > 0) {
        for (ssize_t off = 0; off < cb;) {
            // The kernel's records: their length, then their name, read as
            // bytes where they lie.
            unsigned short cbRecord = 0;
            memcpy(&cbRecord, achDir + off + offsetof(struct dirent64, d_reclen), sizeof cbRecord);
            const char *pszName = achDir + off + offsetof(struct dirent64, d_name);
            off += cbRecord;
            const long pid = pidOfName(pszName);
            if (pid == 0)
                continue;
            char szPath[32];
            size_t cchName = strlen(pszName);
            if (cchName + sizeof "/stat" > sizeof szPath)
                continue;
            memcpy(szPath, pszName, cchName);
            memcpy(szPath + cchName, "/stat", sizeof "/stat");
            int fdStat = openat(fdProc, szPath, O_RDONLY | O_CLOEXEC);
            if (fdStat < 0) {
                fShort = fShort || errno == EMFILE || errno == ENFILE || errno == ENOMEM;
                continue;
            }
            MEMBER member = {};
            if (readMember(fdStat, &member)) {
                if (pid == pidSelf)
                    fSawSelf = true;
                else if (member.sid == sid) {
                    SENT sent = signalMember(pid, fdStat, sid, iSignal, fContinue);
                    sweep.cTook += sent == SENT::RUNS ? 1 : 0;
                    sweep.fRefused = sweep.fRefused || sent == SENT::REFUSED;
                }
            }
            close(fdStat);
        }
    }
    close(fdProc);
    sweep.fWhole = fSawSelf && !fShort && cb == 0;
    return sweep;
}

// Signals the session that sid leads; gives how many of its processes took
// the signal and have not ended, and with pfRefused notes a process that
// would not take it. Where /proc cannot show the session whole, the
// leader's process group stands for it as well.
int signalSession(long sid, int iSignal, bool fContinue, bool *pfRefused = nullptr)
{
    SWEEP sweep = sweepSession(sid, iSignal, fContinue);
    if (!sweep.fWhole) {
        const pid_t pgid = static_cast<pid_t>(sid);
        bool fTook = kill(-pgid, iSignal) == 0;
        sweep.fRefused = sweep.fRefused || (!fTook && errno == EPERM);
        if (fTook && fContinue)
            (void)kill(-pgid, SIGCONT);
        siginfo_t info = {};
        bool fLeaderRuns =
            waitid(P_PID, static_cast<id_t>(sid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
        sweep.cTook += fTook && fLeaderRuns ? 1 : 0;
    }
    if (pfRefused != nullptr)
        *pfRefused = *pfRefused || sweep.fRefused;
    return sweep.cTook;
}

// Ends the session that sid leads: a termination request to each of its
// processes, with a continue so that a stopped one sees it; then SIGKILL to
// each one still there after msGrace, until none is left or msKilled has
// passed. A process that vorbik may not signal is left running, never
// waited for, and one line on standard error says so.
void endSession(long sid)
{
    bool fRefused = false;
    int cLeft = signalSession(sid, SIGTERM, true, &fRefused);
    for (const long msEnd = msNow() + msGrace; cLeft > 0 && msNow() < msEnd;) {
        sleepMs(msRound);
        cLeft = signalSession(sid, 0, false);
    }
    for (const long msEnd = msNow() + msKilled;
         signalSession(sid, SIGKILL, false, &fRefused) > 0 && msNow() < msEnd;)
        sleepMs(msRound);
    if (fRefused && write(STDERR_FILENO, szLeftRunning, cchLeftRunning) < 0)
        return;  // nowhere else to say it
}

// Ends the related child's session, then vorbik itself by the same signal,
// so that its caller sees what that signal does.
void endWithRelatedChild(int iSignal)
{
    if (pidRelatedWrapper > 0)
        endSession(pidRelatedWrapper);
    if (pidRelated > 0)
        endSession(pidRelated);
    // A quit ends vorbik without a core file: nothing of vorbik's is worth
    // one, and it would be left in the caller's folder.
    if (iSignal == SIGQUIT) {
        struct rlimit rl = {0, 0};
        (void)setrlimit(RLIMIT_CORE, &rl);
    }
    signal(iSignal, SIG_DFL);
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, iSignal);
    sigprocmask(SIG_UNBLOCK, &sigs, nullptr);
    raise(iSignal);
    _exit(128 + iSignal);  // not reached: the default action ends the process
}

// Stops the related child's session (by SIGSTOP: its processes have no
// terminal, and the kernel drops a job's stop in their groups), then vorbik
// by the same signal, as its caller's shell expects of a job; once vorbik
// is continued (fg, bg), continues the session. Where vorbik's own group is
// one that nothing could continue, the kernel drops vorbik's stop too, and
// the session goes on at once.
void stopWithRelatedChild(int iSignal)
{
    const int errnoWas = errno;
    if (pidRelatedWrapper > 0)
        (void)signalSession(pidRelatedWrapper, SIGSTOP, false);
    if (pidRelated > 0)
        (void)signalSession(pidRelated, SIGSTOP, false);
    struct sigaction saDefault = {}, saWas = {};
    saDefault.sa_handler = SIG_DFL;
    (void)sigaction(iSignal, &saDefault, &saWas);
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, iSignal);
    (void)raise(iSignal);                            // held while this handler runs
    (void)sigprocmask(SIG_UNBLOCK, &sigs, nullptr);  // here vorbik stops, until continued
    (void)sigprocmask(SIG_BLOCK, &sigs, nullptr);
    (void)sigaction(iSignal, &saWas, nullptr);
    if (pidRelated > 0)
        (void)signalSession(pidRelated, SIGCONT, false);
    if (pidRelatedWrapper > 0)
        (void)signalSession(pidRelatedWrapper, SIGCONT, false);
    errno = errnoWas;
}

// The signals that act on the related child's session.
sigset_t sessionSignals()
{
    sigset_t sigs;
    sigemptyset(&sigs);
    for (int iSignal : aiEndingSignals)
        sigaddset(&sigs, iSignal);
    for (int iSignal : aiStopSignals)
        sigaddset(&sigs, iSignal);
    return sigs;
}

// Gives the related child's session the signals that vorbik's caller did
// not tell it to ignore: an ignored one stays ignored.
void bindToSignals()
{
    auto bind = [](int iSignal, void (*pfnHandler)(int), int fFlags) {
        struct sigaction sa = {};
        if (sigaction(iSignal, nullptr, &sa) != 0 || sa.sa_handler == SIG_IGN)
            return;
        sa = {};
        sa.sa_handler = pfnHandler;
        sa.sa_mask = sessionSignals();
        sa.sa_flags = fFlags;
        (void)sigaction(iSignal, &sa, nullptr);
    };
    for (int iSignal : aiEndingSignals)
        bind(iSignal, endWithRelatedChild, 0);
    // A stop returns to what vorbik was doing; calls it interrupted go on.
    for (int iSignal : aiStopSignals)
        bind(iSignal, stopWithRelatedChild, SA_RESTART);
}

STARTEDCHILD *childOf(pid_t pid)
{
    for (STARTEDCHILD &child : children)
        if (child.pid == pid)
            return &child;
    return nullptr;
}

// The session of a wrapper has ended when it has sent its status or has
// gone without one: the window went away under it, as a kill does.
void readWrapper(STARTEDCHILD &child)
{
    SESSIONSTATUS status = {};
    CHANNELSTATE state = ChannelPollStatus(child.fdStatus, &status);
    if (state == CHANNEL_RUNNING)
        return;
    child.fEnded = true;
    child.fKnown = true;
    child.fSignal = state == CHANNEL_GONE || status.fSignal;
    child.value = state == CHANNEL_GONE ? SIGKILL : status.value;
    close(child.fdStatus);
    child.fdStatus = -1;
}

}  // namespace

PIDVIEWS &HostViews()
{
    static PIDVIEWS views;
    return views;
}

const std::vector<STARTEDCHILD> &StartedChildren()
{
    return children;
}

void HoldEndingSignals()
{
    sigset_t sigs = sessionSignals();
    sigprocmask(SIG_BLOCK, &sigs, &sigsBeforeHold);
}

void ReleaseEndingSignals()
{
    sigprocmask(SIG_SETMASK, &sigsBeforeHold, nullptr);
}

void AddStartedChild(pid_t pid, bool fRelated, bool fOwnChild)
{
    STARTEDCHILD child;
    child.pid = pid;
    child.fOwnChild = fOwnChild;
    children.push_back(child);
    if (fRelated) {
        // Standard error is a text stream: its lines end in CR LF.
        int cch = snprintf(szLeftRunning, sizeof szLeftRunning,
                           "vorbik: session %ld: a process that vorbik may not signal is left running\r\n",
                           static_cast<long>(pid));
        cchLeftRunning = cch > 0 ? std::min(static_cast<size_t>(cch), sizeof szLeftRunning - 1) : 0;
        pidRelated = pid;
        bindToSignals();
    }
}

void StatusFromWrapper(pid_t pid, int fdStatus, pid_t pidWrapper)
{
    STARTEDCHILD *pchild = childOf(pid);
    if (pchild == nullptr)
        return;
    pchild->fdStatus = fdStatus;
    pchild->pidWrapper = pidWrapper;
    // Only a wrapper in a session of its own needs a sweep of its own.
    if (pid == pidRelated && pidWrapper > 0 && pidWrapper != pid && getsid(pidWrapper) == pidWrapper)
        pidRelatedWrapper = pidWrapper;
}

void ReapStartedChildren()
{
    // The handlers of the session's signals must never see a reaped child
    // as their own: its id may already be another's.
    sigset_t sigs = sessionSignals(), sigsOld;
    sigprocmask(SIG_BLOCK, &sigs, &sigsOld);
    for (STARTEDCHILD &child : children) {
        if (!child.fReaped && child.fOwnChild) {
            int status = 0;
            pid_t pid = waitpid(child.pid, &status, WNOHANG);
            if (pid == child.pid || (pid < 0 && errno == ECHILD)) {
                child.fReaped = true;
                if (pidRelated == child.pid)
                    pidRelated = 0;
            }
            // Its own status is the session's, unless a wrapper brings it.
            if (pid == child.pid && child.fdStatus < 0 && !child.fEnded) {
                child.fKnown = WIFEXITED(status) || WIFSIGNALED(status);
                child.fSignal = WIFSIGNALED(status);
                child.value = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
            }
            if (child.fReaped && child.fdStatus < 0)
                child.fEnded = true;  // reaped elsewhere: gone, its end unknown
        }
        if (child.fdStatus >= 0 && !child.fEnded)
            readWrapper(child);
        // Once the wrapper has said how the session ended, its id is no
        // longer the session's.
        if (child.fEnded && child.pidWrapper > 0 && pidRelatedWrapper == child.pidWrapper)
            pidRelatedWrapper = 0;
        // Another's child is reaped by its parent; once its wrapper has
        // ended it, its id is no longer the session's.
        if (!child.fOwnChild && child.fEnded && !child.fReaped) {
            child.fReaped = true;
            if (pidRelated == child.pid)
                pidRelated = 0;
        }
        // An ended session's view stays reserved, and a terminal that
        // lingers after its session never stands for it.
        if (child.fEnded)
            HostViews().end(child.pid);
    }
    sigprocmask(SIG_SETMASK, &sigsOld, nullptr);
}
