// The one spawn of the host's process code: where its child runs, what it
// gets of this process (descriptors, signals, the mask), its output on a
// pipe, and a child that ends with its parent.
#include "process/spawn.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Spawns spawn with its output on a pipe, and gives all of the output once
// the child has ended, with its exit status.
std::string outputOf(SPAWN spawn, pid_t *ppid = nullptr, int *pstatus = nullptr)
{
    int afd[2];
    EXPECT_EQ(pipe2(afd, O_CLOEXEC), 0);
    spawn.fdOutput = afd[1];
    pid_t pid = -1;
    int err = Spawn(spawn, &pid);
    close(afd[1]);
    EXPECT_EQ(err, 0) << strerror(err);
    std::string str;
    char ach[4096];
    for (ssize_t cb; (cb = read(afd[0], ach, sizeof ach)) > 0;)
        str.append(ach, static_cast<size_t>(cb));
    close(afd[0]);
    int status = -1;
    if (err == 0) {
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
    }
    if (ppid != nullptr)
        *ppid = pid;
    if (pstatus != nullptr)
        *pstatus = status;
    return str;
}

SPAWN shell(const std::string &strLine)
{
    SPAWN spawn;
    spawn.strPath = "/bin/sh";
    spawn.args = {"sh", "-c", strLine};
    return spawn;
}

// The child's process group and session, as its stat line tells them
// (the shell's name holds no blank), on the same pipe as its other output.
const char szGroupAndSession[] = "cat; echo out; echo err >&2; cut -d' ' -f5,6 /proc/$$/stat";

