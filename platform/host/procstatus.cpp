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
bool readStat(const char *pszPath, char *pchState, HOSTPROCESS *pproc)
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
    pproc->pidParent = alFields[1];
    pproc->idSession = alFields[2];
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
        HOSTPROCESS thread = {};
        char chState = 0;
        if (readStat(szPath, &chState, &thread) && chState != 'Z' && chState != 'X') {
            fLive = true;
            break;
        }
    }
    closedir(pdir);
    return fLive;
}

std::vector<HOSTPROCESS> readProcesses()
{
    std::vector<HOSTPROCESS> procs;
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
        HOSTPROCESS proc = {};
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
    std::vector<HOSTPROCESS> procs = readProcesses();
    const long pidSelf = getpid();
    std::vector<STARTEDPROCESS> started;
    for (const STARTEDCHILD &child : StartedChildren())
        started.push_back(STARTEDPROCESS{child.pid, child.fEnded});
    USHORT rc = LayOutSnapshot(static_cast<BYTE *>(pBuf), cbBuf, ulHostBase, procs, pidSelf, started, HostViews());
    // A /proc that does not show this process (missing, hidden, another
    // namespace's, or out of descriptors) shows nothing to rely on.
    bool fSelf = std::any_of(procs.begin(), procs.end(), [pidSelf](const HOSTPROCESS &proc) { return proc.pid == pidSelf; });
    return fSelf ? rc : ERROR_GEN_FAILURE;
}
