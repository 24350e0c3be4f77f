// Starting a process: vfork, the child's set-up in a handful of system
// calls, and the exec. Until its exec the child runs in this process's
// memory and on its stack, so it makes system calls only and writes nothing
// of this process's but the error it reports; every signal stays blocked
// until the child has set back to their defaults the ones it must not keep.
#include "spawn.h"

#include "signals.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const char szShell[] = "/bin/sh";
const char szDevNull[] = "/dev/null";

// What the child hands back: which step failed, with its error.
struct OUTCOME {
    int err;
    bool fDevNull;  // the failure was /dev/null's
};

struct CHILDSETUP {
    const SPAWN *pspawn;
    char *const *argv;
    char *const *argvShell;  // the same file as a script for /bin/sh
    char *const *envp;
    pid_t pidParent;
};

[[noreturn]] void fail(volatile OUTCOME *poutcome, int err, bool fDevNull)
{
    poutcome->err = err;
    poutcome->fDevNull = fDevNull;
    _exit(127);
}

// Makes fd the child's descriptor fdTarget, open across the exec.
bool placeDescriptor(int fd, int fdTarget)
{
    if (fd == fdTarget)
        return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(fd, fdTarget) == fdTarget;
}

void setDefault(int iSignal, bool fOnlyCaught)
{
    struct sigaction sa = {};
    if (fOnlyCaught && (sigaction(iSignal, nullptr, &sa) != 0 || sa.sa_handler == SIG_DFL || sa.sa_handler == SIG_IGN))
        return;
    sa = {};
    sa.sa_handler = SIG_DFL;
    (void)sigaction(iSignal, &sa, nullptr);
}

[[noreturn]] void runChild(const CHILDSETUP &setup, volatile OUTCOME *poutcome)
{
    const SPAWN &spawn = *setup.pspawn;
    switch (spawn.group) {
    case SPAWNGROUP::SESSION:
        if (setsid() < 0)
            fail(poutcome, errno, false);
        break;
    case SPAWNGROUP::FOREGROUND:
        if (setpgid(0, 0) != 0)
            fail(poutcome, errno, false);
        // SIGTTOU is blocked: a group that is not yet the foreground may
        // take the terminal. Standard input that is no terminal keeps none.
        (void)tcsetpgrp(STDIN_FILENO, getpid());
        break;
    case SPAWNGROUP::SAME:
        break;
    }
    if (spawn.iParentDeathSignal != 0) {
        // A parent that ended before the request was made sends nothing.
        if (prctl(PR_SET_PDEATHSIG, spawn.iParentDeathSignal) != 0)
            fail(poutcome, errno, false);
        if (getppid() != setup.pidParent)
            fail(poutcome, ESRCH, false);
    }
    // A descriptor to keep goes out of the way of the standard ones first.
    int fdKeepHigh = -1;
    if (spawn.fdKeep >= 0 && (spawn.fdKeepAs <= STDERR_FILENO ||
                              (fdKeepHigh = fcntl(spawn.fdKeep, F_DUPFD_CLOEXEC, spawn.fdKeepAs + 1)) < 0))
        fail(poutcome, spawn.fdKeepAs <= STDERR_FILENO ? EINVAL : errno, false);
    if (!spawn.strDir.empty() && chdir(spawn.strDir.c_str()) != 0)
        fail(poutcome, errno, false);
    // The output first: a pipe that took descriptor 0 is still there.
    const int fdErrors = spawn.fdErrors >= 0 ? spawn.fdErrors : spawn.fdOutput;
    if (spawn.fdOutput >= 0 && !placeDescriptor(spawn.fdOutput, STDOUT_FILENO))
        fail(poutcome, errno, false);
    if (fdErrors >= 0 && !placeDescriptor(fdErrors, STDERR_FILENO))
        fail(poutcome, errno, false);
    if (spawn.fStdinNull) {
        int fd = open(szDevNull, O_RDONLY);
        if (fd < 0)
            fail(poutcome, errno, true);
        if (fd != 0 && (dup2(fd, 0) < 0 || close(fd) != 0))
            fail(poutcome, errno, true);
    }
    // Nothing of this process but the three standard handles (and the one
    // to keep) reaches the child.
    if (fdKeepHigh >= 0) {
        const unsigned int fdAs = static_cast<unsigned int>(spawn.fdKeepAs);
        if (dup2(fdKeepHigh, spawn.fdKeepAs) != spawn.fdKeepAs || (fdAs > 3 && close_range(3, fdAs - 1, 0) != 0) ||
            close_range(fdAs + 1, ~0u, 0) != 0)
            fail(poutcome, errno, false);
    } else if (close_range(3, ~0u, 0) != 0) {
        fail(poutcome, errno, false);
    }
    for (int iSignal : aiCaughtSignals)
        setDefault(iSignal, true);
    // The runtime catches a broken pipe so that a write fails instead; the
    // child gets it as vorbik's caller had it.
    setDefault(SIGPIPE, true);
    for (int iSignal : aiDefaultInChild)
        setDefault(iSignal, false);
    for (int iSignal = 1; iSignal < NSIG; iSignal++)
        if (sigismember(&spawn.sigsDefault, iSignal) == 1)
            setDefault(iSignal, false);
    sigset_t sigsNone;
    sigemptyset(&sigsNone);
    (void)sigprocmask(SIG_SETMASK, &sigsNone, nullptr);
    execve(spawn.strPath.c_str(), setup.argv, setup.envp);
    if (errno == ENOEXEC)
        execve(szShell, setup.argvShell, setup.envp);
    fail(poutcome, errno, false);
}

