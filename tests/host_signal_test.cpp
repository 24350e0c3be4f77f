// A related child's session and vorbik's signals, end to end: a signal that
// ends vorbik while it waits ends every process of the child's session
// first; a stop stops the session with vorbik until vorbik is continued;
// what vorbik may not signal is left running and not waited for; what
// standard output held is not lost, or is said to be lost when standard
// output cannot take it; what vorbik's caller ignores stays
// ignored, by vorbik and by the program it starts; and a name too long for
// the system is one that cannot be found.
#include "host_helper.h"
#include "host_run.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <linux/capability.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// The processes of the host that have not ended, as /proc shows them.
std::vector<PROCSTAT> liveProcesses()
{
    std::vector<PROCSTAT> procs;
    DIR *pdir = opendir("/proc");
    if (pdir == nullptr)
        return procs;
    while (dirent *pent = readdir(pdir)) {
        PROCSTAT stat;
        pid_t pid = static_cast<pid_t>(atol(pent->d_name));
        if (pid > 0 && ReadProcStat(pid, &stat) && stat.chState != 'Z' && stat.chState != 'X')
            procs.push_back(stat);
    }
    closedir(pdir);
    return procs;
}

std::vector<PROCSTAT> membersOf(pid_t sid)
{
    std::vector<PROCSTAT> members;
    for (const PROCSTAT &stat : liveProcesses())
        if (stat.sid == sid)
            members.push_back(stat);
    return members;
}

// The process that vorbik started; 0 while there is none.
pid_t childOf(pid_t pid)
{
    for (const PROCSTAT &stat : liveProcesses())
        if (stat.pidParent == pid)
            return stat.pid;
    return 0;
}

// A line of /proc/PID/status that holds a mask in hex ("SigIgn", "CapEff").
unsigned long long statusMask(pid_t pid, const std::string &strKey)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string strLine;
    while (std::getline(in, strLine))
        if (strLine.compare(0, strKey.size() + 1, strKey + ":") == 0)
            return std::stoull(strLine.substr(strKey.size() + 1), nullptr, 16);
    return 0;
}

constexpr unsigned long long bitOf(int iSignal)
{
    return 1ULL << (iSignal - 1);
}

// Seconds since it was made: made first thing in fnStarted, it counts from
// about where RunBinary counts vorbik's run from.
class CLOCK {
public:
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The helper, started through vorbik with /WAIT, and lingering until the
// session is ended.
struct LINGERING {
    TEMPDIR dir;
    std::string strFile = dir.path("record");
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "VORBIK_HELPER_LINGER_MS=60000"};
    std::vector<std::string> args = {"/WAIT", "/N", "/PGM", SelfPath(), kHelperWord, strFile};
    HELPERRECORD rec = {};
    FORKED child;  // whatever happens, the helper does not outlive the test

    RUNOPTIONS options()
    {
        RUNOPTIONS options;
        options.penv = &env;
        options.secondsMax = 20;
        return options;
    }

    // The helper's id, once it has started; 0 when it did not.
    pid_t await()
    {
        if (!ReadHelperRecord(strFile, &rec))
            return 0;
        child.add(static_cast<pid_t>(rec.pid));
        return static_cast<pid_t>(rec.pid);
    }
};

// Every process of the child's session, whatever its group: the leader
// and a sleep in its group, which ignore SIGTERM, and timeout(1) in a group
// of its own with a sleep that ignores it too.
class HostSessionEnd : public testing::TestWithParam<int> {};

