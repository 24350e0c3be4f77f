// What the test binaries and the benchmarks share: argument vectors for an
// exec, descriptors, processes that pause and are ended whatever the
// outcome, waits for a condition, pseudo-terminals, what /proc says of a
// process, files, and temporary folders that are removed after use.
#ifndef VORBIK_TESTS_SUPPORT_H
#define VORBIK_TESTS_SUPPORT_H

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// A NULL-ended vector of strings for execve or posix_spawn, argument vector
// or environment, which owns its strings. It is built before a fork, so that
// the child only reads it.
class ARGV {
public:
    explicit ARGV(std::vector<std::string> strings);
    ARGV(const ARGV &) = delete;  // the pointers point into this object's own strings
    ARGV &operator=(const ARGV &) = delete;

    char **data() { return apsz_.data(); }
    int count() const { return static_cast<int>(strings_.size()); }

private:
    std::vector<std::string> strings_;
    std::vector<char *> apsz_;
};

// A descriptor, closed when the object goes or takes another; negative:
// none (a call's -errno may be taken as it comes).
struct DESCRIPTOR {
    int fd = -1;

    DESCRIPTOR() = default;
    explicit DESCRIPTOR(int fdOwned) : fd(fdOwned) {}
    DESCRIPTOR(const DESCRIPTOR &) = delete;
    DESCRIPTOR &operator=(const DESCRIPTOR &) = delete;
    ~DESCRIPTOR() { reset(); }

    void reset(int fdNew = -1);
};

// How a process ended, as a shell reports it: its exit code, or 128 and
// the signal that ended it.
int ShellStatus(int status);

// Forks a process that pauses until a signal ends it, and that the kernel
// ends when this process ends first; -1 when the host gives no process.
pid_t ForkPaused();

// Processes that a test started, directly or through others, ended (each
// with its process group, when it leads one) and reaped when the object
// goes, whatever the test's outcome.
class FORKED {
public:
    FORKED() = default;
    FORKED(const FORKED &) = delete;
    FORKED &operator=(const FORKED &) = delete;
    ~FORKED();

    // Takes pid to end with the others. A process that is not this one's
    // child is held by a descriptor, so that an id taken by a newcomer after
    // it ended is never signalled.
    void add(pid_t pid);

    // Forks a process that pauses; its id, or -1 when the host gives none.
    pid_t startPaused();

    // Forks c processes that pause; false when the host would not give them all.
    bool startPaused(int c);

    // Waits for pid, a child of this process among these, to end, and
    // lets it go: how it ended, as ShellStatus gives it. -1 when it is none
    // of these, or cannot be waited for: then it stays, to be ended with them.
    int wait(pid_t pid);

    const std::vector<pid_t> &pids() const { return pids_; }

private:
    std::vector<pid_t> pids_;
    std::vector<int> fdsPid_;  // by pid, -1 for this process's own children
};

// Calls fn every usEvery microseconds until it holds or ms milliseconds have
// passed; whether it held. The bounds of the callers allow a loaded host.
bool WaitUntil(const std::function<bool()> &fn, int ms = 10000, int usEvery = 10000);

// A new pseudo-terminal: its master side, open here until the object goes,
// and the name of its other side.
class TERMINAL {
public:
    TERMINAL();  // throws std::runtime_error when the host gives none
    TERMINAL(const TERMINAL &) = delete;
    TERMINAL &operator=(const TERMINAL &) = delete;
    ~TERMINAL() { hangUp(); }

    int fdMaster() const { return fdMaster_; }
    const std::string &slave() const { return strSlave_; }

    // Closes the master side: whoever has the terminal as its controlling
    // terminal gets a hang-up.
    void hangUp();

private:
    int fdMaster_ = -1;
    std::string strSlave_;
};

// The whole of a file as far as it can be read; empty when it cannot be
// opened. A file of /proc whose process goes meanwhile ends where it went.
std::string ReadWhole(const std::string &strPath);

