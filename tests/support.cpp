// The shared helpers of the tests and the benchmarks: descriptors,
// processes, waits, terminals, /proc, files and temporary folders.
#include "support.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A descriptor that stays bound to one process, whatever takes its id later.
int pidfdOpen(pid_t pid)
{
    // Gives -1 with errno on failure: ESRCH when no such process exists, ENOSYS on a kernel
    // without the call. The kernel sets close-on-exec on the new descriptor by itself.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Signal 0 sends nothing and only tells whether the process is still there; one that has ended but
// is not reaped yet counts as there.
int pidfdSignal(int fd, int sig)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

}  // namespace

// The pointers lead into strings_, so its strings must not be changed or moved while apsz_ is in
// use. An empty string still gives a valid pointer, to its NUL, and the null added last ends the
// list as exec expects.
ARGV::ARGV(std::vector<std::string> strings) : strings_(std::move(strings))
{
    for (std::string &str : strings_)
        apsz_.push_back(&str[0]);
    apsz_.push_back(nullptr);
}

// The descriptor held so far is closed first, so fdNew must be a different one, or -1 to hold
// nothing.
void DESCRIPTOR::reset(int fdNew)
{
    if (fd >= 0)
        close(fd);
    fd = fdNew;
}

// Follows the shell's convention: exit code 3 gives 3, and an end by SIGKILL (9) gives 137. The
// status must be that of a child that has ended.
int ShellStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Returns in the parent only, with the child's id or -1; the child stays in its loop until a
// signal ends it.
pid_t ForkPaused()
{
    // Taken before the fork, so that the child has an id to compare its parent with.
    pid_t pidParent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A test that crashes or is killed at its time limit leaves no
        // process behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have ended between the fork and the prctl, and then its death signal
        // would never come. A changed parent id shows this.
        if (getppid() != pidParent)
            _exit(0);
        // pause returns after a signal that has a handler, hence the loop.
        for (;;)
            pause();
    }
    return pid;
}

// Takes any process, not just a child. Ids of 0 and below are refused because kill would take them
// for whole groups.
void FORKED::add(pid_t pid)
{
    if (pid <= 0)
        return;
    int fd = pidfdOpen(pid);
    if (fd < 0 && errno == ESRCH)
        return;  // already gone and reaped: nothing to end
    pids_.push_back(pid);
    fdsPid_.push_back(fd);  // -1 on a kernel without pidfds: then by its id
}

pid_t FORKED::startPaused()
{
    pid_t pid = ForkPaused();
    if (pid > 0) {
        pids_.push_back(pid);
        fdsPid_.push_back(-1);  // a child keeps its id until it is reaped here
    }
    return pid;
}

// Stops at the first fork that fails. The children started until then stay in the list, and the
// destructor ends them.
bool FORKED::startPaused(int c)
{
    for (int i = 0; i < c; i++)
        if (startPaused() < 0)
            return false;
    return true;
}

// Gives the child's status as a shell would, or -1 for an id that was never added or cannot be
// waited for. In the second case the entry stays for the destructor.
int FORKED::wait(pid_t pid)
{
    for (size_t i = 0; i < pids_.size(); i++) {
        if (pids_[i] != pid)
            continue;
        int status = 0;
        pid_t pidWaited;
        while ((pidWaited = waitpid(pid, &status, 0)) < 0 && errno == EINTR)
            ;
        if (pidWaited != pid)
            return -1;
        if (fdsPid_[i] >= 0)
            close(fdsPid_[i]);
        // Both vectors lose the same index, as they are read in pairs. The entry has to go once
        // the child is reaped: its id is free for a newcomer, which the destructor would otherwise
        // signal.
        pids_.erase(pids_.begin() + static_cast<std::ptrdiff_t>(i));
        fdsPid_.erase(fdsPid_.begin() + static_cast<std::ptrdiff_t>(i));
        return ShellStatus(status);
    }
    return -1;
}

FORKED::~FORKED()
{
    for (size_t i = 0; i < pids_.size(); i++) {
        pid_t pid = pids_[i];
        int fd = fdsPid_[i];
        // Asks whether the process added is still there, by its descriptor where there is one,
        // since its bare id may belong to another by now.
        bool fSame = fd < 0 ? kill(pid, 0) == 0 : pidfdSignal(fd, 0) == 0;
        // A session's leader takes its group with it: sh -c forks the
        // commands of its line. The group of a leader that has gone, while
        // no newcomer took its id, still holds what the leader started.
        if (pid != getpgrp() && (fSame ? getpgid(pid) == pid : kill(pid, 0) != 0 && errno == ESRCH))
            (void)kill(-pid, SIGKILL);
        if (fSame)
            (void)(fd < 0 ? kill(pid, SIGKILL) : pidfdSignal(fd, SIGKILL));
    }
    // A second pass, so that every kill is sent before the first wait; a process that depends on a
    // later one in the list cannot hold this up.
    for (size_t i = 0; i < pids_.size(); i++) {
        (void)waitpid(pids_[i], nullptr, 0);  // fails at once for another's child
        if (fdsPid_[i] >= 0)
            close(fdsPid_[i]);
    }
}

