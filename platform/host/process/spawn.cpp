// Starting a process in a new session: vfork, the session's set-up in the
// child in a handful of system calls, and the exec. Until its exec the
// child runs in this process's memory and on its stack, so it makes system
// calls only and writes nothing of this process's but the error it reports;
// every signal stays blocked until the child has set back to their defaults
// the ones that this process catches.
#include "spawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const char szShell[] = "/bin/sh";
const char szDevNull[] = "/dev/null";

// The signals that vorbik catches (the related child's end and stop with
// it) and SIGCHLD: in the child each is at its default before the child can
// take a signal. One that vorbik's caller ignores stays ignored, as
// setsid(1) leaves it (a hang-up that nohup ignores, a broken pipe); SIGCHLD
// is the one that goes back to its default whatever it was.
const int aiCaught[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU};

// What the child hands back: which step failed, with its error.
struct OUTCOME {
    int err;
    bool fDevNull;  // the failure was /dev/null's
};

struct CHILDSETUP {
    const char *pszPath;
    char **argv;
    char **argvShell;  // the same file as a script for /bin/sh
    char **envp;
    bool fStdinNull;
    sigset_t sigsWere;  // this process's mask before the spawn
};

[[noreturn]] void fail(volatile OUTCOME *poutcome, int err, bool fDevNull)
{
    poutcome->err = err;
    poutcome->fDevNull = fDevNull;
    _exit(127);
}

[[noreturn]] void runChild(const CHILDSETUP &setup, volatile OUTCOME *poutcome)
{
    if (setsid() < 0)
        fail(poutcome, errno, false);
    if (setup.fStdinNull) {
        int fd = open(szDevNull, O_RDONLY);
        if (fd < 0)
            fail(poutcome, errno, true);
        if (fd != 0 && (dup2(fd, 0) < 0 || close(fd) != 0))
            fail(poutcome, errno, true);
    }
    // Nothing of this process but the three standard handles reaches the child.
    if (close_range(3, ~0u, 0) != 0)
        fail(poutcome, errno, false);
    struct sigaction saDefault = {};
    saDefault.sa_handler = SIG_DFL;
    for (int iSignal : aiCaught) {
        struct sigaction sa = {};
        if (sigaction(iSignal, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)
            (void)sigaction(iSignal, &saDefault, nullptr);
    }
    (void)sigaction(SIGCHLD, &saDefault, nullptr);
    sigset_t sigsNone;
    sigemptyset(&sigsNone);
    (void)sigprocmask(SIG_SETMASK, &sigsNone, nullptr);
    execve(setup.pszPath, setup.argv, setup.envp);
    if (errno == ENOEXEC)
        execve(szShell, setup.argvShell, setup.envp);
    fail(poutcome, errno, false);
}

// The vector of pointers that exec takes, ending with null; it points into
// strings, which must outlive it.
std::vector<char *> VectorOf(std::vector<std::string> &strings)
{
    std::vector<char *> v;
    for (std::string &str : strings)
        v.push_back(&str[0]);
    v.push_back(nullptr);
    return v;
}

}  // namespace

int SpawnSession(const std::string &strPath, const std::vector<std::string> &args,
                 const std::vector<std::string> *penv, bool fStdinNull, pid_t *ppid, bool *pfDevNull)
{
    // Everything the child reads is made before it starts.
    std::vector<std::string> argStrings = args, envStrings = penv != nullptr ? *penv : std::vector<std::string>();
    // A program file without "#!" is a script for /bin/sh, as execvp(3) runs it.
    std::vector<std::string> argsShell = {"sh", strPath};
    argsShell.insert(argsShell.end(), args.begin() + (args.empty() ? 0 : 1), args.end());
    std::vector<char *> argv = VectorOf(argStrings), envp = VectorOf(envStrings), argvShell = VectorOf(argsShell);
    CHILDSETUP setup = {strPath.c_str(), argv.data(), argvShell.data(), penv != nullptr ? envp.data() : environ,
                        fStdinNull, {}};
    volatile OUTCOME outcome = {0, false};

    sigset_t sigsAll;
    sigfillset(&sigsAll);
    sigprocmask(SIG_SETMASK, &sigsAll, &setup.sigsWere);
    pid_t pid = vfork();
    if (pid == 0)
        runChild(setup, &outcome);
    int err = pid < 0 ? errno : outcome.err;
    sigprocmask(SIG_SETMASK, &setup.sigsWere, nullptr);
    if (pid > 0 && err != 0)
        (void)waitpid(pid, nullptr, 0);  // the child that could not exec
    if (pfDevNull != nullptr)
        *pfDevNull = err != 0 && outcome.fDevNull;
    if (err == 0)
        *ppid = pid;
    return err;
}
