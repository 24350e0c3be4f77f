// vorbik-session: what runs inside a session's terminal window. It takes
// the session from vorbik over the channel named on its command line, runs
// the program as its child in the foreground of the window's terminal, and
// hands the program's status back when it has ended.
//
// Usage: vorbik-session NAME
//        vorbik-session --dos ...   (a DOS session: see dos.h)
//
// Exit statuses:
//   the program's own   its exit code, or 128 plus the number of the signal
//                       that ended it; 129 when the window's terminal hung up
//                       before the program ended, whatever its own end
//   2                   no session came: no channel, or nothing valid on it
//   126                 the working directory cannot be entered, or the
//                       program was found and cannot be run
//   127                 the program cannot be found
#include "channel.h"
#include "dos.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <string>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr int exitNoSession = 2;
constexpr int exitCannotRun = 126;
constexpr int exitNotFound = 127;

const char szShell[] = "/bin/sh";

// Signals that would stop the wrapper or end it from the keyboard: the
// keys reach the program's foreground group only, and nothing in the
// window could continue a stopped wrapper. SIGTTOU also lets the wrapper
// hand the terminal over from a background group.
const int aiIgnored[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};

// Signals that the wrapper waits for while the program runs.
const int aiAwaited[] = {SIGHUP, SIGTERM, SIGCHLD};

// One line on standard error from its pieces, in one write; safe in the
// child between fork and exec, as it allocates nothing.
void say(std::initializer_list<const char *> pieces)
{
    struct iovec aiov[8];
    int c = 0;
    aiov[c++] = {const_cast<char *>("vorbik-session: "), 16};
    for (const char *psz : pieces)
        if (c < 7)
            aiov[c++] = {const_cast<char *>(psz), strlen(psz)};
    aiov[c++] = {const_cast<char *>("\n"), 1};
    if (writev(STDERR_FILENO, aiov, c) < 0)
        return;  // nowhere else to say it
}

// The vectors of an exec, pointing into the request's strings.
struct PROGRAM {
    const char *pszPath;
    std::vector<char *> argv;
    std::vector<char *> argvShell;  // the same file as a script for /bin/sh
    bool fEnvironment;              // envp is the whole environment; else the wrapper's own
    std::vector<char *> envp;
};

PROGRAM programOf(SESSIONREQUEST &req)
{
    PROGRAM prog;
    prog.pszPath = req.strPath.c_str();
    for (std::string &str : req.args)
        prog.argv.push_back(&str[0]);
    prog.argv.push_back(nullptr);
    // As execvp(3) runs a file without "#!": /bin/sh PATH args[1..].
    prog.argvShell.push_back(const_cast<char *>(szShell));
    prog.argvShell.push_back(&req.strPath[0]);
    prog.argvShell.insert(prog.argvShell.end(), prog.argv.begin() + 1, prog.argv.end());
    prog.fEnvironment = req.fEnvironment;
    for (std::string &str : req.env)
        prog.envp.push_back(&str[0]);
    prog.envp.push_back(nullptr);
    return prog;
}

sigset_t awaitedSignals()
{
    sigset_t sigs;
    sigemptyset(&sigs);
    for (int iSignal : aiAwaited)
        sigaddset(&sigs, iSignal);
    return sigs;
}

// In the child: the program in a process group of its own, in the
// terminal's foreground, with the signals that the wrapper ignores or waits
// for at their defaults again, no signal blocked, and nothing of the
// wrapper's but the three standard handles. Only calls that are safe after
// fork.
[[noreturn]] void runProgram(const PROGRAM &prog, bool fTerminal)
{
    (void)setpgid(0, 0);
    if (fTerminal)
        (void)tcsetpgrp(STDIN_FILENO, getpid());  // before SIGTTOU is the default again
    for (int iSignal : aiIgnored)
        signal(iSignal, SIG_DFL);
    for (int iSignal : aiAwaited)
        signal(iSignal, SIG_DFL);
    sigset_t sigsNone;
    sigemptyset(&sigsNone);
    sigprocmask(SIG_SETMASK, &sigsNone, nullptr);
    closefrom(STDERR_FILENO + 1);

    char *const *envp = prog.fEnvironment ? prog.envp.data() : environ;
    execve(prog.pszPath, prog.argv.data(), envp);
    if (errno == ENOEXEC)
        execve(szShell, prog.argvShell.data(), envp);
    int err = errno;
    say({prog.pszPath, ": ", strerror(err)});
    _exit(err == ENOENT || err == ENOTDIR ? exitNotFound : exitCannotRun);
}