// The condition is tested before the clock, so it is tried at least once even with ms at 0. The
// whole can last longer than ms by one pause and the time that fn takes.
bool WaitUntil(const std::function<bool()> &fn, int ms, int usEvery)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (fn())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        usleep(static_cast<useconds_t>(usEvery));
    }
}

TERMINAL::TERMINAL()
{
    // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal.
    fdMaster_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fdMaster_ < 0 || grantpt(fdMaster_) != 0 || unlockpt(fdMaster_) != 0 || ptsname(fdMaster_) == nullptr) {
        // Closed by hand, as the destructor does not run for an object whose constructor throws.
        hangUp();
        throw std::runtime_error("no pseudo-terminal");
    }
    strSlave_ = ptsname(fdMaster_);
}

void TERMINAL::hangUp()
{
    if (fdMaster_ >= 0)
        close(fdMaster_);
    fdMaster_ = -1;
}

// A file that cannot be opened gives an empty string, the same as an empty file, and a read that
// fails midway gives what came before it.
std::string ReadWhole(const std::string &strPath)
{
    // Read with the system's calls: a file of /proc whose process goes
    // while it is read fails the read (ESRCH), which a stream buffer's
    // iterator would throw.
    std::string str;
    int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return str;
    char ach[4096];
    for (ssize_t cb; (cb = read(fd, ach, sizeof ach)) > 0;)
        str.append(ach, static_cast<size_t>(cb));
    close(fd);
    return str;
}

// *pstat is written only when the whole line was read, so after false it still holds what the
// caller had there.
bool ReadProcStat(pid_t pid, PROCSTAT *pstat)
{
    std::string str = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
    // The name may hold blanks and parentheses of its own: it ends at the last ')'.
    size_t iOpen = str.find('('), iClose = str.rfind(')');
    if (iOpen == std::string::npos || iClose == std::string::npos || iClose < iOpen)
        return false;
    std::istringstream fields(str.substr(iClose + 1));
    PROCSTAT stat = {pid, str.substr(iOpen + 1, iClose - iOpen - 1), '?', 0, 0, 0, 0};
    std::string strSkip;
    fields >> stat.chState >> stat.pidParent >> stat.pgid >> stat.sid;
    // The line above took fields 3 to 6; these 15 turns drop fields 7 to 21, which leaves the
    // start time, field 22, as the next to read.
    for (int iField = 7; iField < 22; iField++)  // tty_nr up to starttime
        fields >> strSkip;
    fields >> stat.ullStart;
    // A failed read leaves the stream failed, so this one test covers every field above it.
    if (!fields)
        return false;
    *pstat = stat;
    return true;
}

char StateOf(pid_t pid)
{
    PROCSTAT stat;
    return ReadProcStat(pid, &stat) ? stat.chState : '?';
}

// Goes by the state letter alone: a zombie counts as ended although it still has its id, and so
// does a process that cannot be read.
bool ProcessRuns(pid_t pid)
{
    char chState = StateOf(pid);
    return chState != '?' && chState != 'Z' && chState != 'X';
}

// This is no snapshot: processes come and go while the folder is read, and one that goes before
// its stat line is read is left out.
std::vector<PROCSTAT> ListProcesses()
{
    std::vector<PROCSTAT> procs;
    if (DIR *pdir = opendir("/proc")) {
        while (dirent *pent = readdir(pdir)) {
            PROCSTAT stat;
            if (pent->d_name[0] >= '1' && pent->d_name[0] <= '9' && ReadProcStat(atoi(pent->d_name), &stat))
                procs.push_back(stat);
        }
        closedir(pdir);
    }
    return procs;
}

namespace {

unsigned long long selfStart()
{
    PROCSTAT stat = {};
    (void)ReadProcStat(getpid(), &stat);  // without /proc: 0, and nothing is younger
    return stat.ullStart;
}

}  // namespace

