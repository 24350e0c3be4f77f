// /WAIT end to end on the host, in real time: vorbik returns after its
// child has ended, within a round of five seconds, with the child's status,
// whatever else the host runs and whatever vorbik's caller did to it.
#include "host_helper.h"
#include "host_run.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Seconds from the command to vorbik's return, for a child of that many.
void expectWithinARound(const BINARYRUN &run, double secondsChild)
{
    EXPECT_GE(run.seconds, secondsChild);
    EXPECT_LE(run.seconds, secondsChild + 6.5);
}

TEST(HostWait, ReturnsWithinARoundOfTheChildsEnd)
{
    BINARYRUN run = RunBinary({"/WAIT", "/C", "sleep 7"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    expectWithinARound(run, 7);
}

TEST(HostWait, ChildThatEndsAtOnceTakesOneRound)
{
    BINARYRUN run = RunBinary({"/WAIT", "/N", "true"});
    EXPECT_EQ(run.status, 0);
    EXPECT_GE(run.seconds, 4.9);
    EXPECT_LE(run.seconds, 6.5);
}

TEST(HostWait, ExitStatusIsTheChilds)
{
    BINARYRUN run = RunBinary({"/WAIT", "/C", "exit 3"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST(HostWait, SignalGivesOneHundredTwentyEightPlusItsNumber)
{
    BINARYRUN run = RunBinary({"/WAIT", "/C", "kill -TERM $$"});
    EXPECT_EQ(run.status, 128 + SIGTERM);
}

TEST(HostWait, CallerThatIgnoresChildSignalsStillGetsTheStatus)
{
    // Ignored SIGCHLD would have the kernel reap the child unseen.
    RUNOPTIONS options;
    options.fnInChild = [] { signal(SIGCHLD, SIG_IGN); };
    BINARYRUN run = RunBinary({"/WAIT", "/C", "exit 3"}, options);
    EXPECT_EQ(run.status, 3) << run.err;
}

// /proc that shows vorbik nothing: the wait still ends with the child.
struct BlindCase {
    const char *pszName;
    void (*pfnBlind)();  // in the child before the exec; may _exit(kSkip)
};

constexpr int kSkip = 250;

void PrintTo(const BlindCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class HostWaitBlind : public testing::TestWithParam<BlindCase> {};

TEST_P(HostWaitBlind, EndsAfterTheChildWithItsStatus)
{
    RUNOPTIONS options;
    options.fnInChild = GetParam().pfnBlind;
    BINARYRUN run = RunBinary({"/WAIT", "/C", "sleep 7; exit 3"}, options);
    if (run.status == kSkip)
        GTEST_SKIP() << "cannot hide /proc here: " << run.err;
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_EQ(run.err, "");
    expectWithinARound(run, 7);
}

const BlindCase kBlindCases[] = {
    {"EmptyProcInAMountNamespace",
     [] {
#if defined(__SANITIZE_ADDRESS__)
         _exit(kSkip);  // the sanitizer's own runtime reads /proc
#endif
         if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
             mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
             perror("mount namespace");
             _exit(kSkip);
         }
     }},
    {"NoDescriptorsToRead",
     [] {
         close_range(3, ~0u, 0);  // the three standard handles and room for one more
         struct rlimit rl = {4, 4};
         if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
             _exit(kSkip);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostWaitBlind, testing::ValuesIn(kBlindCases),
                         [](const testing::TestParamInfo<BlindCase> &info) { return info.param.pszName; });

// A signal that ends vorbik while it waits ends the child first, and then
// vorbik by that same signal.
class HostWaitSignal : public testing::TestWithParam<int> {};

TEST_P(HostWaitSignal, EndsTheChildAndThenVorbik)
{
    TEMPDIR dir;
    std::string strFile = dir.path("record");
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "VORBIK_HELPER_LINGER_MS=60000"};
    HELPERRECORD rec = {};
    FORKED child;  // whatever happens, the helper does not outlive the test
    RUNOPTIONS options;
    options.penv = &env;
    options.secondsMax = 20;
    double secondsToSignal = 0;  // from vorbik's start
    options.fnStarted = [&](pid_t pid) {
        auto start = std::chrono::steady_clock::now();
        if (ReadHelperRecord(strFile, &rec)) {
            child.add(static_cast<pid_t>(rec.pid));
            secondsToSignal = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            kill(pid, GetParam());
        }
    };
    BINARYRUN run = RunBinary({"/WAIT", "/N", "/PGM", SelfPath(), kHelperWord, strFile}, options);
    ASSERT_NE(rec.pid, 0) << "the helper did not start";
    EXPECT_EQ(run.status, 128 + GetParam());
    // At once, not at the wait's next round (five seconds) nor after the
    // two seconds that a child which outlives SIGTERM is given.
    EXPECT_LT(run.seconds - secondsToSignal, 1.5);
    EXPECT_FALSE(ProcessRuns(static_cast<pid_t>(rec.pid))) << "the child outlived vorbik";
}

INSTANTIATE_TEST_SUITE_P(Signals, HostWaitSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int> &info) { return std::string(sigabbrev_np(info.param)); });

// These tests load or change the whole host; they run alone.
TEST(HostLoad, ManyOtherProcessesDoNotEndTheWaitEarly)
{
    // More processes than the snapshot buffer holds.
    FORKED others;
    ASSERT_TRUE(others.startPaused(2000)) << "could not start the other processes";
    BINARYRUN run = RunBinary({"/WAIT", "/C", "sleep 7; exit 4"});
    EXPECT_EQ(run.status, 4);
    expectWithinARound(run, 7);
}

// Ids beyond 65535 for the length of a test, then pid_max as it was.
struct LARGEIDS {
    long lPidMaxWas = ReadSysctl(kPidMax);
    bool fRaised = lPidMaxWas >= 4194304 || WriteSysctl(kPidMax, 4194304);
    ~LARGEIDS()
    {
        if (lPidMaxWas < 4194304)
            WriteSysctl(kPidMax, lPidMaxWas);
    }
};

TEST(HostPidView, ProcessThatSharesTheChildsLowBitsDoesNotKeepTheWait)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "placing process ids needs root";
    // vorbik at X - 1, its child at X, an unrelated process at X + 65536. On
    // a /proc of its own no other process takes an id in between; on the
    // host's, another may: then again.
    RunOnQuietProc([] {
        LARGEIDS large;
        if (!large.fRaised)
            GTEST_SKIP() << "cannot raise kernel.pid_max";
        for (long pidChild = 300000; pidChild < 300000 + 5 * 1000; pidChild += 1000) {
            FORKED standIn;
            pid_t pidStandIn = ForkAt(pidChild + 0x10000);
            standIn.add(pidStandIn);
            if (pidStandIn != pidChild + 0x10000)
                continue;
            TEMPDIR dir;
            std::string strFile = dir.path("pid");
            RUNOPTIONS options;
            options.secondsMax = 40;
            WriteSysctl(kLastPid, pidChild - 2);
            BINARYRUN run = RunBinary({"/WAIT", "/C", "echo $$ > " + strFile + "; sleep 2; exit 7"}, options);
            long pidSeen = 0;
            std::ifstream(strFile) >> pidSeen;
            if (pidSeen != pidChild)
                continue;
            EXPECT_EQ(run.status, 7);
            expectWithinARound(run, 2);
            return;
        }
        GTEST_SKIP() << "the host took the ids that the test needs";
    });
}

}  // namespace
