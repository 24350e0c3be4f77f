// Starting a process in a new session with posix_spawn.
#include "spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

extern char **environ;

namespace {

const char szShell[] = "/bin/sh";

// The signals that the child gets at their defaults: SIGCHLD. Those that
// this process catches are at their defaults after the exec by themselves;
// one that vorbik's caller ignores stays ignored, as setsid(1) leaves it (a
// hang-up that nohup ignores, a broken pipe). Asking for each signal here
// would cost a start a call a signal.
sigset_t signalsToDefault()
{
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGCHLD);
    return sigs;
}

// The session's set-up, each call checked in turn.
int setUp(posix_spawn_file_actions_t *pactions, posix_spawnattr_t *pattr, bool fStdinNull)
{
    int err = 0;
    if (fStdinNull && (err = posix_spawn_file_actions_addopen(pactions, 0, "/dev/null", O_RDONLY, 0)) != 0)
        return err;
    // Nothing of this process but the three standard handles reaches the child.
    if ((err = posix_spawn_file_actions_addclosefrom_np(pactions, 3)) != 0)
        return err;
    sigset_t sigsDefault = signalsToDefault(), sigsNone;
    sigemptyset(&sigsNone);
    if ((err = posix_spawnattr_setsigdefault(pattr, &sigsDefault)) != 0 ||
        (err = posix_spawnattr_setsigmask(pattr, &sigsNone)) != 0)
        return err;
    return posix_spawnattr_setflags(pattr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

int spawn(pid_t *ppid, const char *pszPath, bool fStdinNull, char **argv, char **envp)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int err = posix_spawn_file_actions_init(&actions);
    if (err != 0)
        return err;
    if ((err = posix_spawnattr_init(&attr)) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return err;
    }
    // posix_spawn reports a failed exec as its result, having reaped the
    // child that could not exec.
    if ((err = setUp(&actions, &attr, fStdinNull)) == 0)
        err = posix_spawn(ppid, pszPath, &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return err;
}

}  // namespace

std::vector<char *> VectorOf(std::vector<std::string> &strings)
{
    std::vector<char *> v;
    for (std::string &str : strings)
        v.push_back(&str[0]);
    v.push_back(nullptr);
    return v;
}

int SpawnSession(const std::string &strPath, const std::vector<std::string> &args,
                 const std::vector<std::string> *penv, bool fStdinNull, pid_t *ppid)
{
    std::vector<std::string> argStrings = args, envStrings = penv != nullptr ? *penv : std::vector<std::string>();
    std::vector<char *> argv = VectorOf(argStrings), envp = VectorOf(envStrings);
    char **ppszEnv = penv != nullptr ? envp.data() : environ;
    int err = spawn(ppid, strPath.c_str(), fStdinNull, argv.data(), ppszEnv);
    if (err != ENOEXEC)
        return err;
    // A program file without "#!" is a script for /bin/sh, as execvp(3) runs it.
    std::vector<std::string> argsShell = {"sh", strPath};
    argsShell.insert(argsShell.end(), args.begin() + (args.empty() ? 0 : 1), args.end());
    std::vector<char *> argvShell = VectorOf(argsShell);
    return spawn(ppid, szShell, fStdinNull, argvShell.data(), ppszEnv);
}
