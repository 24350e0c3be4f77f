// On a sway desktop (SWAYSOCK; bench/wayland starts a headless one): the
// time from the command to the session's Wayland window in sway's tree, for
// `vorbik /WIN` with each Wayland terminal of the table beside that
// terminal's own command running the same program, in pairs (medians of
// their ratios), as desktop_bench measures X windows.
#include "support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One request of sway's IPC (the i3 protocol: "i3-ipc", the length and
// type of the payload, the payload), and its reply; empty when it failed.
std::string askSway(uint32_t type)
{
    const char *pszSocket = getenv("SWAYSOCK");
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (pszSocket == nullptr || strlen(pszSocket) >= sizeof addr.sun_path)
        return "";
    strcpy(addr.sun_path, pszSocket);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            close(fd);
        return "";
    }
    char achHeader[14] = {'i', '3', '-', 'i', 'p', 'c'};
    uint32_t cb = 0;
    memcpy(achHeader + 6, &cb, 4);
    memcpy(achHeader + 10, &type, 4);
    std::string strReply;
    if (write(fd, achHeader, sizeof achHeader) == static_cast<ssize_t>(sizeof achHeader)) {
        std::string str;
        char ach[65536];
        for (ssize_t c; (str.size() < 14 || str.size() < 14 + cb) && (c = read(fd, ach, sizeof ach)) > 0;) {
            str.append(ach, static_cast<size_t>(c));
            if (str.size() >= 14)
                memcpy(&cb, str.data() + 6, 4);
        }
        if (str.size() >= 14 + cb)
            strReply = str.substr(14, cb);
    }
    close(fd);
    return strReply;
}

// The windows in sway's tree: each node's id, and the pid of each that is
// a window.
struct WINDOWS {
    std::set<long> ids;
    std::vector<std::pair<long, long>> windows;  // id, pid
};

WINDOWS windowsNow()
{
    std::string strTree = askSway(4);  // GET_TREE
    WINDOWS w;
    long idLast = 0;
    for (size_t ich = 0; (ich = strTree.find('"', ich)) != std::string::npos; ich++) {
        if (strTree.compare(ich, 5, "\"id\":") == 0) {
            idLast = atol(strTree.c_str() + ich + 5);
            w.ids.insert(idLast);
        } else if (strTree.compare(ich, 6, "\"pid\":") == 0) {
            w.windows.push_back({idLast, atol(strTree.c_str() + ich + 6)});
        }
    }
    return w;
}

// The children of a process.
std::set<pid_t> childrenOf(long pid)
{
    std::set<pid_t> children;
    for (const PROCSTAT &proc : ListProcesses())
        if (proc.pidParent == pid)
            children.insert(proc.pid);
    return children;
}

// Ends what runs in a new window of that owner: the owner with it, unless
// it is a terminal's server, which keeps running (the next window would
// else pay for its start): then what it started for that window, the
// children it did not have before.
void endWindowOf(long pidOwner, const std::set<pid_t> &childrenBefore)
{
    std::string strLine = ReadWhole("/proc/" + std::to_string(pidOwner) + "/cmdline");
    if (strLine.find("-server") == std::string::npos) {
        EndTree(static_cast<pid_t>(pidOwner));
        return;
    }
    for (pid_t pid : childrenOf(pidOwner))
        if (childrenBefore.count(pid) == 0)
            EndTree(pid);
}

