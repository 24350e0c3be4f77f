// The process status snapshot on a POSIX host, read from /proc. A snapshot
// reads no more than the buffer can hold: the processes the program asks
// about first, then others until the buffer is full.
#include "host.h"

#include "procstatus.h"
#include "process/stat.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// Address fields count from this base plus the record's position.
constexpr ULONG ulHostBase = 0x00010000;

// Reads a small file below /proc; its length, or 0 if it is gone.
size_t readProcFile(int fdProc, const char *pszPath, char *pch, size_t cb)
{
    int fd = openat(fdProc, pszPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t cbRead = read(fd, pch, cb);
    close(fd);
    return cbRead > 0 ? static_cast<size_t>(cbRead) : 0;
}

// The stat files of the processes that the last snapshot read, kept open:
// a read of an open one costs half of an open and a read. A file stays
// bound to its process: once that process is gone, its reads fail, even
// when a newcomer has taken the id.
struct STATFILE {
    int fd;
    bool fTaken;  // read by the snapshot in progress
};
std::unordered_map<long, STATFILE> statFiles;

// What a read of a process's file found.
enum READ { READ_DONE, READ_GONE, READ_FAILED };

// Descriptors that the kept files may take: what the host allows this
// process, less a margin for everything else.
size_t cStatFilesMax()
{
    static const size_t cMax = [] {
        struct rlimit rl;
        if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY)
            return static_cast<size_t>(1024);
        return rl.rlim_cur > 64 ? static_cast<size_t>(rl.rlim_cur - 64) : 0;
    }();
    return cMax;
}

// Reads the stat file of pid into the cb bytes at pch, with its length in
// *pcbRead. A process that cannot be read for want of descriptors or memory
// is no proof that it is gone.
READ readStatFile(int fdProc, long pid, char *pch, size_t cb, size_t *pcbRead)
{
    auto it = statFiles.find(pid);
    if (it != statFiles.end()) {
        ssize_t cbRead = pread(it->second.fd, pch, cb, 0);
        if (cbRead > 0) {
            it->second.fTaken = true;
            *pcbRead = static_cast<size_t>(cbRead);
            return READ_DONE;
        }
        close(it->second.fd);  // its process is gone; the id may be another's now
        statFiles.erase(it);
    }
    int fd = OpenStatFile(fdProc, pid);
    if (fd < 0)
        return errno == EMFILE || errno == ENFILE || errno == ENOMEM ? READ_FAILED : READ_GONE;
    ssize_t cbRead = read(fd, pch, cb);
    if (cbRead <= 0) {
        close(fd);
        return READ_GONE;
    }
    if (statFiles.size() < cStatFilesMax())
        statFiles[pid] = STATFILE{fd, true};
    else
        close(fd);
    *pcbRead = static_cast<size_t>(cbRead);
    return READ_DONE;
}

// The /proc that the kept files were read from. Another one (mounted anew,
// or another namespace's, whose ids are others) shares none of them.
dev_t devKeptProc = 0;

void keepFilesOf(int fdProc)
{
    struct stat st;
    if (fstat(fdProc, &st) != 0 || st.st_dev == devKeptProc)
        return;
    for (auto &kept : statFiles)
        close(kept.second.fd);
    statFiles.clear();
    devKeptProc = st.st_dev;
}

// Closes the stat files that the snapshot just taken did not read.
void sweepStatFiles()
{
    for (auto it = statFiles.begin(); it != statFiles.end();) {
        if (it->second.fTaken) {
            it->second.fTaken = false;
            ++it;
        } else {
            close(it->second.fd);
            it = statFiles.erase(it);
        }
    }
}

bool isNumber(const char *psz)
{
    if (*psz == '\0')
        return false;
    for (; *psz != '\0'; psz++)
        if (*psz < '0' || *psz > '9')
            return false;
    return true;
}

