// vorbik-session: what runs inside a session's terminal window. It takes
// the session from vorbik over the channel named on its command line, runs
// the program as its child in the foreground of the window's terminal, and
// hands the program's status back when it has ended. A DOS session that
// comes over the channel runs in the DOS emulator instead (see dos.h).
//
// Usage: vorbik-session NAME
//        vorbik-session --dos ...   (a DOS session given on the command line:
//                                    see dos.h; over the channel, as any other)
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
#include "process/signals.h"
#include "process/spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <iterator>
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

// Signals that would stop the wrapper or end it from the keyboard: the
// keys reach the program's foreground group only, and nothing in the
// window could continue a stopped wrapper. SIGTTOU also lets the wrapper
// hand the terminal over from a background group.
constexpr auto aiIgnored = JoinSignals(aiKeyboardEndingSignals, aiStopSignals);

// Signals that the wrapper waits for while the program runs.
constexpr auto aiAwaited = JoinSignals(aiRequestEndingSignals, std::array<int, 1>{SIGCHLD});

// One line on standard error from its pieces, in one write.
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

sigset_t awaitedSignals()
{
    sigset_t sigs;
    sigemptyset(&sigs);
    for (int iSignal : aiAwaited)
        sigaddset(&sigs, iSignal);
    return sigs;
}

// Starts the program in a process group of its own, in the terminal's
// foreground, with the signals that the wrapper ignores or waits for at
// their defaults again, no signal blocked, and nothing of the wrapper's but
// the three standard handles. The spawn returns once the program runs, in
// its group and the terminal's foreground; or says why it cannot run and
// gives the exit status that says so.
int startProgram(const SESSIONREQUEST &req, pid_t *ppid)
{
    SPAWN spawn;
    spawn.strPath = req.strPath;
    spawn.args = req.args;
    spawn.penv = req.fEnvironment ? &req.env : nullptr;
    spawn.group = SPAWNGROUP::FOREGROUND;
    AddSignals(&spawn.sigsDefault, aiIgnored);
    AddSignals(&spawn.sigsDefault, aiAwaited);
    int err = Spawn(spawn, ppid);
    if (err == 0)
        return 0;
    say({req.strPath.c_str(), ": ", strerror(err)});
    return err == ENOENT || err == ENOTDIR ? exitNotFound : exitCannotRun;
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
    // What the wrapper was given, for a DOS session, whose emulator takes
    // the keys itself.
    struct sigaction asaGiven[std::size(aiIgnored)];
    for (size_t i = 0; i < std::size(aiIgnored); i++) {
        struct sigaction saIgnore = {};
        saIgnore.sa_handler = SIG_IGN;
        (void)sigaction(aiIgnored[i], &saIgnore, &asaGiven[i]);
    }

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

    // A DOS session runs where the wrapper was started, its current folder
    // drive C:, and ends with the DOS program's code, which vorbik reaps.
    if (req.fDos) {
        close(fdChannel);
        for (size_t i = 0; i < std::size(aiIgnored); i++)
            (void)sigaction(aiIgnored[i], &asaGiven[i], nullptr);
        return RunDos(req.strPath, req.dos);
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
    pid_t pid = -1;
    if (int exitCode = startProgram(req, &pid); exitCode != 0)
        return report(fdChannel, SESSIONSTATUS{false, exitCode});

    return report(fdChannel, awaitProgram(pid, fTerminal));
}
