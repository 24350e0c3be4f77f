// The one parser of /proc/PID/stat lines: a table of the lines it must read
// and refuse, then the kernel's own lines, with a hostile name and a zombie
// leader whose thread runs.
#include "process/stat.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A stat line of pid 4242 named NAME, with its fields from the 3rd on.
std::string lineOf(const std::string &strName, const std::string &strFields)
{
    return "4242 (" + strName + ") " + strFields;
}

// The fields 3 to 20 of a sleeping process of parent 7, group 40, session
// 40 and one thread, then a few more as the kernel writes them.
const std::string strFields = "S 7 40 40 34816 -1 4194560 10 0 0 0 1 2 0 0 20 0 1 0 99 1000 50 18446744073709551615\n";

struct STATCASE {
    const char *pszName;
    std::string strLine;
    size_t cb;  // bytes of strLine that the parser gets; npos: all
    bool fRead;
    STATLINE want;  // when read
};

constexpr size_t all = std::string::npos;

std::vector<STATCASE> statCases()
{
    const STATLINE plain = {4242, 'S', 7, 40, 40, 1};
    auto with = [&plain](char chState, long cThreads) {
        STATLINE stat = plain;
        stat.chState = chState;
        stat.cThreads = cThreads;
        return stat;
    };
    const std::string strZombie = "Z 7 40 40 0 -1 4194308 0 0 0 0 0 0 0 0 20 0 3 0 99 0 0 18446744073709551615\n";
    const std::string strLine = lineOf("sh", strFields);
    const size_t iField20 = strLine.find(" 1 0 99") + 1;  // where the thread count begins
    std::string strLineOfTwelve = strLine;
    strLineOfTwelve.insert(iField20 + 1, "2");
    return {
        {"Plain", strLine, all, true, plain},
        {"NameWithBlanks", lineOf("Web Content", strFields), all, true, plain},
        {"NameThatMimicsFields", lineOf("x) Z 1 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 9 (", strFields), all, true, plain},
        {"NameOfParentheses", lineOf(")()(", strFields), all, true, plain},
        {"NameWithLineEnd", lineOf("a\nb", strFields), all, true, plain},
        {"EmptyName", lineOf("", strFields), all, true, plain},
        {"ZombieLeaderWithThreads", lineOf("srv", strZombie), all, true, with('Z', 3)},
        {"DeadProcess", lineOf("srv", "X" + strFields.substr(1)), all, true, with('X', 1)},
        {"IdleKernelThread", "2 (kthreadd) I 0 0 0 0 -1 2129984 0 0 0 0 0 0 0 0 20 0 1 0 0 0 0\n", all, true,
         STATLINE{2, 'I', 0, 0, 0, 1}},
        {"NegativeFields", lineOf("rt", "R 7 40 40 0 -1 0 0 0 0 0 0 0 0 0 -100 -20 1 0\n"), all, true, with('R', 1)},
        {"HugeFieldsThatAreSkipped",
         lineOf("sh", "S 7 40 40 0 -1 4294967295 18446744073709551615 99999999999999999999999999 0 0 "
                      "18446744073709551615 0 0 0 20 0 1 0\n"),
         all, true, plain},
        {"LargestSession", lineOf("sh", "S 7 40 2147483647 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0\n"), all, true,
         STATLINE{4242, 'S', 7, 40, INT_MAX, 1}},
        {"HugeSession", lineOf("sh", "S 7 40 2147483648 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0\n"), all, false, {}},
        {"HugeParent", lineOf("sh", "S 99999999999999999999999 40 40 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0\n"), all, false,
         {}},
        {"HugeThreadCount", lineOf("sh", "S 7 40 40 0 -1 0 0 0 0 0 0 0 0 0 20 0 18446744073709551617 0\n"), all, false,
         {}},
        {"HugeProcessId", "99999999999 (sh) " + strFields, all, false, {}},
        {"EndsAfterThreadCount", lineOf("sh", "S 7 40 40 0 -1 0 0 0 0 0 0 0 0 0 20 0 1\n"), all, true, plain},
        {"CutInThreadCount", strLineOfTwelve, iField20 + 1, false, {}},
        {"CutAfterThreadCount", strLine, iField20 + 1, false, {}},
        {"CutBeforeThreadCount", strLine, iField20, false, {}},
        {"CutAfterState", strLine, strLine.find(") S") + 3, false, {}},
        {"CutAfterName", strLine, strLine.find(')') + 1, false, {}},
        {"CutInName", strLine, 7, false, {}},
        {"Empty", "", all, false, {}},
        {"OnlyTheBytesGiven", strLine + " (x) R 1 1 1 ) Z 5", strLine.size(), true, plain},
        {"NoProcessId", "(sh) " + strFields, all, false, {}},
        {"ProcessIdZero", "0 (sh) " + strFields, all, false, {}},
        {"NoBlankBeforeName", "4242(sh) " + strFields, all, false, {}},
        {"StateNoLetter", lineOf("sh", "1" + strFields.substr(1)), all, false, {}},
        {"FieldNoNumber", lineOf("sh", "S 7 x 40 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0\n"), all, false, {}},
        {"SignAlone", lineOf("sh", "S 7 40 40 0 - 0 0 0 0 0 0 0 0 0 20 0 1 0\n"), all, false, {}},
        {"TwoBlanks", lineOf("sh", "S 7  40 40 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0\n"), all, false, {}},
        {"FieldEndsInGarbage", lineOf("sh", "S 7 40x 40 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0\n"), all, false, {}},
        {"LineEndsEarly", lineOf("sh", "S 7 40 40 0 -1 0 0 0 0\n"), all, false, {}},
    };
}