TEST(Spawn, ChildRunsWhereItsGroupSays)
{
    struct ROW {
        const char *pszName;
        SPAWNGROUP group;
    };
    for (const ROW &row : {ROW{"Session", SPAWNGROUP::SESSION}, ROW{"Foreground", SPAWNGROUP::FOREGROUND},
                           ROW{"Same", SPAWNGROUP::SAME}}) {
        SCOPED_TRACE(row.pszName);
        // The foreground of a terminal on standard input is the caller's
        // own (the wrapper's tests take it over in a terminal of theirs).
        if (row.group == SPAWNGROUP::FOREGROUND && isatty(STDIN_FILENO))
            continue;
        SPAWN spawn = shell(szGroupAndSession);
        spawn.group = row.group;
        spawn.fStdinNull = true;  // cat ends at once
        pid_t pid = -1;
        int status = -1;
        std::string strOut = outputOf(spawn, &pid, &status);
        const long pgid = row.group == SPAWNGROUP::SAME ? getpgrp() : pid;
        const long sid = row.group == SPAWNGROUP::SESSION ? pid : getsid(0);
        EXPECT_EQ(strOut, "out\nerr\n" + std::to_string(pgid) + " " + std::to_string(sid) + "\n");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

// The mask and the ignored signals of a process, from its status file.
unsigned long long maskOf(const std::string &strStatus, const std::string &strField)
{
    std::istringstream lines(strStatus);
    for (std::string strLine; std::getline(lines, strLine);)
        if (strLine.compare(0, strField.size() + 1, strField + ":") == 0)
            return strtoull(strLine.c_str() + strField.size() + 1, nullptr, 16);
    ADD_FAILURE() << "no " << strField << " in " << strStatus;
    return ~0ull;
}

unsigned long long bitOf(int iSignal)
{
    return 1ull << (iSignal - 1);
}

// Caught signals go back to their defaults and ignored ones stay ignored,
// except the ones the spawn names; nothing stays blocked.
TEST(Spawn, SignalsAtTheirDefaults)
{
    struct sigaction saIgnore = {}, saCatch = {}, saHupWas = {}, saUsr1Was = {}, saTermWas = {};
    saIgnore.sa_handler = SIG_IGN;
    saCatch.sa_handler = [](int) {};
    sigaction(SIGHUP, &saIgnore, &saHupWas);
    sigaction(SIGUSR1, &saIgnore, &saUsr1Was);
    sigaction(SIGTERM, &saCatch, &saTermWas);
    sigset_t sigsUsr2, sigsWere;
    sigemptyset(&sigsUsr2);
    sigaddset(&sigsUsr2, SIGUSR2);
    sigprocmask(SIG_BLOCK, &sigsUsr2, &sigsWere);

    SPAWN spawn = shell("exec cat /proc/self/status");
    sigaddset(&spawn.sigsDefault, SIGUSR1);
    std::string strStatus = outputOf(spawn);

    sigprocmask(SIG_SETMASK, &sigsWere, nullptr);
    sigaction(SIGHUP, &saHupWas, nullptr);
    sigaction(SIGUSR1, &saUsr1Was, nullptr);
    sigaction(SIGTERM, &saTermWas, nullptr);

    const unsigned long long ullIgnored = maskOf(strStatus, "SigIgn");
    EXPECT_NE(ullIgnored & bitOf(SIGHUP), 0u) << "an ignored hang-up stays ignored";
    EXPECT_EQ(ullIgnored & bitOf(SIGUSR1), 0u);
    EXPECT_EQ(ullIgnored & bitOf(SIGTERM), 0u);
    EXPECT_EQ(maskOf(strStatus, "SigBlk"), 0u);
    EXPECT_EQ(maskOf(strStatus, "SigCgt"), 0u);
}

// Output to a descriptor that is already the child's standard output,
// close-on-exec as every descriptor here: it stays open across the exec.
TEST(Spawn, OutputOnStandardOutputItself)
{
    int afd[2];
    ASSERT_EQ(pipe2(afd, O_CLOEXEC), 0);
    pid_t pidMiddle = fork();
    ASSERT_GE(pidMiddle, 0);
    if (pidMiddle == 0) {
        if (dup3(afd[1], STDOUT_FILENO, O_CLOEXEC) != STDOUT_FILENO)
            _exit(2);
        SPAWN spawn = shell("echo one; echo two >&2");
        spawn.fdOutput = STDOUT_FILENO;
        pid_t pid = -1;
        int status = 0;
        if (Spawn(spawn, &pid) != 0 || waitpid(pid, &status, 0) != pid)
            _exit(3);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
    }
    close(afd[1]);
    std::string str;
    char ach[256];
    for (ssize_t cb; (cb = read(afd[0], ach, sizeof ach)) > 0;)
        str.append(ach, static_cast<size_t>(cb));
    close(afd[0]);
    int status = -1;
    ASSERT_EQ(waitpid(pidMiddle, &status, 0), pidMiddle);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(str, "one\ntwo\n");
}

// A program that cannot run gives the exec's error, and no child is left.
TEST(Spawn, FailureLeavesNoChild)
{
    SPAWN spawn;
    spawn.strPath = "/nonexistent/program";
    spawn.args = {"program"};
    pid_t pid = -1;
    bool fDevNull = true;
    EXPECT_EQ(Spawn(spawn, &pid, &fDevNull), ENOENT);
    EXPECT_FALSE(fDevNull);
    EXPECT_EQ(pid, -1);
    siginfo_t info = {};
    EXPECT_EQ(waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
    EXPECT_EQ(errno, ECHILD);
}

// A child with a parent-death signal ends when the process that spawned it
// ends first.
TEST(Spawn, ChildEndsWithItsParent)
{
    // The spawning process says the child's id, then waits for the word to
    // end (its pipe closed), so that the child is held here before it ends.
    int afdId[2], afdGo[2];
    ASSERT_EQ(pipe2(afdId, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(afdGo, O_CLOEXEC), 0);
    pid_t pidMiddle = fork();
    ASSERT_GE(pidMiddle, 0);
    if (pidMiddle == 0) {
        close(afdGo[1]);
        SPAWN spawn;
        spawn.strPath = "/bin/sleep";
        spawn.args = {"sleep", "60"};
        spawn.iParentDeathSignal = SIGKILL;
        pid_t pid = -1;
        if (Spawn(spawn, &pid) != 0 || write(afdId[1], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid))
            _exit(3);
        char ch;
        while (read(afdGo[0], &ch, 1) < 0 && errno == EINTR)
            ;
        _exit(0);
    }
    close(afdId[1]);
    close(afdGo[0]);
    pid_t pid = -1;
    ssize_t cb = read(afdId[0], &pid, sizeof pid);
    close(afdId[0]);
    FORKED forked;
    if (cb == static_cast<ssize_t>(sizeof pid))
        forked.add(pid);  // ended whatever happens, held so that no newcomer is
    close(afdGo[1]);
    int status = -1;
    ASSERT_EQ(waitpid(pidMiddle, &status, 0), pidMiddle);
    ASSERT_EQ(cb, static_cast<ssize_t>(sizeof pid));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(WaitUntil([pid] { return !ProcessRuns(pid); }));
}

}  // namespace
