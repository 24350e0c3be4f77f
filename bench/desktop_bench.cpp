// On a desktop (DISPLAY; bench/desktop starts one under Xvfb and openbox):
// the time from the command to the session's window in the window manager's
// list, for `vorbik /WIN` beside `xterm -e` running the same program, in
// pairs; and the ancestor search's queries of the Window List among 50
// terminal windows.
#include "os2.h"

#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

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

xcb_connection_t *pconn;
xcb_ewmh_connection_t ewmh;

std::vector<xcb_window_t> clients()
{
    std::vector<xcb_window_t> windows;
    xcb_ewmh_get_windows_reply_t list;
    if (xcb_ewmh_get_client_list_reply(&ewmh, xcb_ewmh_get_client_list(&ewmh, 0), &list, nullptr) != 0) {
        windows.assign(list.windows, list.windows + list.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&list);
    }
    return windows;
}

long pidOf(xcb_window_t window)
{
    xcb_res_client_id_spec_t idspec = {window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t *preply =
        xcb_res_query_client_ids_reply(pconn, xcb_res_query_client_ids(pconn, 1, &idspec), nullptr);
    long pid = 0;
    if (preply != nullptr) {
        auto it = xcb_res_query_client_ids_ids_iterator(preply);
        if (it.rem > 0)
            pid = *xcb_res_client_id_value_value(it.data);
        free(preply);
    }
    return pid;
}

// Seconds from the start of argv to a new window in the list; the window's
// owner is ended after.
double timeToWindow(std::vector<std::string> args)
{
    size_t cBefore = clients().size();
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    std::vector<xcb_window_t> windows;
    while ((windows = clients()).size() <= cBefore && Clock::now() - start < std::chrono::seconds(10))
        usleep(200);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (xcb_window_t window : windows)
        if (long pidWindow = pidOf(window); pidWindow > 0 && window == windows.back())
            kill(static_cast<pid_t>(pidWindow), SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    while (clients().size() > cBefore)
        usleep(1000);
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
    pconn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(pconn) || xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(pconn, &ewmh), nullptr) == 0) {
        fprintf(stderr, "desktop_bench: no desktop (DISPLAY)\n");
        return 2;
    }
    const int cPairs = 21;
    std::vector<double> vorbik, xterm, ratios;
    for (int i = 0; i < cPairs; i++) {
        // Alternate which goes first, so that neither gains from the other.
        double sV = 0, sX = 0;
        if (i % 2 == 0) {
            sV = timeToWindow({VORBIK_BINARY, "/WIN", "sleep", "30"});
            sX = timeToWindow({"xterm", "-e", "sleep", "30"});
        } else {
            sX = timeToWindow({"xterm", "-e", "sleep", "30"});
            sV = timeToWindow({VORBIK_BINARY, "/WIN", "sleep", "30"});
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
    std::vector<pid_t> terminals;
    for (int i = 0; i < 50; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            execlp("xterm", "xterm", "-e", "sleep", "120", static_cast<char *>(nullptr));
            _exit(127);
        }
        terminals.push_back(pid);
    }
    while (clients().size() < 50)
        usleep(10000);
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
    for (pid_t pid : terminals)
        kill(pid, SIGKILL);
    for (pid_t pid : terminals)
        waitpid(pid, nullptr, 0);
    return 0;
}
