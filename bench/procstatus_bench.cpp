// The walk over a full snapshot buffer; one host snapshot from /proc and
// one whole `ps -A -o pid=,ppid=` process beside it, with 200, 2 000 and
// 10 000 other processes on the host (forked, paused, and ended after); and
// vorbik's own CPU time for each snapshot of a /WAIT among 10 000 others.
#include "pidinfo.h"
#include "procstatus.h"
#include "support.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace {

constexpr ULONG kBase = 0x00010000;

// As many processes without threads as the buffer holds; the walk looks for
// an id that is not there, so it reads every record.
void BM_WalkFullBuffer(benchmark::State &state)
{
    std::vector<BYTE> ab(cbProcStatusBuffer);
    SnapshotWriter writer(ab.data(), cbProcStatusBuffer, kBase);
    ULONG cProcesses = 0;
    while (writer.addProcess(static_cast<USHORT>(cProcesses + 2), 1, 1, 0))
        cProcesses++;
    writer.finish();
    for (auto _ : state) {
        ULONG off = 0;
        benchmark::DoNotOptimize(findProcessInfo(ab.data(), cbProcStatusBuffer, kBase, 1, &off));
    }
    state.counters["records"] = cProcesses;
}
BENCHMARK(BM_WalkFullBuffer);

void BM_HostSnapshot(benchmark::State &state)
{
    FORKED others;
    if (!others.startPaused(static_cast<int>(state.range(0))))
        state.SkipWithError("cannot start the other processes");
    std::vector<BYTE> ab(cbProcStatusBuffer);
    for (auto _ : state)
        benchmark::DoNotOptimize(DosQProcStatus(DosFlatToSel(ab.data()), static_cast<USHORT>(cbProcStatusBuffer)));
    state.counters["records"] = readULongLE(&ab[sizeof(_BUFFHEADER) + offsetof(_SUMMARY, ulProcessCount)]);
}
BENCHMARK(BM_HostSnapshot)->Arg(200)->Arg(2000)->Arg(10000)->Iterations(50)->Unit(benchmark::kMicrosecond);

pid_t spawn(std::vector<std::string> args, int fdOut)
{
    ARGV argv(std::move(args));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fdOut, 1);
    pid_t pid = -1;
    int err = posix_spawnp(&pid, argv.data()[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return err == 0 ? pid : -1;
}

void BM_PsWholeProcess(benchmark::State &state)
{
    FORKED others;
    (void)others.startPaused(static_cast<int>(state.range(0)));  // as many as the host gives
    int fdNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (auto _ : state) {
        pid_t pid = spawn({"ps", "-A", "-o", "pid=,ppid="}, fdNull);
        if (pid < 0) {
            state.SkipWithError("ps cannot be started");
            break;
        }
        waitpid(pid, nullptr, 0);
    }
    close(fdNull);
}
BENCHMARK(BM_PsWholeProcess)->Arg(200)->Arg(2000)->Arg(10000)->Iterations(20)->Unit(benchmark::kMicrosecond);

// vorbik /WAIT of a 7-second line takes three snapshots: the search's and
// one in each of two rounds. Its CPU time (user and system, from wait4)
// divided by three is what one snapshot costs it.
void BM_WaitCpuPerSnapshot(benchmark::State &state)
{
    FORKED others;
    (void)others.startPaused(static_cast<int>(state.range(0)));  // as many as the host gives
    int fdNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    double msPerSnapshot = 0;
    for (auto _ : state) {
        pid_t pid = spawn({VORBIK_BINARY, "/WAIT", "/C", "sleep 7"}, fdNull);
        int status = 0;
        struct rusage ru = {};
        if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) {
            state.SkipWithError("vorbik cannot be started");
            break;
        }
        double ms = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
        msPerSnapshot = ms / 3;
    }
    close(fdNull);
    state.counters["cpu_ms_per_snapshot"] = msPerSnapshot;
}
BENCHMARK(BM_WaitCpuPerSnapshot)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