// What /proc/PID/stat says of a process: its state, parent, group, session
// and start.
struct PROCSTAT {
    pid_t pid;
    std::string strName;  // the command name, without its parentheses
    char chState;         // R, S, Z, ...
    pid_t pidParent, pgid, sid;
    unsigned long long ullStart;  // clock ticks after boot at which it started
};

// False when the process is gone (or /proc cannot be read).
bool ReadProcStat(pid_t pid, PROCSTAT *pstat);

// Every process that /proc shows, zombies included.
std::vector<PROCSTAT> ListProcesses();

// The state letter of a process; '?' when it is gone.
char StateOf(pid_t pid);

// Whether a process of that id still runs (a zombie does not).
bool ProcessRuns(pid_t pid);

// Ends pid, every process below it and every process of their sessions: a
// session window's terminal with whatever runs inside it, however many
// processes stand between them. Processes that started before this one,
// and this one's own session, are left alone.
void EndTree(pid_t pid);

// Ends every process of session sid, whether its leader still runs or not,
// and reaps those that are this process's children: as a subreaper, also
// what was orphaned in it. Processes that started before this one, and
// this one's own session, are left alone.
void EndSession(pid_t sid);

// The topmost of pid and its ancestors that started after this process did:
// the terminal above a program that was started through it, now a child of
// init or a subreaper. pid itself when its parent is older.
pid_t NewestAncestor(pid_t pid);

// A number in a file of /proc/sys: written (false when it cannot be), read.
bool WriteSysctl(const char *pszPath, long l);
long ReadSysctl(const char *pszPath);

constexpr char kPidMax[] = "/proc/sys/kernel/pid_max";
constexpr char kLastPid[] = "/proc/sys/kernel/ns_last_pid";

// Forks a process that pauses, at the id given if the host allows (as root,
// and while no other process takes it first).
pid_t ForkAt(long pid);

// Writes a file whole and gives it mode; false when either fails.
bool WriteFile(const std::string &strPath, const std::string &strText, mode_t mode = 0644);

// This binary, as the kernel ran it.
std::string SelfPath();

// A fresh folder under $TMPDIR (/tmp when that is unset or empty), removed
// with everything in it when the object goes, whatever the test's outcome.
// Only the process that made it removes it: a forked child that exits
// leaves it be.
class TEMPDIR {
public:
    TEMPDIR();  // throws std::runtime_error when it cannot be made
    TEMPDIR(const TEMPDIR &) = delete;
    TEMPDIR &operator=(const TEMPDIR &) = delete;
    ~TEMPDIR();

    const std::string &path() const { return strPath_; }
    std::string path(const std::string &strName) const { return strPath_ + "/" + strName; }

private:
    std::string strPath_;
    pid_t pidOwner_;
};

// A folder that a process can be in and that no path names: one that was
// removed, or one deeper than a path can name (4 600 characters, made a
// part at a time), inside strParent; held open, and its parts removed
// when the object goes.
class NAMELESSFOLDER {
public:
    enum KIND { REMOVED, DEEP };
    NAMELESSFOLDER(const std::string &strParent, KIND kind);  // throws std::runtime_error
    NAMELESSFOLDER(const NAMELESSFOLDER &) = delete;
    NAMELESSFOLDER &operator=(const NAMELESSFOLDER &) = delete;
    ~NAMELESSFOLDER();

    int fd() const { return fds_.back(); }  // close-on-exec: fchdir to it before an exec
    const std::string &path() const { return strPath_; }  // the whole name, too long for a call
    // Whether the process's current folder is this one.
    bool isCurrentOf(pid_t pid) const;

private:
    std::vector<int> fds_;  // the parent, then each part, the folder last
    std::vector<std::string> parts_;
    std::string strPath_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// A fresh folder inside one that this process removes when it exits: for
// helpers that hand out paths and cannot tell when their callers are done.
std::string TempDirUntilExit();

#endif