// Ends pid, its descendants and the sessions they lead or belong to, then waits up to five seconds
// for them to end. Zombies are left to whoever is their parent.
void EndTree(pid_t pid)
{
    const unsigned long long ullSelf = selfStart();
    std::vector<PROCSTAT> procs = ListProcesses();
    std::set<pid_t> tree = {pid};
    // Goes over the list until a pass adds nothing, since a child can be listed before its parent.
    // With 50 (parent 900) listed before 900 (parent 800) and pid 800, the first pass adds 900 and
    // the second adds 50.
    for (size_t cBefore = 0; cBefore != tree.size();) {
        cBefore = tree.size();
        for (const PROCSTAT &stat : procs)
            if (tree.count(stat.pidParent) != 0)
                tree.insert(stat.pid);
    }
    // An orphan gets a new parent and drops out of the tree, but keeps its session, by which it is
    // still found.
    std::set<pid_t> sessions;
    for (const PROCSTAT &stat : procs)
        if (tree.count(stat.pid) != 0 && stat.sid != getsid(0))
            sessions.insert(stat.sid);
    std::vector<pid_t> ended;
    for (const PROCSTAT &stat : procs) {
        // Keeps the kill from older processes, from this one and from its own session, whatever
        // the tree took in. Start times are counted in clock ticks, so an equal one has to pass
        // too.
        bool fOurs = stat.ullStart >= ullSelf && stat.pid != getpid() && stat.sid != getsid(0);
        if (fOurs && (tree.count(stat.pid) != 0 || sessions.count(stat.sid) != 0)) {
            (void)kill(stat.pid, SIGKILL);
            ended.push_back(stat.pid);
        }
    }
    (void)WaitUntil([&] {
        for (pid_t pidEnded : ended)
            if (ProcessRuns(pidEnded))
                return false;
        return true;
    }, 5000, 2000);
}

void EndSession(pid_t sid)
{
    // Its own session would include this process.
    if (sid <= 0 || sid == getsid(0))
        return;
    const unsigned long long ullSelf = selfStart();
    (void)WaitUntil([&] {
        // Listed anew at every look, so that processes forked since the last one are caught as
        // well.
        std::vector<PROCSTAT> procs;
        std::set<pid_t> session;
        for (const PROCSTAT &stat : ListProcesses())
            if (stat.sid == sid && stat.ullStart >= ullSelf) {
                procs.push_back(stat);
                session.insert(stat.pid);
            }
        // Another look is needed after a kill, after a reaping, and for a zombie whose parent is
        // in the session. A zombie with some other parent outside does not hold this up, as it is
        // not for this process to reap.
        bool fDone = true;
        for (const PROCSTAT &stat : procs) {
            if (stat.chState != 'Z' && stat.chState != 'X') {
                (void)kill(stat.pid, SIGKILL);
                fDone = false;
            } else if (stat.pidParent == getpid()) {
                (void)waitpid(stat.pid, nullptr, WNOHANG);
                fDone = false;  // gone from the next look
            } else if (session.count(stat.pidParent) != 0) {
                fDone = false;  // comes to its parent's reaper once the parent goes
            }
        }
        return fDone;
    }, 5000, 10000);
}

// Climbs from pid while the parent is neither this process nor process 1 and is no older than this
// process. If this process started 200 and 200 started 300, then 300 gives 200. When the first
// step fails, pid itself comes back.
pid_t NewestAncestor(pid_t pid)
{
    const unsigned long long ullSelf = selfStart();
    PROCSTAT stat, parent;
    while (ReadProcStat(pid, &stat) && stat.pidParent > 1 && stat.pidParent != getpid() &&
           ReadProcStat(stat.pidParent, &parent) && parent.ullStart >= ullSelf)
        pid = stat.pidParent;
    return pid;
}

bool WriteSysctl(const char *pszPath, long l)
{
    std::ofstream out(pszPath);
    // Flushed here, so that a value the kernel refuses has failed the stream before it is tested.
    out << l << std::flush;
    return static_cast<bool>(out);
}

// A file that is missing or holds no number gives 0.
long ReadSysctl(const char *pszPath)
{
    long l = 0;
    std::ifstream(pszPath) >> l;
    return l;
}

// Asks for the id by writing the one before it, 4999 for 5000. The write may fail and another
// process may take the id first, so the caller has to compare the result with pid.
pid_t ForkAt(long pid)
{
    WriteSysctl(kLastPid, pid - 1);
    return ForkPaused();
}

// An existing file is overwritten. The mode is set after the writing, so the umask does not narrow
// it and a read-only mode does not stop the text.
bool WriteFile(const std::string &strPath, const std::string &strText, mode_t mode)
{
    std::ofstream out(strPath, std::ios::binary);
    out << strText << std::flush;
    return static_cast<bool>(out) && chmod(strPath.c_str(), mode) == 0;
}

