// Runs the real vorbik binary for the end-to-end tests.
#ifndef VORBIK_TESTS_HOST_RUN_H
#define VORBIK_TESTS_HOST_RUN_H

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct BINARYRUN {
    int status;  // exit status, or 128 plus the signal
    std::string out, err;
    double seconds;  // how long it ran
};

enum class Stdin { DevNull, Pipe, Terminal };

struct RUNOPTIONS {
    const std::vector<std::string> *penv = nullptr;  // null: this process's environment
    Stdin stdinKind = Stdin::DevNull;                 // a pipe or terminal stays open while vorbik runs
    std::function<void()> fnInChild;                  // runs in the child just before the exec
    std::function<void(pid_t)> fnStarted;             // runs here once vorbik has started
    double secondsMax = 60;  // then vorbik is asked to end (and its child with it), then killed
};

BINARYRUN RunBinary(const std::vector<std::string> &args, const RUNOPTIONS &options);

// Runs vorbik with args. envp null: this process's environment. With
// fStdinPipe, standard input is a pipe kept open while vorbik runs.
BINARYRUN RunBinary(const std::vector<std::string> &args, const std::vector<std::string> *penv = nullptr,
                    bool fStdinPipe = false);

// This test binary, which doubles as the recording helper.
std::string SelfPath();

// A fresh temporary folder.
std::string TempDir();

// Whether a process of that id still runs (a zombie does not).
bool ProcessRuns(pid_t pid);

// Processes that this test forked, ended and reaped when the object goes,
// whatever the test's outcome.
struct FORKED {
    std::vector<pid_t> pids;
    ~FORKED();

    // Forks c processes that pause; false when the host would not give them all.
    bool startPaused(int c);
};

// Writes a number to a file of /proc/sys; false when it cannot.
bool WriteSysctl(const char *pszPath, long l);
long ReadSysctl(const char *pszPath);

constexpr char kPidMax[] = "/proc/sys/kernel/pid_max";
constexpr char kLastPid[] = "/proc/sys/kernel/ns_last_pid";

// Forks a process that pauses, at the id given if the host allows (as root,
// and while no other process takes it first).
pid_t ForkAt(long pid);

#endif