TEST_P(HostSessionEnd, EndsEveryProcessOfTheSession)
{
    const int iSignal = GetParam();
    TEMPDIR dir;
    FORKED members;
    size_t cMembers = 0;
    bool fOwnGroup = false;
    double secondsToSignal = 0;
    RUNOPTIONS options;
    options.secondsMax = 20;
    // A core file, were vorbik to write one, would land here.
    options.fnInChild = [&] {
        struct rlimit rl;
        if (chdir(dir.path().c_str()) != 0 || getrlimit(RLIMIT_CORE, &rl) != 0)
            _exit(125);
        rl.rlim_cur = rl.rlim_max;
        (void)setrlimit(RLIMIT_CORE, &rl);
    };
    options.fnStarted = [&](pid_t pid) {
        CLOCK clock;
        pid_t pidLeader = 0;
        (void)WaitUntil([&] {
            pidLeader = pidLeader != 0 ? pidLeader : childOf(pid);
            return pidLeader != 0 && membersOf(pidLeader).size() == 4;
        });
        for (const PROCSTAT &stat : membersOf(pidLeader)) {
            members.add(stat.pid);
            fOwnGroup = fOwnGroup || stat.pgid != pidLeader;
        }
        cMembers = members.pids().size();
        secondsToSignal = clock.seconds();
        kill(pid, iSignal);
    };
    BINARYRUN run = RunBinary({"/WAIT", "/C", "trap '' TERM; timeout 100 sleep 100 & sleep 100 & wait"}, options);
    ASSERT_EQ(cMembers, 4u) << "the session's processes did not come: " << run.err;
    ASSERT_TRUE(fOwnGroup) << "timeout(1) made no group of its own";
    EXPECT_EQ(run.status, 128 + iSignal) << run.err;
    // SIGKILL two seconds after SIGTERM, and no longer.
    EXPECT_GE(run.seconds - secondsToSignal, 1.9);
    EXPECT_LT(run.seconds - secondsToSignal, 4.0);
    for (pid_t pid : members.pids())
        EXPECT_FALSE(ProcessRuns(pid)) << "process " << pid << " of the session outlived vorbik";
    DIR *pdir = opendir(dir.path().c_str());
    ASSERT_NE(pdir, nullptr);
    while (dirent *pent = readdir(pdir))
        EXPECT_NE(std::string(pent->d_name).rfind("core", 0), 0u) << "vorbik left " << pent->d_name;
    closedir(pdir);
}

INSTANTIATE_TEST_SUITE_P(Signals, HostSessionEnd, testing::Values(SIGINT, SIGQUIT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int> &info) { return std::string(sigabbrev_np(info.param)); });

// vorbik as root without CAP_KILL, its child as another user, as a setuid
// program that takes root for good is to an ordinary user: vorbik may not
// signal it.
constexpr int kNoCapabilities = 125;

void dropKillCapability()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (prctl(PR_CAPBSET_DROP, CAP_KILL, 0, 0, 0) != 0 ||
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 ||
        syscall(SYS_capget, &header, data) != 0)
        _exit(kNoCapabilities);
    data[0].inheritable &= ~(1u << CAP_KILL);
    if (syscall(SYS_capset, &header, data) != 0)
        _exit(kNoCapabilities);
}

TEST(HostSessionSignals, ProgramThatVorbikMayNotSignalIsLeftRunning)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a program that vorbik may not signal takes root to set up";
    const char *pszSetpriv = "/usr/bin/setpriv";
    if (access(pszSetpriv, X_OK) != 0)
        GTEST_SKIP() << "the program changes its user by " << pszSetpriv << ", which this host lacks";
    FORKED child;
    pid_t pidChild = 0;
    bool fCanKill = true;
    double secondsToSignal = 0;
    RUNOPTIONS options;
    options.secondsMax = 20;
    options.fnInChild = dropKillCapability;
    options.fnStarted = [&](pid_t pid) {
        CLOCK clock;
        if (WaitUntil([&] { return (pidChild = childOf(pid)) != 0; }))
            child.add(pidChild);
        // setpriv becomes the other user, then sleep in its place.
        bool fOther = pidChild != 0 && WaitUntil([&] {
            PROCSTAT stat;
            struct stat st;
            return ReadProcStat(pidChild, &stat) && stat.strName == "sleep" &&
                   ::stat(("/proc/" + std::to_string(pidChild)).c_str(), &st) == 0 && st.st_uid == 65534;
        });
        if (!fOther)
            pidChild = 0;
        fCanKill = (statusMask(pid, "CapEff") & (1ULL << CAP_KILL)) != 0;
        secondsToSignal = clock.seconds();
        kill(pid, SIGINT);
    };
    BINARYRUN run = RunBinary({"/WAIT", "/N", "/PGM", pszSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups",
                               "sleep", "60"},
                              options);
    if (run.status == kNoCapabilities)
        GTEST_SKIP() << "cannot take CAP_KILL from vorbik here";
    ASSERT_NE(pidChild, 0) << "the program did not start as another user: " << run.err;
    if (fCanKill)
        GTEST_SKIP() << "vorbik kept CAP_KILL here";
    EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
    EXPECT_LT(run.seconds - secondsToSignal, 1.5) << "vorbik waited for what it could not end";
    EXPECT_TRUE(ProcessRuns(pidChild));
    EXPECT_EQ(run.err, "vorbik: session " + std::to_string(pidChild) +
                           ": a process that vorbik may not signal is left running\r\n");
}

