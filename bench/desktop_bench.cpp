// On a desktop (DISPLAY; bench/desktop starts one under Xvfb and openbox):
// the time from the command to the session's window in the window manager's
// list, for `vorbik /WIN` beside `xterm -e` running the same program, in
// pairs; and the ancestor search's queries of the Window List among 50
// terminal windows.
#include "companions.h"
#include "os2.h"
#include "support.h"
#include "xreader.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Seconds from the start of args to a new window in the list; the window's
// owner is ended after, with whatever runs in it.
double timeToWindow(XSERVER &x, const std::vector<std::string> &args)
{
    size_t cBefore = x.clients().size();
    ARGV argv(args);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv.data()[0], argv.data());
        _exit(127);
    }
    std::vector<xcb_window_t> windows;
    (void)WaitUntil([&] { return (windows = x.clients()).size() > cBefore; }, 10000, 200);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (windows.size() > cBefore)
        if (long pidWindow = x.pidOf(windows.back()); pidWindow > 0)
            EndTree(static_cast<pid_t>(pidWindow));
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
    const int cPairs = 21;
    std::vector<double> vorbik, xterm, ratios;
    for (int i = 0; i < cPairs; i++) {
        // Alternate which goes first, so that neither gains from the other.
        double sV = 0, sX = 0;
        if (i % 2 == 0) {
            sV = timeToWindow(x, {VORBIK_BINARY, "/WIN", "sleep", "30"});
            sX = timeToWindow(x, {"xterm", "-e", "sleep", "30"});
        } else {
            sX = timeToWindow(x, {"xterm", "-e", "sleep", "30"});
            sV = timeToWindow(x, {VORBIK_BINARY, "/WIN", "sleep", "30"});
        }
        vorbik.push_back(sV);
        xterm.push_back(sX);
        ratios.push_back(sV / sX);
    }
    printf("%-28s%12s\n", "to the window in the list", "median ms");
    printf("%-28s%12.1f\n", "vorbik /WIN sleep 30", median(vorbik) * 1e3);
    printf("%-28s%12.1f\n", "xterm -e sleep 30", median(xterm) * 1e3);
    printf("%-28s%12.2f\n", "ratio (median of pairs)", median(ratios));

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
