// The process status snapshot on a POSIX host, read from /proc.
#include "host.h"

#include "procstatus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Address fields count from this base plus the record's position.
constexpr ULONG ulHostBase = 0x00010000;

struct HOSTPROC {
    pid_t pid;
    pid_t pidParent;
    pid_t idSession;
    ULONG cThreads;
    bool fKeepFirst;
};

// Reads a small file of /proc whole; false if it is gone.
bool readProcFile(const char *pszPath, char *pch, size_t cb, size_t *pcbRead)
{
    int fd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t cbRead = read(fd, pch, cb - 1);
    close(fd);
    if (cbRead <= 0)
        return false;
    pch[cbRead] = '\0';
    *pcbRead = static_cast<size_t>(cbRead);
    return true;
}

// The fields of /proc/PID/stat after the command name, which may itself
// hold blanks and parentheses: state, parent, group, session, ... threads.
bool readStat(const char *pszPath, char *pchState, HOSTPROC *pproc)
{
    char ach[1024];
    size_t cb = 0;
    if (!readProcFile(pszPath, ach, sizeof ach, &cb))
        return false;
    const char *pchRest = strrchr(ach, ')');
    if (pchRest == nullptr)
        return false;
    long alFields[18] = {};  // fields 4 to 20 of the file; [0] unused
    char chState = 0;
    int cFields = sscanf(pchRest + 1, " %c %ld %*d %ld %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %ld",
                         &chState, &alFields[1], &alFields[2], &alFields[3]);
    if (cFields != 4)
        return false;
    *pchState = chState;
    pproc->pidParent = static_cast<pid_t>(alFields[1]);
    pproc->idSession = static_cast<pid_t>(alFields[2]);
    pproc->cThreads = alFields[3] > 0 ? static_cast<ULONG>(alFields[3]) : 0;
    return true;
}

// A zombie leader whose other threads still run has not ended.
bool hasLiveThread(pid_t pid)
{
    char szDir[64];
    snprintf(szDir, sizeof szDir, "/proc/%d/task", static_cast<int>(pid));
    DIR *pdir = opendir(szDir);
    if (pdir == nullptr)
        return false;
    bool fLive = false;
    while (dirent *pent = readdir(pdir)) {
        if (pent->d_name[0] < '0' || pent->d_name[0] > '9')
            continue;
        char szPath[sizeof szDir + sizeof pent->d_name + 8];
        snprintf(szPath, sizeof szPath, "%s/%s/stat", szDir, pent->d_name);
        HOSTPROC thread = {};
        char chState = 0;
        if (readStat(szPath, &chState, &thread) && chState != 'Z' && chState != 'X') {
            fLive = true;
            break;
        }
    }
    closedir(pdir);
    return fLive;
}

std::vector<HOSTPROC> readProcesses()
{
    std::vector<HOSTPROC> procs;
    DIR *pdir = opendir("/proc");
    if (pdir == nullptr)
        return procs;
    while (dirent *pent = readdir(pdir)) {
        char *pchEnd = nullptr;
        long lPid = strtol(pent->d_name, &pchEnd, 10);
        if (pent->d_name[0] < '0' || pent->d_name[0] > '9' || *pchEnd != '\0')
            continue;
        char szPath[64];
        snprintf(szPath, sizeof szPath, "/proc/%ld/stat", lPid);
        HOSTPROC proc = {};
        proc.pid = static_cast<pid_t>(lPid);
        char chState = 0;
        if (!readStat(szPath, &chState, &proc))
            continue;  // it ended while /proc was read
        if ((chState == 'Z' || chState == 'X') && !hasLiveThread(proc.pid))
            continue;
        procs.push_back(proc);
    }
    closedir(pdir);
    return procs;
}

// Marks the processes the program asks about: its own, its ancestors and
// the ones it started.
void markKeepFirst(std::vector<HOSTPROC> &procs)
{
    auto find = [&procs](pid_t pid) -> HOSTPROC * {
        for (HOSTPROC &proc : procs)
            if (proc.pid == pid)
                return &proc;
        return nullptr;
    };
    for (HOSTPROC *pproc = find(getpid()); pproc != nullptr && !pproc->fKeepFirst;
         pproc = find(pproc->pidParent))
        pproc->fKeepFirst = true;
    for (const STARTEDCHILD &child : StartedChildren())
        if (HOSTPROC *pproc = find(child.pid))
            pproc->fKeepFirst = true;
}

}  // namespace

PVOID16 DosFlatToSel(PVOID pFlat)
{
    return pFlat;
}

ULONG DosQProcStatusBase(const void *)
{
    return ulHostBase;
}

USHORT DosQProcStatus(PVOID16 pBuf, USHORT cbBuf)
{
    constexpr ULONG cbLeast = sizeof(_BUFFHEADER) + sizeof(_SUMMARY) + sizeof(_PROCESSINFO);
    if (pBuf == nullptr || cbBuf < cbLeast)
        return ERROR_BUFFER_OVERFLOW;

    ReapStartedChildren();
    std::vector<HOSTPROC> procs = readProcesses();

    SnapshotWriter writer(static_cast<BYTE *>(pBuf), cbBuf, ulHostBase);
    ULONG cbAll = 0;
    for (const HOSTPROC &proc : procs)
        cbAll += SnapshotWriter::cbProcess(std::min<ULONG>(proc.cThreads, 0xFFFF));
    bool fThreads = cbAll <= writer.cbFree();
    bool fAll = fThreads || procs.size() * SnapshotWriter::cbProcess(0) <= writer.cbFree();
    if (!fAll) {
        // The processes the program asks about go first, then the others
        // while they fit.
        markKeepFirst(procs);
        std::stable_partition(procs.begin(), procs.end(), [](const HOSTPROC &proc) { return proc.fKeepFirst; });
    }

    USHORT rc = fThreads ? NO_ERROR : ERROR_BUFFER_OVERFLOW;
    for (const HOSTPROC &proc : procs) {
        USHORT cThreads = fThreads ? static_cast<USHORT>(std::min<ULONG>(proc.cThreads, 0xFFFF)) : 0;
        bool fAdded = writer.addProcess(static_cast<USHORT>(ViewOfPid(proc.pid)),
                                        static_cast<USHORT>(ViewOfPid(proc.pidParent)),
                                        static_cast<USHORT>(ViewOfPid(proc.idSession)), cThreads);
        if (!fAdded && proc.fKeepFirst)
            rc = ERROR_NOT_ENOUGH_MEMORY;  // not even those fit: the snapshot is no proof
    }
    writer.finish();
    return rc;
}