// A job's stops: from the keyboard, and for the terminal's input or
// output from the background.
class HostSessionStop : public testing::TestWithParam<int> {};

TEST_P(HostSessionStop, StopsTheSessionUntilVorbikContinues)
{
    const int iSignal = GetParam();
    LINGERING helper;
    pid_t pidHelper = 0;
    bool fStopped = false, fContinued = false;
    char chVorbik = '?', chHelper = '?';  // their states when the stop did not come
    RUNOPTIONS options = helper.options();
    // A group of its own, whose parent is in the same session: one that the
    // kernel lets stop, as a shell's job.
    options.fnInChild = [] { (void)setpgid(0, 0); };
    options.fnStarted = [&](pid_t pid) {
        pidHelper = helper.await();
        if (pidHelper == 0)
            return;
        kill(pid, iSignal);
        fStopped = WaitUntil([&] { return StateOf(pid) == 'T' && StateOf(pidHelper) == 'T'; });
        chVorbik = StateOf(pid);
        chHelper = StateOf(pidHelper);
        kill(pid, SIGCONT);
        fContinued = WaitUntil([&] { return ProcessRuns(pid) && StateOf(pid) != 'T' && StateOf(pidHelper) != 'T'; });
        kill(pid, SIGTERM);
    };
    BINARYRUN run = RunBinary(helper.args, options);
    ASSERT_NE(pidHelper, 0) << "the helper did not start: " << run.err;
    EXPECT_TRUE(fStopped) << "vorbik " << chVorbik << ", its child " << chHelper;
    EXPECT_TRUE(fContinued);
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_FALSE(ProcessRuns(pidHelper));
}

INSTANTIATE_TEST_SUITE_P(Signals, HostSessionStop, testing::Values(SIGTSTP, SIGTTIN, SIGTTOU),
                         [](const testing::TestParamInfo<int> &info) { return std::string(sigabbrev_np(info.param)); });

TEST(HostSessionSignals, SignalsThatTheCallerIgnoresStayIgnored)
{
    LINGERING helper;
    pid_t pidHelper = 0;
    unsigned long long ullIgnored = 0, ullBlocked = 0;
    bool fVorbikGoesOn = false;
    RUNOPTIONS options = helper.options();
    options.fnInChild = [] {
        (void)setpgid(0, 0);  // where a stop would stop it
        for (int iSignal : {SIGHUP, SIGTSTP, SIGPIPE, SIGUSR1, SIGCHLD})
            signal(iSignal, SIG_IGN);
        sigset_t sigs;
        sigemptyset(&sigs);
        sigaddset(&sigs, SIGUSR2);
        sigprocmask(SIG_BLOCK, &sigs, nullptr);
    };
    options.fnStarted = [&](pid_t pid) {
        pidHelper = helper.await();
        if (pidHelper == 0)
            return;
        ullIgnored = statusMask(pidHelper, "SigIgn");
        ullBlocked = statusMask(pidHelper, "SigBlk");
        kill(pid, SIGHUP);
        kill(pid, SIGTSTP);
        usleep(300000);
        fVorbikGoesOn = ProcessRuns(pid) && StateOf(pid) != 'T' && ProcessRuns(pidHelper) && StateOf(pidHelper) != 'T';
        kill(pid, SIGTERM);
    };
    BINARYRUN run = RunBinary(helper.args, options);
    ASSERT_NE(pidHelper, 0) << "the helper did not start: " << run.err;
    for (int iSignal : {SIGHUP, SIGTSTP, SIGPIPE, SIGUSR1}) {
        SCOPED_TRACE(sigabbrev_np(iSignal));
        EXPECT_NE(ullIgnored & bitOf(iSignal), 0u);
    }
    // SIGCHLD is the one that vorbik sets back; the ending signals, which
    // vorbik catches, are the program's own to take; nothing is blocked.
    for (int iSignal : {SIGCHLD, SIGINT, SIGQUIT, SIGTERM}) {
        SCOPED_TRACE(sigabbrev_np(iSignal));
        EXPECT_EQ(ullIgnored & bitOf(iSignal), 0u);
    }
    EXPECT_EQ(ullBlocked, 0u);
    EXPECT_TRUE(fVorbikGoesOn) << "an ignored hang-up or stop reached vorbik or its child";
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_FALSE(ProcessRuns(pidHelper));
}

