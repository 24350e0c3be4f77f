// The sweep of a session through /proc. Every call here is a system call or
// a plain loop over bytes on the stack: a signal handler runs all of it.
#include "sweep.h"

#include "pidfd.h"
#include "stat.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr long msGrace = 2000;   // a session's time to end after its termination request
constexpr long msKilled = 1000;  // and to be gone after SIGKILL
constexpr long msRound = 20;     // between two looks at what is left of it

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

// How the signal of a session's process went.
enum class SENT { ENDED, RUNS, REFUSED };

// Sends iSignal to the process whose stat file is open at fdStat, and
// SIGCONT after it with fContinue. The stat file, read again once the
// process is held, proves that the id is still its own, and says whether
// it is still in session sid. RUNS: it took the signal and has not ended.
SENT signalMember(long pid, int fdStat, long sid, int iSignal, bool fContinue)
{
    int fdPid = PidfdOpen(static_cast<pid_t>(pid));
    STATLINE stat = {};
    bool fTook = false, fRefused = false, fRuns = false;
    if (ReadStatLine(fdStat, &stat) && stat.idSession == sid) {
        auto send = [&](int iSig) {
            return fdPid >= 0 ? PidfdSignal(fdPid, iSig) : kill(static_cast<pid_t>(pid), iSig) == 0;
        };
        fRuns = StatProcessRuns(stat);
        fTook = send(iSignal);
        fRefused = !fTook && errno == EPERM;
        if (fTook && fContinue)
            (void)send(SIGCONT);
    }
    if (fdPid >= 0)
        close(fdPid);
    return fRefused && fRuns ? SENT::REFUSED : fTook && fRuns ? SENT::RUNS : SENT::ENDED;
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
            int fdStat = OpenStatFile(fdProc, pid);
            if (fdStat < 0) {
                fShort = fShort || errno == EMFILE || errno == ENFILE || errno == ENOMEM;
                continue;
            }
            STATLINE stat = {};
            if (ReadStatLine(fdStat, &stat)) {
                if (pid == pidSelf)
                    fSawSelf = true;
                else if (stat.idSession == sid) {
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

}  // namespace

int SignalSession(long sid, int iSignal, bool fContinue, bool *pfRefused)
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

bool EndSession(long sid)
{
    bool fRefused = false;
    int cLeft = SignalSession(sid, SIGTERM, true, &fRefused);
    for (const long msEnd = msNow() + msGrace; cLeft > 0 && msNow() < msEnd;) {
        sleepMs(msRound);
        cLeft = SignalSession(sid, 0, false);
    }
    for (const long msEnd = msNow() + msKilled;
         SignalSession(sid, SIGKILL, false, &fRefused) > 0 && msNow() < msEnd;)
        sleepMs(msRound);
    return fRefused;
}