// Gives a stopped program the terminal back and continues it: a Ctrl-Z in
// the window left nothing there that could.
void continueProgram(pid_t pid, bool fTerminal)
{
    if (fTerminal)
        (void)tcsetpgrp(STDIN_FILENO, pid);
    (void)kill(-pid, SIGCONT);
}

// Waits until the program has ended, passing a hang-up or a termination
// request on to its group; its status.
SESSIONSTATUS awaitProgram(pid_t pid, bool fTerminal)
{
    const sigset_t sigsAwaited = awaitedSignals();
    bool fHungUp = false;
    for (;;) {
        // SIGCHLD is blocked, so an end or a stop before the wait below
        // still wakes it; one SIGCHLD may stand for several of them.
        int status = 0;
        pid_t pidChanged;
        while ((pidChanged = waitpid(pid, &status, WNOHANG | WUNTRACED)) == pid) {
            if (WIFSTOPPED(status))
                continueProgram(pid, fTerminal);
            else if (fHungUp)
                return SESSIONSTATUS{true, SIGHUP};  // the window was closed under the program
            else if (WIFSIGNALED(status))
                return SESSIONSTATUS{true, WTERMSIG(status)};
            else if (WIFEXITED(status))
                return SESSIONSTATUS{false, WEXITSTATUS(status)};
        }
        if (pidChanged < 0 && errno != EINTR)
            return SESSIONSTATUS{true, fHungUp ? SIGHUP : SIGKILL};  // gone, its end unknown
        int iSignal = sigwaitinfo(&sigsAwaited, nullptr);
        if (iSignal == SIGHUP || iSignal == SIGTERM) {
            fHungUp = fHungUp || iSignal == SIGHUP;
            // The group may be stopped; SIGCONT lets it see the signal.
            (void)kill(-pid, iSignal);
            (void)kill(-pid, SIGCONT);
        }
    }
}

// Hands the status to vorbik and gives the exit status that a shell would
// report for it. vorbik does not always wait for it: a channel closed at
// the other end is no failure.
int report(int fdChannel, const SESSIONSTATUS &status)
{
    (void)ChannelSendStatus(fdChannel, status);
    close(fdChannel);
    return status.fSignal ? 128 + status.value : status.value;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc >= 2 && strcmp(argv[1], "--dos") == 0)
        return RunDosSession(argc - 2, argv + 2);
    if (argc != 2) {
        say({"usage: vorbik-session NAME"});
        return exitNoSession;
    }
    for (int iSignal : aiIgnored)
        signal(iSignal, SIG_IGN);

    int fdChannel = ChannelConnect(argv[1]);
    if (fdChannel < 0) {
        say({"cannot reach vorbik at ", argv[1], ": ", strerror(-fdChannel)});
        return exitNoSession;
    }
    SESSIONREQUEST req;
    if (int err = ChannelReceiveRequest(fdChannel, &req, msSessionComes); err != 0) {
        say({"no session came from vorbik: ", strerror(-err)});
        return exitNoSession;
    }

    // From here on a hang-up, a termination request or the program's end
    // waits, blocked, until the wrapper takes it; an ignored SIGCHLD would
    // have the kernel reap the program and lose its status.
    const sigset_t sigsAwaited = awaitedSignals();
    sigprocmask(SIG_BLOCK, &sigsAwaited, nullptr);
    for (int iSignal : aiAwaited)
        signal(iSignal, SIG_DFL);

    // Never run a program in another folder than the one it was meant for.
    // A folder passed open is entered whatever its name: it may have been
    // removed, or be deeper than a path can name.
    if (req.fdDir >= 0) {
        int rc = fchdir(req.fdDir);
        int err = errno;
        close(req.fdDir);
        if (rc != 0) {
            say({"the session's folder: ", strerror(err)});
            return report(fdChannel, SESSIONSTATUS{false, exitCannotRun});
        }
    } else if (!req.strDir.empty() && chdir(req.strDir.c_str()) != 0) {
        say({req.strDir.c_str(), ": ", strerror(errno)});
        return report(fdChannel, SESSIONSTATUS{false, exitCannotRun});
    }

    const bool fTerminal = isatty(STDIN_FILENO) != 0;
    const PROGRAM prog = programOf(req);
    pid_t pid = fork();
    if (pid < 0) {
        say({prog.pszPath, ": ", strerror(errno)});
        return report(fdChannel, SESSIONSTATUS{false, exitCannotRun});
    }
    if (pid == 0)
        runProgram(prog, fTerminal);
    // The same as the child does, so that whichever runs first, the program
    // is in its group and the terminal's foreground before anything else.
    (void)setpgid(pid, pid);
    if (fTerminal)
        (void)tcsetpgrp(STDIN_FILENO, pid);

    return report(fdChannel, awaitProgram(pid, fTerminal));
}