TEST(HostSessionSignals, ProcThatShowsNothingStillEndsTheChild)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own runtime reads /proc";
#endif
    constexpr int kCannotHide = 125;
    LINGERING helper;
    pid_t pidHelper = 0;
    RUNOPTIONS options = helper.options();
    options.fnInChild = [] {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            _exit(kCannotHide);
    };
    options.fnStarted = [&](pid_t pid) {
        pidHelper = helper.await();
        kill(pid, SIGTERM);
    };
    BINARYRUN run = RunBinary(helper.args, options);
    if (run.status == kCannotHide)
        GTEST_SKIP() << "cannot hide /proc here";
    ASSERT_NE(pidHelper, 0) << "the helper did not start: " << run.err;
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_FALSE(ProcessRuns(pidHelper));
}

TEST(HostSessionSignals, OutputBeforeTheWaitSurvivesTheSignal)
{
    // On a pipe, standard output goes out in blocks: the dump is still in
    // vorbik's buffer when the wait begins.
    LINGERING helper;
    std::vector<std::string> args = helper.args;
    args.insert(args.begin(), "/DEBUG");
    RUNOPTIONS options = helper.options();
    pid_t pidHelper = 0;
    options.fnStarted = [&](pid_t pid) {
        pidHelper = helper.await();
        kill(pid, SIGINT);
    };
    BINARYRUN run = RunBinary(args, options);
    ASSERT_NE(pidHelper, 0) << "the helper did not start: " << run.err;
    EXPECT_EQ(run.status, 128 + SIGINT);
    EXPECT_EQ(run.out.rfind("Related    = 1\r\n", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("\r\nPgmControl = "), std::string::npos) << run.out;
}

// Standard output that cannot take the dump, a pipe whose reader has gone
// or a full disk, is said in one line; vorbik neither ends by SIGPIPE nor
// leaves the program unwaited, and its status is the program's.
TEST(HostSessionSignals, OutputThatCannotBeWrittenIsSaidAndTheWaitGoesOn)
{
    struct {
        const char *pszCase;
        std::function<void()> fnOutput;  // makes handle 1 what it is
        const char *pszErr;
    } aCases[] = {
        {"BrokenPipe",
         [] {
             int afd[2];
             if (pipe(afd) != 0 || close(afd[0]) != 0 || dup2(afd[1], 1) < 0)
                 _exit(120);
         },
         "vorbik: standard output: Broken pipe\r\n"},
        {"FullDisk",
         [] {
             int fd = open("/dev/full", O_WRONLY);
             if (fd < 0 || dup2(fd, 1) < 0)
                 _exit(120);
         },
         "vorbik: standard output: No space left on device\r\n"},
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszCase);
        RUNOPTIONS options;
        options.fnInChild = [&] {
            signal(SIGPIPE, SIG_DFL);
            c.fnOutput();
        };
        BINARYRUN run = RunBinary({"/WAIT", "/DEBUG", "/C", "exit 5"}, options);
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(run.err, c.pszErr);
    }
}

// vorbik's own catch of SIGPIPE does not reach the program: it gets the
// signal at its default, as vorbik's caller had it.
TEST(HostSessionSignals, ProgramTakesSigpipeAtItsDefault)
{
    RUNOPTIONS options;
    options.fnInChild = [] { signal(SIGPIPE, SIG_DFL); };
    BINARYRUN run = RunBinary({"/WAIT", "/C", "kill -s PIPE $$; exit 9"}, options);
    EXPECT_EQ(run.status, 128 + SIGPIPE) << run.err;
}

// A name longer than the system takes is one that cannot be found, as the
// shell says: on the PATH and as a path.
TEST(HostStartFailure, NameTooLongForTheSystemIsNotFound)
{
    const std::string strName(300, 'a');
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"/N", strName}, std::vector<std::string>{"/N", "/PGM", "/tmp/" + strName}}) {
        SCOPED_TRACE(args.back().substr(0, 8));
        BINARYRUN run = RunBinary(args);
        EXPECT_EQ(run.status, 127);
        EXPECT_EQ(run.err, "vorbik: " + args.back() + ": File name too long\r\n");
    }
}

}  // namespace
