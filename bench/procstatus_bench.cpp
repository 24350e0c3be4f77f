// The walk over a full snapshot buffer against one host snapshot from
// /proc, and the whole `ps -A -o pid=,ppid=` process for scale, measured
// in one run.
#include "pidinfo.h"
#include "procstatus.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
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
    std::vector<BYTE> ab(cbProcStatusBuffer);
    for (auto _ : state)
        benchmark::DoNotOptimize(DosQProcStatus(DosFlatToSel(ab.data()), static_cast<USHORT>(cbProcStatusBuffer)));
    state.counters["processes"] = readULongLE(&ab[sizeof(_BUFFHEADER) + offsetof(_SUMMARY, ulProcessCount)]);
}
BENCHMARK(BM_HostSnapshot)->Unit(benchmark::kMicrosecond);

void BM_PsWholeProcess(benchmark::State &state)
{
    char szPs[] = "ps", szA[] = "-A", szO[] = "-o", szFields[] = "pid=,ppid=";
    char *argv[] = {szPs, szA, szO, szFields, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = -1;
        if (posix_spawnp(&pid, "ps", &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("ps cannot be started");
            break;
        }
        waitpid(pid, nullptr, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_PsWholeProcess)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
