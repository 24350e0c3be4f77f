// The host's process snapshot, read from /proc, against processes that the
// test starts and ends itself.
#include "services/host.h"
#include "host_run.h"
#include "pidinfo.h"
#include "procstatus.h"
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct SNAPSHOT {
    std::vector<BYTE> ab;
    USHORT rc;

    explicit SNAPSHOT(ULONG cb = cbProcStatusBuffer) : ab(cb + 64, 0xAB)
    {
        rc = DosQProcStatus(DosFlatToSel(ab.data()), static_cast<USHORT>(cb));
        for (ULONG i = cb; i < ab.size(); i++)
            EXPECT_EQ(ab[i], 0xAB) << "the snapshot overflowed at " << i;
        ab.resize(cb);
    }

    PROCFIND find(pid_t pid, ULONG *pulOffset = nullptr) const
    {
        return findProcessInfo(ab.data(), static_cast<ULONG>(ab.size()),
                               DosQProcStatusBase(ab.data()), ViewOfPid(pid), pulOffset);
    }

    USHORT field(ULONG off, size_t offField) const { return readUShortLE(&ab[off + offField]); }
};

// Waits for a process to show in that state.
void waitForState(pid_t pid, char chState)
{
    ASSERT_TRUE(WaitUntil([&] { return StateOf(pid) == chState; })) << pid << " shows " << StateOf(pid);
}

// Processes that the program does not ask about are read only while the
// buffer has room, and thread records only while every process fits: the
// tests of such records run on a /proc of their own where the host allows,
// and otherwise skip once the host runs more processes than the buffer holds.
constexpr char kTooMany[] = "the host runs more processes than the buffer holds";

// Threads of this process that run until the object goes.
struct BUSYTHREADS {
    std::atomic<bool> fStop{false};
    std::vector<std::thread> threads;

    explicit BUSYTHREADS(int cThreads)
    {
        for (int i = 0; i < cThreads; i++)
            threads.emplace_back([this] { while (!fStop) usleep(1000); });
    }

    ~BUSYTHREADS()
    {
        fStop = true;
        for (std::thread &thread : threads)
            thread.join();
    }
};

// Starts "/c LINE" through the session manager; gives the host id.
pid_t startSession(const char *pszLine)
{
    static char szInputs[64];
    snprintf(szInputs, sizeof szInputs, "/c %s", pszLine);
    STARTDATA sd = {};
    sd.PgmInputs = reinterpret_cast<PBYTE>(szInputs);
    ULONG idSession = 0;
    PID pidChild = 0;
    EXPECT_EQ(DosStartSession(&sd, &idSession, &pidChild), 0u);
    return static_cast<pid_t>(idSession);
}

TEST(HostSnapshot, FindsStartedProcessesWithTheirParent)
{
    RunOnQuietProc([] {
        FORKED sleepers;
        ASSERT_TRUE(sleepers.startPaused(3));
        SNAPSHOT snap;
        if (snap.rc == ERROR_BUFFER_OVERFLOW)
            GTEST_SKIP() << kTooMany;
        for (pid_t pid : sleepers.pids()) {
            ULONG off = 0;
            ASSERT_EQ(snap.find(pid, &off), PROC_FOUND) << pid;
            EXPECT_EQ(snap.field(off, offsetof(_PROCESSINFO, pidParent)), ViewOfPid(getpid()));
        }
        ULONG off = 0;
        ASSERT_EQ(snap.find(getpid(), &off), PROC_FOUND);
        EXPECT_EQ(snap.field(off, offsetof(_PROCESSINFO, pidParent)), ViewOfPid(getppid()));
    });
}

