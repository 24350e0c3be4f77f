// /WAIT end to end on the host, in real time: vorbik returns after its
// child has ended, within a round of five seconds, with the child's status.
#include "host_run.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(HostWait, ReturnsWithinARoundOfTheChildsEnd)
{
    BINARYRUN run = RunBinary({"/WAIT", "/C", "sleep 7"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_GE(run.seconds, 7.0);
    EXPECT_LE(run.seconds, 13.0);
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

TEST(HostWait, ManyOtherProcessesDoNotEndTheWaitEarly)
{
    // More processes than the snapshot buffer holds.
    std::vector<pid_t> pids;
    for (int i = 0; i < 2000; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            pause();
            _exit(0);
        }
        if (pid < 0)
            break;
        pids.push_back(pid);
    }
    ASSERT_EQ(pids.size(), 2000u) << "could not start the other processes";
    BINARYRUN run = RunBinary({"/WAIT", "/C", "sleep 7; exit 4"});
    for (pid_t pid : pids)
        kill(pid, SIGKILL);
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    EXPECT_EQ(run.status, 4);
    EXPECT_GE(run.seconds, 7.0);
    EXPECT_LE(run.seconds, 13.0);
}

}  // namespace