// The case's name, in place of its bytes, where a test is listed.
void PrintTo(const STATCASE &c, std::ostream *pos)
{
    *pos << c.pszName;
}

class StatLine : public testing::TestWithParam<STATCASE> {};

TEST_P(StatLine, ReadsTheFieldsOrRefusesTheLine)
{
    const STATCASE &c = GetParam();
    const size_t cb = c.cb == all ? c.strLine.size() : c.cb;
    // The parser gets exactly cb bytes, with no NUL after them.
    std::vector<char> ach(c.strLine.begin(), c.strLine.begin() + static_cast<long>(cb));
    const STATLINE marker = {-5, '?', -5, -5, -5, -5};
    STATLINE stat = marker;
    ASSERT_EQ(ParseStatLine(ach.data(), ach.size(), &stat), c.fRead);
    const STATLINE &want = c.fRead ? c.want : marker;  // a refused line changes nothing
    EXPECT_EQ(stat.pid, want.pid);
    EXPECT_EQ(stat.chState, want.chState);
    EXPECT_EQ(stat.pidParent, want.pidParent);
    EXPECT_EQ(stat.idGroup, want.idGroup);
    EXPECT_EQ(stat.idSession, want.idSession);
    EXPECT_EQ(stat.cThreads, want.cThreads);
}

INSTANTIATE_TEST_SUITE_P(Table, StatLine, testing::ValuesIn(statCases()),
                         [](const testing::TestParamInfo<STATCASE> &info) { return info.param.pszName; });

TEST(StatLine, EndedAndRunning)
{
    struct ROW {
        char chState;
        long cThreads;
        bool fThreadEnded, fRuns;
    };
    for (const ROW &row : {ROW{'S', 1, false, true}, ROW{'R', 4, false, true}, ROW{'Z', 1, true, false},
                           ROW{'Z', 2, true, true}, ROW{'X', 1, true, false}, ROW{'T', 1, false, true}}) {
        SCOPED_TRACE(std::string(1, row.chState) + " with " + std::to_string(row.cThreads) + " threads");
        const STATLINE stat = {1, row.chState, 0, 0, 0, row.cThreads};
        EXPECT_EQ(StatThreadEnded(stat), row.fThreadEnded);
        EXPECT_EQ(StatProcessRuns(stat), row.fRuns);
    }
}

// This process as the kernel shows it, and its parent.
TEST(StatLineOfTheKernel, ThisProcess)
{
    int fd = OpenStatFile(AT_FDCWD, getpid());
    ASSERT_GE(fd, 0) << strerror(errno);
    STATLINE stat = {};
    EXPECT_TRUE(ReadStatLine(fd, &stat));
    close(fd);
    EXPECT_EQ(stat.pid, getpid());
    EXPECT_EQ(stat.chState, 'R');
    EXPECT_EQ(stat.pidParent, getppid());
    EXPECT_EQ(stat.idGroup, getpgrp());
    EXPECT_EQ(stat.idSession, getsid(0));
    EXPECT_GE(stat.cThreads, 1);

    EXPECT_EQ(ParentOf(getpid()), getppid());
    EXPECT_EQ(ParentOf(0), 0);
    EXPECT_EQ(ParentOf(-1), 0);
    // An id above the host's largest is never a process's.
    const long pidMax = ReadSysctl("/proc/sys/kernel/pid_max");
    EXPECT_EQ(ParentOf(pidMax > 0 ? pidMax + 1 : 4194305), 0);
}

// A thread may name itself anything of 15 bytes; its line still reads.
TEST(StatLineOfTheKernel, HostileName)
{
    struct READING {
        bool fRead = false;
        STATLINE stat = {};
    } reading;
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void *pv) -> void * {
                      READING *preading = static_cast<READING *>(pv);
                      (void)prctl(PR_SET_NAME, "a) Z 1 (b\n) X ");
                      int fd = open("/proc/thread-self/stat", O_RDONLY | O_CLOEXEC);
                      preading->fRead = fd >= 0 && ReadStatLine(fd, &preading->stat);
                      if (fd >= 0)
                          close(fd);
                      return nullptr;
                  },
                  &reading),
              0);
    pthread_join(thread, nullptr);
    ASSERT_TRUE(reading.fRead);
    EXPECT_NE(reading.stat.pid, getpid());  // the thread's own id
    EXPECT_EQ(reading.stat.chState, 'R');
    EXPECT_EQ(reading.stat.pidParent, getppid());
    EXPECT_EQ(reading.stat.idSession, getsid(0));
}

// A leader that ended while another of its threads runs: a zombie whose
// thread count says that the process still runs.
TEST(StatLineOfTheKernel, ZombieLeaderWithThread)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        pthread_t thread;
        pthread_create(&thread, nullptr, [](void *) -> void * { pause(); return nullptr; }, nullptr);
        syscall(SYS_exit, 0);  // ends the main thread alone, with no unwinding
        _exit(1);
    }
    FORKED leader;
    leader.add(pid);
    STATLINE stat = {};
    auto zombie = [&] {
        int fd = OpenStatFile(AT_FDCWD, pid);
        bool fRead = fd >= 0 && ReadStatLine(fd, &stat);
        if (fd >= 0)
            close(fd);
        return fRead && stat.chState == 'Z';
    };
    ASSERT_TRUE(WaitUntil(zombie));
    EXPECT_EQ(stat.pid, pid);
    EXPECT_EQ(stat.cThreads, 2);
    EXPECT_TRUE(StatProcessRuns(stat));
    EXPECT_EQ(ParentOf(pid), getpid());
}

}  // namespace