TEST(HostSnapshot, EndedProcessIsGoneBeforeItIsReaped)
{
    RunOnQuietProc([] {
        FORKED sleeper;
        pid_t pid = sleeper.startPaused();
        ASSERT_GT(pid, 0);
        SNAPSHOT snap;
        if (snap.rc == ERROR_BUFFER_OVERFLOW)
            GTEST_SKIP() << kTooMany;
        EXPECT_EQ(snap.find(pid), PROC_FOUND);
        kill(pid, SIGKILL);
        waitForState(pid, 'Z');
        EXPECT_EQ(SNAPSHOT().find(pid), PROC_NOT_FOUND);
    });
}

TEST(HostSnapshot, ProcessWhoseMainThreadEndedStays)
{
    RunOnQuietProc([] {
        pid_t pid = fork();
        if (pid == 0) {
            pthread_t thread;
            pthread_create(&thread, nullptr, [](void *) -> void * { pause(); return nullptr; }, nullptr);
            syscall(SYS_exit, 0);  // ends the main thread alone, with no unwinding
            _exit(1);
        }
        FORKED leader;
        leader.add(pid);
        waitForState(pid, 'Z');  // the leader shows as a zombie while its thread runs
        SNAPSHOT snap;
        if (snap.rc == ERROR_BUFFER_OVERFLOW)
            GTEST_SKIP() << kTooMany;
        EXPECT_EQ(snap.find(pid), PROC_FOUND);
    });
}

TEST(HostSnapshot, CountsThreads)
{
    RunOnQuietProc([] {
        SNAPSHOT snap = [] {
            BUSYTHREADS busy(3);
            return SNAPSHOT();
        }();
        ULONG off = 0;
        ASSERT_EQ(snap.find(getpid(), &off), PROC_FOUND);
        if (snap.rc == ERROR_BUFFER_OVERFLOW)
            GTEST_SKIP() << kTooMany << ", so it gives no thread records";
        EXPECT_EQ(snap.field(off, offsetof(_PROCESSINFO, usThreadCount)), 4);
    });
}

// The buffer holds room for a few processes only: thread records go first,
// then other processes; this process, its ancestors and its started
// children stay.
TEST(HostSnapshot, SmallBufferKeepsWhatTheProgramAsksAbout)
{
    FORKED child;
    pid_t pidHostChild = startSession("sleep 5");
    child.add(pidHostChild);

    const ULONG cb = SnapshotWriter::cbProcess(0) * 24 + 44 + 56;
    SNAPSHOT snap(cb);
    EXPECT_EQ(snap.rc, ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(snap.find(pidHostChild), PROC_FOUND);
    ULONG off = 0;
    pid_t pid = getpid();
    for (int cGenerations = 0; pid > 0 && cGenerations < 20; cGenerations++) {
        ASSERT_EQ(snap.find(pid, &off), PROC_FOUND) << "ancestor " << pid;
        EXPECT_EQ(snap.field(off, offsetof(_PROCESSINFO, usThreadCount)), 0);
        pid = snap.field(off, offsetof(_PROCESSINFO, pidParent));
    }
    EXPECT_EQ(snap.find(0x7FFF0), PROC_NOT_FOUND);
}

TEST(HostSnapshot, ThreadRecordsGoBeforeProcesses)
{
    RunOnQuietProc([] {
        // More threads than records of processes could make room for, among
        // a few processes.
        FORKED others;
        ASSERT_TRUE(others.startPaused(3));
        BUSYTHREADS busy(40);
        SNAPSHOT whole;
        ULONG cProcesses = readULongLE(&whole.ab[sizeof(_BUFFHEADER) + offsetof(_SUMMARY, ulProcessCount)]);
        ULONG cb = 44 + (cProcesses + 8) * SnapshotWriter::cbProcess(0) + 56;
        SNAPSHOT snap(cb);
        EXPECT_EQ(snap.rc, ERROR_BUFFER_OVERFLOW);
        ULONG off = 0;
        ASSERT_EQ(snap.find(getpid(), &off), PROC_FOUND);
        EXPECT_EQ(snap.field(off, offsetof(_PROCESSINFO, usThreadCount)), 0);
        EXPECT_GE(readULongLE(&snap.ab[sizeof(_BUFFHEADER) + offsetof(_SUMMARY, ulProcessCount)]) + 8, cProcesses);
    });
}

TEST(HostSnapshot, BufferTooSmallForAnythingIsRefused)
{
    std::vector<BYTE> ab(40, 0xAB);
    EXPECT_NE(DosQProcStatus(DosFlatToSel(ab.data()), static_cast<USHORT>(ab.size())), NO_ERROR);
    EXPECT_EQ(ab, std::vector<BYTE>(40, 0xAB));
    EXPECT_NE(DosQProcStatus(nullptr, 0x8000), NO_ERROR);
}

}  // namespace

