// Runs the real vorbik binary for the end-to-end tests, and a test's body on
// a /proc of its own.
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
    bool fReadToEnd = false;  // read the output until each holder of it has closed it, not only vorbik
                              // (secondsMax at the most)
};

BINARYRUN RunBinary(const std::vector<std::string> &args, const RUNOPTIONS &options);

// Runs vorbik with args. envp null: this process's environment. With
// fStdinPipe, standard input is a pipe kept open while vorbik runs.
BINARYRUN RunBinary(const std::vector<std::string> &args, const std::vector<std::string> *penv = nullptr,
                    bool fStdinPipe = false);

// Runs fnBody in a process that sees a /proc of its own: the first of a new
// PID namespace, in a mount namespace of its own, where only the test's own
// processes run and take ids, whatever else the host runs. What fails or
// skips there fails or skips the test here. Where the host gives no such
// namespace (it takes root), fnBody runs here, among the host's processes.
void RunOnQuietProc(const std::function<void()> &fnBody);

#endif
