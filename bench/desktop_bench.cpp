// On a desktop (DISPLAY; bench/desktop starts one under Xvfb and openbox):
// the time from the command to the session's window in the window manager's
// list, for `vorbik /WIN` with each terminal of the table beside that
// terminal's own command running the same program, in pairs (medians of
// their ratios); and the ancestor search's queries of the Window List among 50
// terminal windows.
#include "../plan/plan.h"
#include "companions.h"
#include "os2.h"
#include "support.h"
#include "xreader.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Ends what runs in a window of that owner: the owner with it, unless it is
// a terminal's server, which keeps running (the next window would else pay
// for its start).
void endWindowOf(long pidOwner)
{
    std::string strLine = ReadWhole("/proc/" + std::to_string(pidOwner) + "/cmdline");
    if (strLine.find("-server") == std::string::npos) {
        EndTree(static_cast<pid_t>(pidOwner));
        return;
    }
    for (const PROCSTAT &proc : ListProcesses())
        if (proc.pidParent == pidOwner)
            EndTree(proc.pid);
}

// Seconds from the start of args, with VORBIK_TERMINAL naming the terminal,
// to a new window in the list; what runs in the window is ended after.
double timeToWindow(XSERVER &x, const std::vector<std::string> &args, const std::string &strTerminal = "xterm")
{
    size_t cBefore = x.clients().size();
    ARGV argv(args);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VORBIK_TERMINAL", strTerminal.c_str(), 1);
        execvp(argv.data()[0], argv.data());
        _exit(127);
    }
    std::vector<xcb_window_t> windows;
    (void)WaitUntil([&] { return (windows = x.clients()).size() > cBefore; }, 10000, 200);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (windows.size() > cBefore)
        if (long pidWindow = x.pidOf(windows.back()); pidWindow > 0)
            endWindowOf(pidWindow);
    kill(pid, SIGKILL);  // this one's own child, in this one's session, which EndTree leaves alone
    waitpid(pid, nullptr, 0);
    (void)WaitUntil([&] { return x.clients().size() <= cBefore; }, 10000, 1000);
    return seconds;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main()
{
    CompanionFolder(VORBIK_BINARY_DIR);  // the desktop's module is beside vorbik, not beside this benchmark
    XSERVER x;
    if (!x.fConnected()) {
        fprintf(stderr, "desktop_bench: no desktop (DISPLAY)\n");
        return 2;
    }
    // Each terminal of the table that is installed, as vorbik's session
    // terminal beside its own command for the same program, in pairs.
    struct TERMINAL {
        const char *pszName;
        std::vector<std::string> argsOwn;  // the terminal's own command
    } table[] = {
        {"xterm", {"xterm", "-e", "sleep", "30"}},
        {"urxvt", {"urxvt", "-e", "sleep", "30"}},
        {"konsole", {"konsole", "-e", "sleep", "30"}},
        {"xfce4-terminal", {"xfce4-terminal", "-x", "sleep", "30"}},
        {"lxterminal", {"lxterminal", "-e", "sleep", "30"}},
        {"gnome-terminal", {"gnome-terminal", "--", "sleep", "30"}},
    };
    const int cPairs = getenv("VORBIK_BENCH_PAIRS") != nullptr ? atoi(getenv("VORBIK_BENCH_PAIRS")) : 21;
    printf("%-16s%14s%14s%10s\n", "to the window", "vorbik ms", "own ms", "ratio");
    for (const TERMINAL &term : table) {
        std::string strPath;
        if (FindProgram(term.pszName, getenv("PATH"), &strPath) != 0)
            continue;
        std::vector<double> vorbik, own, ratios;
        const std::vector<std::string> argsVorbik = {VORBIK_BINARY, "/WIN", "sleep", "30"};
        (void)timeToWindow(x, term.argsOwn, term.pszName);  // a first start that fills the caches
        for (int i = 0; i < cPairs; i++) {
            // Alternate which goes first, so that neither gains from the other.
            double sV = 0, sO = 0;
            if (i % 2 == 0) {
                sV = timeToWindow(x, argsVorbik, term.pszName);
                sO = timeToWindow(x, term.argsOwn, term.pszName);
            } else {
                sO = timeToWindow(x, term.argsOwn, term.pszName);
                sV = timeToWindow(x, argsVorbik, term.pszName);
            }
            vorbik.push_back(sV);
            own.push_back(sO);
            ratios.push_back(sV / sO);
        }
        printf("%-16s%14.1f%14.1f%10.2f\n", term.pszName, median(vorbik) * 1e3, median(own) * 1e3, median(ratios));
        fflush(stdout);
    }

    // 50 terminal windows, then what the ancestor search asks of the list:
    // its size, its entries, and each entry's data.
    FORKED terminals;
    ARGV argvTerminal({"xterm", "-e", "sleep", "120"});
    for (int i = 0; i < 50; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            execvp(argvTerminal.data()[0], argvTerminal.data());
            _exit(127);
        }
        terminals.add(pid);
    }
    if (!WaitUntil([&] { return x.clients().size() >= 50; }, 60000)) {
        fprintf(stderr, "desktop_bench: the 50 terminal windows did not all come\n");
        return 2;
    }
    std::vector<double> searches;
    std::vector<BYTE> ab(4 + 100 * 64);
    for (int i = 0; i < 21; i++) {
        auto start = Clock::now();
        ULONG cItems = WinQuerySwitchList(0, nullptr, 0);
        auto *pswblk = reinterpret_cast<PSWBLOCK>(ab.data());
        ULONG cFilled = WinQuerySwitchList(0, pswblk, static_cast<ULONG>(ab.size()));
        for (ULONG j = 0; j < std::min(cItems, cFilled); j++) {
            SWCNTRL swctl;
            (void)WinQuerySwitchEntry(pswblk->aswentry[j].hswitch, &swctl);
        }
        searches.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    printf("%-28s%12.2f\n", "search among 50 windows", median(searches) * 1e3);
    return 0;
}