// Seconds from the start of args, with VORBIK_TERMINAL naming the terminal,
// to a new window in the tree; what runs in the window is ended after.
double timeToWindow(const std::vector<std::string> &args, const std::string &strTerminal)
{
    WINDOWS before = windowsNow();
    std::map<long, std::set<pid_t>> childrenBefore;  // of each window's owner
    for (const auto &window : before.windows)
        childrenBefore[window.second] = childrenOf(window.second);
    ARGV argv(args);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VORBIK_TERMINAL", strTerminal.c_str(), 1);
        execvp(argv.data()[0], argv.data());
        _exit(127);
    }
    long pidNew = 0, idNew = 0;
    (void)WaitUntil(
        [&] {
            for (const auto &window : windowsNow().windows)
                if (before.ids.count(window.first) == 0) {
                    idNew = window.first;
                    pidNew = window.second;
                }
            return pidNew != 0;
        },
        10000, 200);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (pidNew > 0)
        endWindowOf(pidNew, childrenBefore[pidNew]);
    kill(pid, SIGKILL);  // this one's own child, in this one's session, which EndTree leaves alone
    waitpid(pid, nullptr, 0);
    (void)WaitUntil([&] { return windowsNow().ids.count(idNew) == 0; }, 10000, 1000);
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
    if (askSway(4).empty()) {  // GET_TREE
        fprintf(stderr, "wayland_bench: no sway (SWAYSOCK)\n");
        return 2;
    }
    struct TERMINAL {
        const char *pszName;
        std::vector<std::string> argsOwn;  // the terminal's own command
    } table[] = {
        {"foot", {"foot", "sleep", "30"}},
        {"gnome-terminal", {"gnome-terminal", "--", "sleep", "30"}},
        {"kitty", {"kitty", "sleep", "30"}},
        {"alacritty", {"alacritty", "-e", "sleep", "30"}},
    };
    const int cPairs = getenv("VORBIK_BENCH_PAIRS") != nullptr ? atoi(getenv("VORBIK_BENCH_PAIRS")) : 21;
    printf("%-16s%14s%14s%10s\n", "to the window", "vorbik ms", "own ms", "ratio");
    for (const TERMINAL &term : table) {
        std::string strPath = std::string("/usr/bin/") + term.pszName;
        const char *pszOnly = getenv("VORBIK_BENCH_TERMINALS");  // names and blanks; unset: all
        if (access(strPath.c_str(), X_OK) != 0 ||
            (pszOnly != nullptr && (" " + std::string(pszOnly) + " ").find(" " + std::string(term.pszName) + " ") ==
                                       std::string::npos))
            continue;
        // A terminal's server ends with its last window: one window stays
        // open meanwhile, so that no start pays for the server's.
        pid_t pidKeeper = -1;
        if (strcmp(term.pszName, "gnome-terminal") == 0) {
            ARGV argvKeeper({"gnome-terminal", "--wait", "--", "sleep", "600"});
            if ((pidKeeper = fork()) == 0) {
                execvp(argvKeeper.data()[0], argvKeeper.data());
                _exit(127);
            }
            (void)WaitUntil([&] { return !windowsNow().windows.empty(); }, 10000, 1000);
        }
        std::vector<double> vorbik, own, ratios;
        const std::vector<std::string> argsVorbik = {VORBIK_BINARY, "/WIN", "sleep", "30"};
        (void)timeToWindow(term.argsOwn, term.pszName);  // a first start that fills the caches
        for (int i = 0; i < cPairs; i++) {
            // Alternate which goes first, so that neither gains from the other.
            double sV = 0, sO = 0;
            if (i % 2 == 0) {
                sV = timeToWindow(argsVorbik, term.pszName);
                sO = timeToWindow(term.argsOwn, term.pszName);
            } else {
                sO = timeToWindow(term.argsOwn, term.pszName);
                sV = timeToWindow(argsVorbik, term.pszName);
            }
            vorbik.push_back(sV);
            own.push_back(sO);
            ratios.push_back(sV / sO);
        }
        if (pidKeeper > 0) {
            for (const auto &window : windowsNow().windows)
                endWindowOf(window.second, {});
            kill(pidKeeper, SIGKILL);
            waitpid(pidKeeper, nullptr, 0);
        }
        printf("%-16s%14.1f%14.1f%10.2f\n", term.pszName, median(vorbik) * 1e3, median(own) * 1e3, median(ratios));
        fflush(stdout);
    }
    return 0;
}