// The vector of pointers that exec takes, ending with null; it points into
// strings, which must outlive it (exec changes none of them).
std::vector<char *> vectorOf(const std::vector<std::string> &strings)
{
    std::vector<char *> v;
    for (const std::string &str : strings)
        v.push_back(const_cast<char *>(str.c_str()));
    v.push_back(nullptr);
    return v;
}

}  // namespace

int Spawn(const SPAWN &spawn, pid_t *ppid, bool *pfDevNull)
{
    // Everything the child reads is made before it starts. A program file
    // without "#!" is a script for /bin/sh, as execvp(3) runs it.
    std::vector<std::string> argsShell = {szShell, spawn.strPath};
    argsShell.insert(argsShell.end(), spawn.args.begin() + (spawn.args.empty() ? 0 : 1), spawn.args.end());
    std::vector<char *> argv = vectorOf(spawn.args), argvShell = vectorOf(argsShell);
    std::vector<char *> envp = spawn.penv != nullptr ? vectorOf(*spawn.penv) : std::vector<char *>();
    CHILDSETUP setup = {&spawn, argv.data(), argvShell.data(), spawn.penv != nullptr ? envp.data() : environ,
                        getpid()};
    volatile OUTCOME outcome = {0, false};

    sigset_t sigsAll, sigsWere;
    sigfillset(&sigsAll);
    sigprocmask(SIG_SETMASK, &sigsAll, &sigsWere);
    // This process goes on only once the child has run its program or
    // failed: the child's group and terminal are set up by then.
    pid_t pid = vfork();
    if (pid == 0)
        runChild(setup, &outcome);
    int err = pid < 0 ? errno : outcome.err;
    sigprocmask(SIG_SETMASK, &sigsWere, nullptr);
    if (pid > 0 && err != 0)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
            ;  // the child that could not exec
    if (pfDevNull != nullptr)
        *pfDevNull = err != 0 && outcome.fDevNull;
    if (err == 0)
        *ppid = pid;
    return err;
}

int SpawnClient(const std::vector<std::string> &args, int fdOutput, int fdErrors, pid_t *ppid)
{
    if (args.empty())
        return EINVAL;
    SPAWN spawn;
    spawn.strPath = args[0];
    spawn.args = args;
    spawn.group = SPAWNGROUP::SAME;
    spawn.fStdinNull = true;
    spawn.fdOutput = fdOutput;
    spawn.fdErrors = fdErrors;
    AddSignals(&spawn.sigsDefault, aiCaughtSignals);
    return Spawn(spawn, ppid);
}

int SpawnSession(const std::string &strPath, const std::vector<std::string> &args,
                 const std::vector<std::string> *penv, bool fStdinNull, pid_t *ppid, bool *pfDevNull)
{
    SPAWN spawn;
    spawn.strPath = strPath;
    spawn.args = args;
    spawn.penv = penv;
    spawn.fStdinNull = fStdinNull;
    return Spawn(spawn, ppid, pfDevNull);
}