namespace {

// These change or load the whole host; they run alone.
TEST(HostLoad, SnapshotAmongThousandsIsFullAndKeepsWhatTheProgramAsksAbout)
{
    FORKED others;
    pid_t pidHostChild = startSession("sleep 30");
    others.add(pidHostChild);
    ASSERT_TRUE(others.startPaused(2000));
    for (int iSnapshot = 0; iSnapshot < 2; iSnapshot++) {  // the second reads the files the first kept
        SCOPED_TRACE(iSnapshot);
        SNAPSHOT snap;
        EXPECT_EQ(snap.rc, ERROR_BUFFER_OVERFLOW);
        const ULONG cMax = (cbProcStatusBuffer - 32 - 12 - 56) / 56;
        EXPECT_EQ(readULongLE(&snap.ab[sizeof(_BUFFHEADER) + offsetof(_SUMMARY, ulProcessCount)]), cMax);
        EXPECT_EQ(snap.find(pidHostChild), PROC_FOUND);
        ULONG off = 0;
        for (pid_t pid = getpid(); pid > 0;) {
            ASSERT_EQ(snap.find(pid, &off), PROC_FOUND) << "ancestor " << pid;
            pid = snap.field(off, offsetof(_PROCESSINFO, pidParent));
        }
    }
}

TEST(HostPidView, ReusedIdIsReadAnew)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "placing process ids needs root";
    // A process that a snapshot read, then a newcomer at its id with threads
    // of its own: the next snapshot shows the newcomer. Neither is a process
    // that the program asks about.
    RunOnQuietProc([] {
        pid_t pid = -1;
        {
            FORKED first;
            pid = first.startPaused();
            ASSERT_GT(pid, 0);
            SNAPSHOT snap;
            if (snap.rc == ERROR_BUFFER_OVERFLOW)
                GTEST_SKIP() << kTooMany;
            ULONG off = 0;
            ASSERT_EQ(snap.find(pid, &off), PROC_FOUND);
            EXPECT_EQ(snap.field(off, offsetof(_PROCESSINFO, usThreadCount)), 1);
        }
        WriteSysctl(kLastPid, pid - 1);
        FORKED newcomer;
        pid_t pidNew = fork();
        if (pidNew == 0) {
            for (int i = 0; i < 2; i++) {
                pthread_t thread;
                pthread_create(&thread, nullptr, [](void *) -> void * { pause(); return nullptr; }, nullptr);
            }
            pause();
            _exit(0);
        }
        newcomer.add(pidNew);
        if (pidNew != pid)
            GTEST_SKIP() << "another process took the id";
        auto cThreads = [pid] {
            int c = 0;
            if (DIR *pdir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
                while (dirent *pent = readdir(pdir))
                    c += pent->d_name[0] != '.';
                closedir(pdir);
            }
            return c;
        };
        ASSERT_TRUE(WaitUntil([&] { return cThreads() == 3; }));
        SNAPSHOT snap;
        if (snap.rc == ERROR_BUFFER_OVERFLOW)
            GTEST_SKIP() << kTooMany;
        ULONG off = 0;
        ASSERT_EQ(snap.find(pid, &off), PROC_FOUND);
        EXPECT_EQ(snap.field(off, offsetof(_PROCESSINFO, usThreadCount)), 3);
    });
}

}  // namespace