std::string SelfPath()
{
    char ach[4096];
    // readlink adds no NUL, so the string below is built from the returned length.
    ssize_t cch = readlink("/proc/self/exe", ach, sizeof ach - 1);
    if (cch <= 0)
        throw std::runtime_error("no /proc/self/exe");
    return std::string(ach, static_cast<size_t>(cch));
}

namespace {

std::string makeFolder(const std::string &strIn)
{
    // mkdtemp writes the chosen name over the six X's, so it needs a string of its own to change.
    std::string strTemplate = strIn + "/vorbik-test-XXXXXX";
    if (mkdtemp(&strTemplate[0]) == nullptr)
        throw std::runtime_error("cannot make a folder in " + strIn + ": " + strerror(errno));
    return strTemplate;
}

// Returns 0 whatever happened, because any other value would stop the walk at this entry.
int removeEntry(const char *pszPath, const struct stat *, int, struct FTW *)
{
    (void)remove(pszPath);  // a folder that is not empty yet is tried again
    return 0;
}

}  // namespace

TEMPDIR::TEMPDIR() : pidOwner_(getpid())
{
    const char *pszTmp = getenv("TMPDIR");
    strPath_ = makeFolder(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp");
}

// A forked child has a copy of this object, and its exit must not remove the parent's folder. The
// walk takes contents before their folder and does not follow symbolic links, so what they point
// to stays.
TEMPDIR::~TEMPDIR()
{
    if (getpid() != pidOwner_)
        return;
    // A process that the test started may still be writing in it: then again.
    for (int i = 0; i < 5 && access(strPath_.c_str(), F_OK) == 0; i++) {
        // Up to five tries with a tenth of a second between them, so it gives up after four
        // pauses.
        if (i > 0)
            usleep(100000);
        (void)nftw(strPath_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

// Each call makes a new folder inside one that is created at the first call and removed, with all
// in it, at the normal exit of the process that made it.
std::string TempDirUntilExit()
{
    static TEMPDIR dirRun;
    return makeFolder(dirRun.path());
}

// fds_[i] is the folder that holds parts_[i], so fds_ has one entry more than parts_ once all went
// well. The destructor relies on this pairing.
NAMELESSFOLDER::NAMELESSFOLDER(const std::string &strParent, KIND kind)
{
    fds_.push_back(open(strParent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    strPath_ = strParent;
    const size_t cchPart = kind == DEEP ? 250 : 8;
    // DEEP goes on until the path has 4600 characters, beyond the 4096 that a system call takes,
    // so each step works from the last descriptor. From "/tmp" that is 19 folders and 4801
    // characters. The other kinds stop after one.
    while (fds_.back() >= 0 && (parts_.empty() || (kind == DEEP && strPath_.size() < 4600))) {
        std::string strPart = std::string(cchPart, 'd') + std::to_string(parts_.size());
        if (mkdirat(fds_.back(), strPart.c_str(), 0700) != 0)
            break;
        parts_.push_back(strPart);
        strPath_ += "/" + strPart;
        fds_.push_back(openat(fds_.back(), strPart.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    struct stat st = {};
    if (fds_.back() < 0 || fstat(fds_.back(), &st) != 0 || parts_.empty())
        throw std::runtime_error("no folder " + strPath_);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    // The open descriptor keeps the removed folder's inode in being, so its numbers stay good for
    // comparing. With parts_ empty, the destructor has nothing to remove again.
    if (kind == REMOVED) {
        (void)unlinkat(fds_[0], parts_[0].c_str(), AT_REMOVEDIR);
        parts_.clear();
    }
}

// Innermost first, as only an empty folder can be removed, and through the parents' descriptors,
// which is why those are closed last.
NAMELESSFOLDER::~NAMELESSFOLDER()
{
    for (size_t i = parts_.size(); i-- > 0;)
        (void)unlinkat(fds_[i], parts_[i].c_str(), AT_REMOVEDIR);
    for (int fd : fds_)
        if (fd >= 0)
            close(fd);
}

// Compares device and inode, since the path may be too long or gone. The stat follows the
// process's cwd link to the folder itself, and gives false when the process has ended.
bool NAMELESSFOLDER::isCurrentOf(pid_t pid) const
{
    struct stat st = {};
    return stat(("/proc/" + std::to_string(pid) + "/cwd").c_str(), &st) == 0 && st.st_dev == dev_ &&
           st.st_ino == ino_;
}