// A zombie leader whose other threads still run has not ended.
bool hasLiveThread(int fdProc, long pid)
{
    char szDir[32];
    snprintf(szDir, sizeof szDir, "%ld/task", pid);
    int fdDir = openat(fdProc, szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *pdir = fdDir >= 0 ? fdopendir(fdDir) : nullptr;
    if (pdir == nullptr) {
        if (fdDir >= 0)
            close(fdDir);
        return false;
    }
    bool fLive = false;
    while (dirent *pent = readdir(pdir)) {
        if (!isNumber(pent->d_name))
            continue;
        char szPath[sizeof szDir + sizeof pent->d_name + 8];
        snprintf(szPath, sizeof szPath, "%s/%s/stat", szDir, pent->d_name);
        STATLINE thread = {};
        char ach[cbStatLineRead];
        size_t cb = readProcFile(fdProc, szPath, ach, sizeof ach);
        if (cb > 0 && ParseStatLine(ach, cb, &thread) && !StatThreadEnded(thread)) {
            fLive = true;
            break;
        }
    }
    closedir(pdir);
    return fLive;
}

// The process pid as /proc shows it; READ_GONE when it is gone or has ended.
READ readProcess(int fdProc, long pid, HOSTPROCESS *pproc)
{
    char ach[cbStatLineRead];
    size_t cb = 0;
    *pproc = HOSTPROCESS{pid, 0, 0, 0};
    READ read = readStatFile(fdProc, pid, ach, sizeof ach, &cb);
    if (read != READ_DONE)
        return read;
    STATLINE stat = {};
    if (!ParseStatLine(ach, cb, &stat))
        return READ_GONE;
    pproc->pidParent = stat.pidParent;
    pproc->idSession = stat.idSession;
    pproc->cThreads = stat.cThreads > 0 ? static_cast<ULONG>(stat.cThreads) : 0;
    return !StatThreadEnded(stat) || hasLiveThread(fdProc, pid) ? READ_DONE : READ_GONE;
}

// What a snapshot reads: the processes the program asks about, then others
// up to cMax processes in all. fComplete when no process was left unread.
struct READING {
    std::vector<HOSTPROCESS> procs;
    bool fComplete = true;
    bool fSelf = false;
};

READING readSnapshot(int fdProc, ULONG cMax, const std::vector<STARTEDPROCESS> &started)
{
    READING reading;
    std::vector<HOSTPROCESS> &procs = reading.procs;
    std::vector<long> asked;  // the ids the program asks about, read first
    auto fAsked = [&asked](long pid) { return std::find(asked.begin(), asked.end(), pid) != asked.end(); };
    auto take = [&](long pid) {
        HOSTPROCESS proc;
        READ read = readProcess(fdProc, pid, &proc);
        if (read == READ_FAILED)
            reading.fComplete = false;  // left out, not known to be gone
        if (read != READ_DONE)
            return false;
        procs.push_back(proc);
        return true;
    };

    // This process and its ancestors, each holding its own view, then the
    // children it started; one that /proc misses is added as running later.
    const long pidSelf = getpid();
    reading.fSelf = take(pidSelf);
    for (long pid = pidSelf; reading.fSelf && pid > 0 && !fAsked(pid);) {
        asked.push_back(pid);
        HostViews().hold(pid);
        pid = procs.back().pidParent;
        if (pid > 0 && !fAsked(pid) && !take(pid))
            break;
    }
    for (const STARTEDPROCESS &child : started) {
        HostViews().hold(child.pid);
        if (!child.fEnded && !fAsked(child.pid) && take(child.pid))
            asked.push_back(child.pid);
    }

    // Then the others in the order of /proc, read while the buffer has room:
    // one more id in /proc once it is full means that not all fit. The list
    // is read in small pieces, never much further than that: the kernel
    // looks up every process that a piece of the list names.
    int fdDir = openat(fdProc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    alignas(dirent64) char achEntries[4096];
    auto cbPiece = [&procs, cMax] {
        // About as many names as the buffer has room left for, and one more.
        size_t cLeft = procs.size() < cMax ? cMax - procs.size() + 1 : 1;
        return std::min(sizeof achEntries, std::max<size_t>(512, cLeft * 32));
    };
    for (ssize_t cb; fdDir >= 0 && (cb = getdents64(fdDir, achEntries, cbPiece())) > 0;) {
        for (ssize_t off = 0; off < cb;) {
            const dirent64 *pent = reinterpret_cast<const dirent64 *>(achEntries + off);
            off += pent->d_reclen;
            if (!isNumber(pent->d_name))
                continue;
            if (procs.size() >= cMax) {
                reading.fComplete = false;
                close(fdDir);
                return reading;
            }
            long pid = strtol(pent->d_name, nullptr, 10);
            if (!fAsked(pid) && !HostViews().fStandsIn(pid))
                (void)take(pid);  // one that ended while /proc was read is left out
        }
    }
    if (fdDir < 0)
        reading.fComplete = false;
    else
        close(fdDir);
    return reading;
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
    std::vector<STARTEDPROCESS> started;
    for (const STARTEDCHILD &child : StartedChildren())
        started.push_back(STARTEDPROCESS{child.pid, child.fEnded});
    // Records of processes without their threads: the most the buffer holds.
    const ULONG cMax = (cbBuf - cbLeast) / SnapshotWriter::cbProcess(0);
    int fdProc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdProc >= 0)
        keepFilesOf(fdProc);
    READING reading;
    if (fdProc >= 0) {
        reading = readSnapshot(fdProc, cMax, started);
        close(fdProc);
    }
    sweepStatFiles();
    USHORT rc = LayOutSnapshot(static_cast<BYTE *>(pBuf), cbBuf, ulHostBase, reading.procs, getpid(), started,
                               HostViews(), reading.fComplete);
    // A /proc that does not show this process (missing, hidden, another
    // namespace's, or out of descriptors) shows nothing to rely on.
    return reading.fSelf ? rc : ERROR_GEN_FAILURE;
}
