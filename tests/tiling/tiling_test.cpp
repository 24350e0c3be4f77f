// vorbik under tiling window managers that it reaches through their IPC:
// i3 on Xvfb, and headless sway with foot and with xterm through XWayland.
// The real binary starts the sessions; the tests read the window manager's
// own tree back over its socket.
#include "host_run.h"
#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using nlohmann::json;

namespace {

// A desktop that a fixture started: what its clients need in their
// environment, one setting a line, in DIR/env.
std::vector<std::string> desktopEnv(const std::string &strDir)
{
    std::vector<std::string> env;
    // When the file cannot be opened the loop runs zero times and the list stays empty. settingOf
    // then gives "" for the socket, which is what the fixtures' SetUp takes as a desktop that did
    // not start.
    std::ifstream file(strDir + "/env");
    for (std::string strLine; std::getline(file, strLine);)
        if (!strLine.empty())
            env.push_back(strLine);
    return env;
}

// The comparison takes in the "=", so a name that merely begins another one does not match. For
// I3SOCK it compares 7 characters, and "I3SOCK=/run/a" gives "/run/a". The first match wins, and a
// missing setting reads the same as an empty one.
std::string settingOf(const std::vector<std::string> &env, const std::string &strName)
{
    for (const std::string &str : env)
        if (str.compare(0, strName.size() + 1, strName + "=") == 0)
            return str.substr(strName.size() + 1);
    return "";
}

// One message of the i3 IPC protocol and its reply; a null value when the
// window manager does not answer.
json ask(const std::string &strSocket, uint32_t ulType, const std::string &strPayload = "")
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // The structure is zeroed and its last byte is left alone, so the path stays NUL-terminated. A
    // path too long for sun_path is cut, and names another socket.
    strncpy(addr.sun_path, strSocket.c_str(), sizeof addr.sun_path - 1);
    // Each recv gives up after five seconds, so that a silent window manager cannot hang a test:
    // the read loop ends and the caller gets a value that is no object.
    timeval tv = {5, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string strOut = "i3-ipc";
    // The header is the six letters of the magic string, then the payload's length and the message
    // type as 32-bit numbers in the host's byte order: 6 + 4 + 4 = 14 bytes, in the request and in
    // the reply alike.
    uint32_t aul[2] = {static_cast<uint32_t>(strPayload.size()), ulType};
    strOut.append(reinterpret_cast<const char *>(aul), sizeof aul);
    strOut += strPayload;
    std::string strIn;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        send(fd, strOut.data(), strOut.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(strOut.size())) {
        size_t cbWanted = 14;
        char ab[65536];
        while (strIn.size() < cbWanted) {
            // Asks for no more than is still missing, as a stream socket may hand over the reply
            // in pieces. A large tree takes several rounds; an end of stream, an error or the
            // timeout leaves the loop with what came so far.
            ssize_t cb = recv(fd, ab, std::min(sizeof ab, cbWanted - strIn.size()), 0);
            if (cb <= 0)
                break;
            strIn.append(ab, static_cast<size_t>(cb));
            // True once, when the header is just complete: a payload of 100 bytes raises the goal
            // from 14 to 114. With an empty payload the goal stays at 14 and the loop ends.
            if (cbWanted == 14 && strIn.size() == 14) {
                uint32_t cbPayload;
                memcpy(&cbPayload, strIn.data() + 6, 4);
                cbWanted += cbPayload;
            }
        }
    }
    close(fd);
    // Parsing runs with exceptions off: a reply cut short or malformed gives a discarded value
    // instead of a throw. Callers test is_object(), which is false for that and for the null
    // value.
    return strIn.size() > 14 ? json::parse(strIn.substr(14), nullptr, false) : json();
}

// A window as the tree shows it.
struct NODE {
    // Stays false when no window has the title and also when the window manager did not answer, so
    // a wait on it simply looks again.
    bool fFound = false;
    uint64_t id = 0;
    long pid = 0;
    bool fHidden = false;  // in the scratchpad
    bool fFocused = false;
    bool fFloating = false;
    long fullscreen = 0;
    long x = 0, y = 0, cx = 0, cy = 0;  // the frame, title bar included, from the output's top left
    // Zero when no output stands above the window in the tree.
    long cxOutput = 0, cyOutput = 0;
};

// Walks the tree depth first and hands down what a window's own entry lacks: the output above it,
// whether it is under the scratchpad, and its direct parent. The walk goes on after a match, so of
// several windows with the same title the last one visited is reported. The pointers refer into
// the caller's tree, which must outlive the walk.
void collect(const json &node, bool fHidden, const json *poutput, const json *pparent, const std::string &strTitle,
             NODE *pfound)
{
    const std::string strType = node.value("type", "");
    if (strType == "output")
        poutput = &node;
    // The flag goes down with the recursion, so that a window counts as hidden however many
    // containers lie between it and the scratchpad workspace.
    if (strType == "workspace" && node.value("name", "") == "__i3_scratch")
        fHidden = true;
    // A title alone is not enough, because workspaces and plain containers have names too. A
    // window is told by a pid, or by an X window id that is a number; a null id marks a container
    // without a window.
    if (node.contains("name") && node["name"].is_string() && node["name"] == strTitle &&
        (node.contains("pid") || (node.contains("window") && node["window"].is_number()))) {
        NODE &n = *pfound;
        n.fFound = true;
        n.id = node.value("id", uint64_t{0});
        n.pid = node.contains("pid") && node["pid"].is_number() ? node["pid"].get<long>() : 0;
        n.fHidden = fHidden;
        n.fFocused = node.value("focused", false);
        n.fullscreen = node.value("fullscreen_mode", 0L);
        // Without this the window's own type would not show that it floats under i3. A node with a
        // pid is left out, as its own type tells.
        bool fInFloating = pparent != nullptr && pparent->value("type", "") == "floating_con" &&
                           !node.contains("pid");  // i3's floating window sits in a container of its own
        n.fFloating = strType == "floating_con" || fInFloating;
        const json &rect = fInFloating ? (*pparent)["rect"] : node["rect"];
        // The title bar is added on top of the window's rectangle: with y 130, height 380 and a
        // bar of 20 the frame starts at 110 and is 400 high. The floating container's rectangle is
        // taken as the whole frame, so nothing is added there.
        long cyTitle = fInFloating ? 0 : node["deco_rect"].value("height", 0L);
        long xOutput = poutput != nullptr ? (*poutput)["rect"].value("x", 0L) : 0;
        long yOutput = poutput != nullptr ? (*poutput)["rect"].value("y", 0L) : 0;
        // Positions in the tree count from the origin of the whole layout; taking the output's own
        // away makes the tests independent of where the output lies.
        n.x = rect.value("x", 0L) - xOutput;
        n.y = rect.value("y", 0L) - yOutput - cyTitle;
        n.cx = rect.value("width", 0L);
        n.cy = rect.value("height", 0L) + cyTitle;
        if (poutput != nullptr) {
            n.cxOutput = (*poutput)["rect"].value("width", 0L);
            n.cyOutput = (*poutput)["rect"].value("height", 0L);
        }
    }
    // Tiled and floating children are kept in separate lists, so both are walked. This node goes
    // along as the parent, which is how a window learns that a floating container holds it.
    for (const char *pszKey : {"nodes", "floating_nodes"})
        if (node.contains(pszKey))
            for (const json &child : node[pszKey])
                collect(child, fHidden, poutput, &node, strTitle, pfound);
}

// The processes whose environment holds the setting: what a test started,
// however far from it.
std::vector<pid_t> processesWith(const std::string &strSetting)
{
    std::vector<pid_t> pids;
    DIR *pdir = opendir("/proc");
    while (pdir != nullptr) {
        const dirent *pent = readdir(pdir);
        if (pent == nullptr)
            break;
        char *pchEnd;
        long pid = strtol(pent->d_name, &pchEnd, 10);
        // Passes only names that are a number to their last character, which drops entries such as
        // "self", and leaves out the test process itself.
        if (*pchEnd != '\0' || pid <= 0 || pid == getpid())
            continue;
        // A process that has gone, or whose environment may not be read, gives an empty text and
        // so does not match.
        std::string strEnv = ReadWhole("/proc/" + std::string(pent->d_name) + "/environ");
        // Settings in environ are each ended by a NUL. Including it in the search keeps a mark
        // from matching a longer one that begins the same way.
        if (strEnv.find(strSetting + '\0') != std::string::npos || strEnv.compare(0, strSetting.size() + 1, strSetting + '\0') == 0)
            pids.push_back(static_cast<pid_t>(pid));
    }
    if (pdir != nullptr)
        (void)closedir(pdir);
    return pids;
}

// A tiling desktop of a fixture's: its socket, and each test's own HOME
// and mark in the environment of whatever it starts, all of which is ended
// when the test ends.
class Tiling : public testing::Test {
protected:
    std::vector<std::string> env;
    std::string strSocket;
    // Declared before started, so it is destroyed after it: the processes held there are ended
    // before their HOME is removed.
    TEMPDIR home;
    std::string strMark;
    FORKED started;

    void load(const char *pszDir, const char *pszSocketSetting)
    {
        env = desktopEnv(pszDir);
        strSocket = settingOf(env, pszSocketSetting);
        // The process id and the fresh folder's path together set this test apart from others
        // running at the same time. Children inherit the setting, so TearDown finds them even
        // after they have left their parent or their session.
        strMark = "VORBIK_TEST_MARK=" + std::to_string(getpid()) + "-" + home.path();
        env.push_back("HOME=" + home.path());
        env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
        env.push_back("LANG=C.UTF-8");  // foot takes no other
        env.push_back(strMark);
    }

    void TearDown() override
    {
        // Each pass lists the processes anew, since one may start another while the list is being
        // worked through. Only marked processes are touched and the members stay as they are, so a
        // test may also call this between its cases and carry on.
        for (int i = 0; i < 3; i++)
            for (pid_t pid : processesWith(strMark))
                EndTree(pid);
        (void)WaitUntil([&] { return processesWith(strMark).empty(); }, 5000);
    }

    BINARYRUN vorbik(const std::vector<std::string> &args, const std::string &strTerminal)
    {
        // The fixture's settings are copied behind the choice of terminal, which leaves env itself
        // unchanged for the next run.
        std::vector<std::string> envRun = {"VORBIK_TERMINAL=" + strTerminal};
        envRun.insert(envRun.end(), env.begin(), env.end());
        RUNOPTIONS options;
        options.penv = &envRun;
        options.secondsMax = 40;
        return RunBinary(args, options);
    }

    NODE node(const std::string &strTitle)
    {
        NODE n;
        // Type 4 is GET_TREE in the i3 protocol. The tree is fetched anew on each call, so a NODE
        // is a snapshot and the waits have to call this again.
        json tree = ask(strSocket, 4);
        if (tree.is_object())
            collect(tree, false, nullptr, nullptr, strTitle, &n);
        return n;
    }

    // A terminal window titled strTitle that runs the shell line, as a
    // user's terminal: in a session of its own.
    void callerTerminal(const std::string &strTerminal, const std::string &strTitle, const std::string &strLine)
    {
        std::vector<std::string> args;
        if (strTerminal == "foot")
            args = {"/usr/bin/foot", "-T", strTitle, "/bin/sh", "-c", strLine};
        else
            args = {"/usr/bin/xterm", "-T", strTitle, "-e", "/bin/sh", "-c", strLine};
        ARGV argv(args);
        ARGV envp(env);
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            execve(argv.data()[0], argv.data(), envp.data());
            // Reached only when execve fails. _exit skips the exit handlers and the output buffers
            // that the child has copied from the test process, which would otherwise run and be
            // written twice.
            _exit(127);
        }
        started.add(pid);
    }

    // vorbik /WAIT typed in the caller's window: hidden while the line
    // runs, back and focused after; also when a termination request ends
    // the wait.
    void callerIsHiddenAndBack(const std::string &strCaller, const std::string &strTerminal)
    {
        TEMPDIR dir;
        const std::string strStatus = dir.path("status");
        const std::string strTerm = "VORBIK_TERMINAL=" + strTerminal;
        // Exit code 3 has to travel from the inner line through vorbik to the shell, which writes
        // it down. The four seconds leave time to see the caller hidden, and the last sleep keeps
        // its window open so that its return can be seen.
        std::string strLine = strTerm + " " + VORBIK_BINARY + " /WAIT /C \"sleep 4; exit 3\"; echo $? > " + strStatus +
                              "; sleep 60";
        callerTerminal(strCaller, "caller", strLine);
        EXPECT_TRUE(WaitUntil([&] { return node("sleep").fFound; }, 10000)) << "no window for the line";
        EXPECT_TRUE(WaitUntil([&] { return node("caller").fHidden; }, 2000)) << "the caller was not hidden";
        int status = -1;
        // The shell creates the file before echo has written to it. Reading a number fails on a
        // missing or an empty file alike, so the wait goes on until the code is there.
        EXPECT_TRUE(WaitUntil([&] { return static_cast<bool>(std::ifstream(strStatus) >> status); }, 20000));
        EXPECT_EQ(status, 3);
        EXPECT_TRUE(WaitUntil([&] {
            NODE n = node("caller");
            return n.fFound && !n.fHidden && n.fFocused;
        }, 5000)) << "the caller is not back and focused";

        // Ended by a signal: the caller comes back all the same. (Its shell
        // lives on, so that its window does.)
        const std::string strPid = dir.path("pid");
        // The & puts vorbik alone in the background, so $! is its own process id, the one to
        // signal. The shell then waits for it and sleeps on.
        strLine = strTerm + " " + VORBIK_BINARY + " /WAIT /C \"sleep 60\" & echo $! > " + strPid + "; wait; sleep 60";
        callerTerminal(strCaller, "ended", strLine);
        pid_t pidVorbik = 0;
        // Has to hold before the signal is sent: with pidVorbik still 0, kill would signal the
        // test's whole process group.
        ASSERT_TRUE(WaitUntil([&] { return static_cast<bool>(std::ifstream(strPid) >> pidVorbik); }, 10000));
        // Sending the signal only after the window is hidden is what gives the check below its
        // meaning; a caller that was never hidden would pass it too.
        ASSERT_TRUE(WaitUntil([&] { return node("ended").fHidden; }, 10000)) << "the caller was not hidden";
        ASSERT_EQ(kill(pidVorbik, SIGTERM), 0);
        // Kept outside the wait so that the failure message can show the last state seen. The
        // title differs from the first caller's, whose window is still open.
        NODE n;
        EXPECT_TRUE(WaitUntil([&] {
            n = node("ended");
            return n.fFound && !n.fHidden && n.fFocused;
        }, 8000)) << "the caller is not back after the signal (found " << n.fFound << ", hidden " << n.fHidden
                  << ", focused " << n.fFocused << ")";
    }
};

// i3 on X: its tree names no process, so the windows are X's.
class TilingI3 : public Tiling {
protected:
    void SetUp() override
    {
        load(VORBIK_I3_DIR, "I3SOCK");
        ASSERT_FALSE(strSocket.empty()) << "no i3: the fixture did not start";
        // Type 7 is GET_VERSION: a small request which shows that something answers behind the
        // socket, not just that the setting exists.
        ASSERT_TRUE(ask(strSocket, 7).is_object()) << "i3 does not answer";
    }
};

TEST_F(TilingI3, CallerIsHiddenDuringTheWaitAndBackAfter)
{
    // foot needs Wayland and this i3 runs on X, so xterm serves as both the caller's terminal and
    // the session's.
    callerIsHiddenAndBack("xterm", "xterm");
}

// A window manager that takes the connection and never answers (a stopped
// one) costs a second, once, with one line; the session starts all the same.
TEST(TilingSilent, WindowManagerThatDoesNotAnswerCostsASecondAndIsSaid)
{
    TEMPDIR dir;
    const std::string strSocket = dir.path("ipc.sock");
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, strSocket.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // Nothing here calls accept: the kernel completes connections into the queue by itself, so a
    // client connects and sends, then waits for a reply that does not come.
    ASSERT_EQ(listen(fd, 16), 0);
    // A compositor's name with nothing behind it, so that no place is up;
    // the wait asks for the caller's window.
    auto run = [&](const std::string &strSettings) {
        std::vector<std::string> env = {"WAYLAND_DISPLAY=vorbik-none", "XDG_RUNTIME_DIR=" + dir.path(),
                                        "PATH=/usr/bin:/bin"};
        // Splits the settings at line ends. For "A\nB" the first round takes position 0 to 1, the
        // next 2 to 3, and then i is 4, past the size of 3, which ends the loop. The last piece
        // has no line end, so the failed search is capped at the size.
        for (size_t i = 0, iEnd; i <= strSettings.size(); i = iEnd + 1) {
            iEnd = std::min(strSettings.find('\n', i), strSettings.size());
            env.push_back(strSettings.substr(i, iEnd - i));
        }
        RUNOPTIONS options;
        options.penv = &env;
        BINARYRUN result = RunBinary({"/WAIT", "/C", "exit 4"}, options);
        // Carriage returns are dropped so that the exact comparisons below hold whether lines end
        // in "\r\n" or "\n".
        result.err.erase(std::remove(result.err.begin(), result.err.end(), '\r'), result.err.end());
        return result;
    };
    auto runKde = [&](const std::string &strBus) { return run(strBus + "\nXDG_CURRENT_DESKTOP=KDE"); };
    // The run to compare with: no window manager is named, so it must say nothing, and its
    // duration is what a session costs without the silent one.
    const BINARYRUN without = run("VORBIK_NONE=");
    EXPECT_EQ(without.status, 4);
    EXPECT_EQ(without.err, "");
    for (const char *pszSetting : {"SWAYSOCK", "I3SOCK", "KWin"}) {
        SCOPED_TRACE(pszSetting);
        const bool fKde = strcmp(pszSetting, "KWin") == 0;
        // KWin is reached through the session bus.
        BINARYRUN with = fKde ? runKde("DBUS_SESSION_BUS_ADDRESS=unix:path=" + strSocket)
                              : run(std::string(pszSetting) + "=" + strSocket);
        EXPECT_EQ(with.status, 4);
        EXPECT_EQ(with.err, fKde ? std::string("vorbik: KWin does not answer on the session bus: vorbik leaves its "
                                               "windows as they open\n")
                                 : "vorbik: the window manager at " + std::string(pszSetting) + "=" + strSocket +
                                       " does not answer: vorbik leaves its windows as they open\n");
        // Only the extra time counts, so a slow host does not matter much. With 0.4 s for the
        // plain run, 1.5 s gives 1.1 and passes; a second wait of one second would give about 2.1
        // and fail.
        EXPECT_GE(with.seconds - without.seconds, 0.8);
        EXPECT_LT(with.seconds - without.seconds, 2.0);
    }
    close(fd);
}

// Headless sway (the Wayland tests' fixture), with foot and with xterm
// through XWayland, as the session's terminal and as the caller's.
class TilingSway : public Tiling, public testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        load(VORBIK_SWAY_DIR, "SWAYSOCK");
        ASSERT_FALSE(strSocket.empty()) << "no sway: the fixture did not start";
        ASSERT_TRUE(ask(strSocket, 7).is_object()) << "sway does not answer";
        // Comes after the checks of sway itself, so a broken fixture fails the test rather than
        // being passed over as a missing terminal.
        if (access((std::string("/usr/bin/") + GetParam()).c_str(), X_OK) != 0)
            GTEST_SKIP() << GetParam() << " is not installed";
    }
};

// An option and the check of the window it gives, called once that window holds still or the time
// for that has run out.
struct WISHCASE {
    const char *pszOption;
    std::function<void(const NODE &)> fnCheck;
};

TEST_P(TilingSway, SessionWindowGetsWhatItAsksFor)
{
    const WISHCASE aCases[] = {
        {"/POS=100,50,600,400",
         [](const NODE &n) {
             EXPECT_TRUE(n.fFloating);
             // The lower left corner from the output's, within 2 px.
             EXPECT_NEAR(n.x, 100, 2);
             // /POS counts from the bottom up while the tree counts from the top down. On an
             // output 720 high, a frame at y 270 and 400 high ends at 670, which leaves 50 below
             // it.
             EXPECT_NEAR(n.cyOutput - (n.y + n.cy), 50, 2);
             // The size has a wider margin than the position, as a terminal may settle on whole
             // character cells.
             EXPECT_NEAR(n.cx, 600, 20);
             EXPECT_NEAR(n.cy, 400, 20);
         }},
        {"/MAX",
         [](const NODE &n) {
             // Maximised is expected as a floating window that covers the output from its top left
             // corner, as opposed to /FS, which is checked by the full-screen mode.
             EXPECT_TRUE(n.fFloating);
             EXPECT_EQ(n.x, 0);
             EXPECT_EQ(n.y, 0);
             EXPECT_NEAR(n.cx, n.cxOutput, 20);
             EXPECT_NEAR(n.cy, n.cyOutput, 20);
         }},
        {"/FS", [](const NODE &n) { EXPECT_EQ(n.fullscreen, 1); }},
        {"/MIN", [](const NODE &n) { EXPECT_TRUE(n.fHidden); }},
        {"/INV", [](const NODE &n) { EXPECT_TRUE(n.fHidden); }},
    };
    int i = 0;
    for (const WISHCASE &c : aCases) {
        SCOPED_TRACE(c.pszOption);
        // A title of its own for each case, wish0, wish1 and so on, so that the search cannot find
        // an earlier case's window. The quotes are part of the argument vorbik gets, not of the
        // window's title.
        const std::string strTitle = "wish" + std::to_string(i++);
        BINARYRUN run = vorbik({"\"" + strTitle + "\"", c.pszOption, "sleep", "60"}, GetParam());
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // The command sleeps for 60 seconds, so this shows that without /WAIT vorbik returns while
        // the session still runs.
        EXPECT_LT(run.seconds, 5.0);
        NODE n;
        ASSERT_TRUE(WaitUntil([&] { return (n = node(strTitle)).fFound; }, 5000)) << "no window";
        // The tree as it is once the window holds still.
        (void)WaitUntil([&] {
            // Each look is compared with the one before it, 100 ms earlier, and then takes its
            // place. Two equal looks end the wait; after 2 seconds the check goes ahead with the
            // latest one.
            NODE now = node(strTitle);
            bool fSame = now.x == n.x && now.y == n.y && now.cx == n.cx && now.cy == n.cy && now.fHidden == n.fHidden;
            n = now;
            return fSame;
        }, 2000, 100000);
        c.fnCheck(n);
        TearDown();  // a full-screen window would hide the next one's
    }
}

TEST_P(TilingSway, ForegroundTakesTheFocusAndBackgroundLeavesIt)
{
    // The keeper is a foot window for either parameter; only the terminal of the sessions changes.
    callerTerminal("foot", "keeper", "sleep 60");
    ASSERT_TRUE(WaitUntil([&] { return node("keeper").fFocused; }, 10000)) << "the keeper never had the focus";
    BINARYRUN run = vorbik({"\"behind\"", "/B", "sleep", "60"}, GetParam());
    EXPECT_EQ(run.status, 0) << run.err;
    // The window must be there before the focus is looked at, or the keeper would have it simply
    // because nothing had opened yet.
    ASSERT_TRUE(WaitUntil([&] { return node("behind").fFound; }, 5000));
    EXPECT_TRUE(node("keeper").fFocused) << "/B took the focus";
    EXPECT_FALSE(node("behind").fFocused);

    run = vorbik({"\"ahead\"", "/F", "sleep", "60"}, GetParam());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(WaitUntil([&] { return node("ahead").fFocused; }, 5000)) << "/F left the focus";
}

TEST_P(TilingSway, CallerIsHiddenDuringTheWaitAndBackAfter)
{
    // The caller in this terminal; the session in the other.
    const std::string strOther = std::string(GetParam()) == "foot" ? "xterm" : "foot";
    // The two parameters thus cover both mixes: a foot caller with an xterm session, and the
    // reverse.
    callerIsHiddenAndBack(GetParam(), strOther);
}

// Headless KWin (tests/kde/kwin) with konsole in its Wayland windows. KWin
// tells its windows only to its scripts: the tests' own print their clients
// into KWin's log, where the test reads them back.
struct CLIENT {
    // Zero means that no client was found.
    long pid = 0;
    bool fMin = false, fActive = false, fFullScreen = false;
    // cyArea is the height of the full-screen area that the client is in, needed to measure from
    // the bottom edge.
    long x = 0, y = 0, cx = 0, cy = 0, cyArea = 0;
};

// Here strSocket holds the address of the session bus rather than an i3 socket, so node() has no
// use in these tests. clients() takes its place: each call writes a script, has KWin run it and
// reads the answer from the log.
class TilingKde : public Tiling {
protected:
    TEMPDIR scripts;
    int cScripts = 0;

    void SetUp() override
    {
        load(VORBIK_KDE_DIR, "DBUS_SESSION_BUS_ADDRESS");
        ASSERT_FALSE(strSocket.empty()) << "no KWin: the fixture did not start";
        if (access("/usr/bin/konsole", X_OK) != 0)
            GTEST_SKIP() << "konsole is not installed";
    }

    std::vector<CLIENT> clients()
    {
        // The log keeps the answers of earlier calls, so each call needs a new tag to find its
        // own. Searching for the tag with the space behind it keeps "-1" from matching "-12".
        const std::string strTag = "VORBIKTEST" + std::to_string(getpid()) + "-" + std::to_string(++cScripts);
        const std::string strPath = scripts.path(strTag + ".js");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before KWin is asked to load it.
        std::ofstream(strPath) << "var out = [];\n"
                                  "var cs = workspace.clientList();\n"
                                  "for (var i = 0; i < cs.length; i++) {\n"
                                  "  var c = cs[i], g = c.frameGeometry, a = workspace.clientArea(KWin.FullScreenArea, c);\n"
                                  "  out.push({pid: c.pid, min: c.minimized, active: workspace.activeClient == c,\n"
                                  "            fs: c.fullScreen, x: g.x, y: g.y, cx: g.width, cy: g.height, acy: a.height});\n"
                                  "}\n"
                                  "print(\"" << strTag << " \" + JSON.stringify(out));\n";
        const std::string strBus = "--address=" + strSocket;
        // The order matters: load the script under its tag, start what is loaded, then unload it
        // by the same tag. Each call is waited for before the next one is made.
        for (std::vector<std::string> args : {
                 std::vector<std::string>{"loadScript", "ss", strPath, strTag}, {"start"}, {"unloadScript", "s", strTag}}) {
            args.insert(args.begin(), {"/usr/bin/busctl", strBus, "call", "org.kde.KWin", "/Scripting",
                                       "org.kde.kwin.Scripting"});
            ARGV argv(args);
            pid_t pid = fork();
            if (pid == 0) {
                int fd = open("/dev/null", O_WRONLY);
                dup2(fd, 1);
                execv(argv.data()[0], argv.data());
                _exit(127);
            }
            // The exit status is not looked at: when a call fails, the tag does not appear in the
            // log and the list comes back empty.
            int status;
            waitpid(pid, &status, 0);
        }
        std::vector<CLIENT> list;
        std::string strLog;
        (void)WaitUntil([&] {
            strLog = ReadWhole(std::string(VORBIK_KDE_DIR) + "/kwin.log");
            return strLog.find(strTag + " ") != std::string::npos;
        }, 3000);
        size_t i = strLog.find(strTag + " ");
        if (i == std::string::npos)
            return list;
        // Takes what lies between the tag's space and the line end. With the tag at 100, 18 long,
        // and the line end at 200, that is 81 characters from 119 on. A line not yet finished is
        // taken to the end of the text.
        json all = json::parse(strLog.substr(i + strTag.size() + 1, strLog.find('\n', i) - i - strTag.size() - 1),
                               nullptr, false);
        // Text that does not parse gives a discarded value, which is no array, so the loop then
        // runs over an empty one.
        for (const json &c : all.is_array() ? all : json::array()) {
            CLIENT client;
            client.pid = c.value("pid", 0L);
            client.fMin = c.value("min", false);
            client.fActive = c.value("active", false);
            client.fFullScreen = c.value("fs", false);
            client.x = c.value("x", 0L);
            client.y = c.value("y", 0L);
            client.cx = c.value("cx", 0L);
            client.cy = c.value("cy", 0L);
            client.cyArea = c.value("acy", 0L);
            list.push_back(client);
        }
        return list;
    }

    CLIENT clientOf(pid_t pid)
    {
        // Each call is a full round of clients(), with three processes started, which is why the
        // waits on it look every 100 ms instead of every 10.
        for (const CLIENT &c : clients())
            if (c.pid == pid)
                return c;
        return CLIENT();
    }

    // The client that is new since the list before.
    CLIENT newClient(const std::vector<CLIENT> &before)
    {
        CLIENT found;
        (void)WaitUntil([&] {
            for (const CLIENT &c : clients())
                if (std::none_of(before.begin(), before.end(), [&](const CLIENT &b) { return b.pid == c.pid; })) {
                    found = c;
                    return true;
                }
            return false;
        }, 10000, 100000);
        return found;
    }

    pid_t konsole(const std::string &strLine)
    {
        // --separate keeps the window in the process started here instead of handing it to a
        // running konsole. As exec keeps the process id, the one returned is the one that KWin
        // reports for the window.
        ARGV argv({"/usr/bin/konsole", "--separate", "-e", "/bin/sh", "-c", strLine});
        ARGV envp(env);
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            int fd = open("/dev/null", O_WRONLY);
            dup2(fd, 1);
            dup2(fd, 2);
            execve(argv.data()[0], argv.data(), envp.data());
            _exit(127);
        }
        started.add(pid);
        return pid;
    }
};

TEST_F(TilingKde, SessionWindowGetsWhatItAsksFor)
{
    for (const char *pszOption : {"/POS=100,50,600,400", "/FS", "/MIN", "/INV"}) {
        SCOPED_TRACE(pszOption);
        // Taken before vorbik runs, or the new window would already be in the list and newClient
        // would wait in vain.
        std::vector<CLIENT> before = clients();
        BINARYRUN run = vorbik({pszOption, "sleep", "60"}, "konsole");
        EXPECT_EQ(run.status, 0) << run.err;
        CLIENT client = newClient(before);
        ASSERT_GT(client.pid, 0) << "no window";
        (void)WaitUntil([&] {
            CLIENT now = clientOf(static_cast<pid_t>(client.pid));
            bool fSame = now.x == client.x && now.y == client.y && now.cy == client.cy && now.fMin == client.fMin &&
                         now.fFullScreen == client.fFullScreen;
            client = now;
            return fSame;
        }, 3000, 100000);
        const std::string strOption = pszOption;
        // Only /POS has a P after the slash. /MIN and /INV share the last branch: on KWin both are
        // expected to be minimised, where sway's tests look for the scratchpad.
        if (strOption[1] == 'P') {
            // The lower left corner from the output's, within 2 px.
            EXPECT_NEAR(client.x, 100, 2);
            EXPECT_NEAR(client.cyArea - (client.y + client.cy), 50, 2);
        } else if (strOption == "/FS") {
            EXPECT_TRUE(client.fFullScreen);
        } else {
            EXPECT_TRUE(client.fMin);
        }
        TearDown();
    }
}

TEST_F(TilingKde, ForegroundTakesTheFocusAndBackgroundLeavesIt)
{
    pid_t pidKeeper = konsole("sleep 60");
    ASSERT_TRUE(WaitUntil([&] { return clientOf(pidKeeper).fActive; }, 10000, 100000)) << "the keeper never had the focus";
    std::vector<CLIENT> before = clients();
    BINARYRUN run = vorbik({"/B", "sleep", "60"}, "konsole");
    EXPECT_EQ(run.status, 0) << run.err;
    CLIENT client = newClient(before);
    ASSERT_GT(client.pid, 0) << "no window";
    EXPECT_TRUE(WaitUntil([&] { return clientOf(pidKeeper).fActive; }, 3000, 100000)) << "/B took the focus";

    // Listed again so that the window that /B left open is not taken for the one that /F opens.
    before = clients();
    run = vorbik({"/F", "sleep", "60"}, "konsole");
    EXPECT_EQ(run.status, 0) << run.err;
    client = newClient(before);
    ASSERT_GT(client.pid, 0) << "no window";
    EXPECT_TRUE(WaitUntil([&] { return clientOf(static_cast<pid_t>(client.pid)).fActive; }, 3000, 100000))
        << "/F left the focus";
}

TEST_F(TilingKde, CallerIsMinimisedDuringTheWaitAndBackAfter)
{
    TEMPDIR dir;
    const std::string strStatus = dir.path("status");
    pid_t pidCaller = konsole("VORBIK_TERMINAL=konsole " + std::string(VORBIK_BINARY) +
                              " /WAIT /C \"sleep 4; exit 3\"; echo $? > " + strStatus + "; sleep 60");
    EXPECT_TRUE(WaitUntil([&] { return clientOf(pidCaller).fMin; }, 10000, 100000)) << "the caller was not minimised";
    int status = -1;
    EXPECT_TRUE(WaitUntil([&] { return static_cast<bool>(std::ifstream(strStatus) >> status); }, 20000));
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(WaitUntil([&] {
        CLIENT c = clientOf(pidCaller);
        // The pid tells a caller that came back from one that is gone, for which clientOf also
        // gives fMin as false.
        return c.pid != 0 && !c.fMin && c.fActive;
    }, 5000, 100000)) << "the caller is not back and active";

    // Ended by a signal: the caller comes back all the same.
    const std::string strPid = dir.path("pid");
    pidCaller = konsole("VORBIK_TERMINAL=konsole " + std::string(VORBIK_BINARY) + " /WAIT /C \"sleep 60\" & echo $! > " +
                        strPid + "; wait; sleep 60");
    pid_t pidVorbik = 0;
    ASSERT_TRUE(WaitUntil([&] { return static_cast<bool>(std::ifstream(strPid) >> pidVorbik); }, 10000));
    // As with the other window managers, the caller must be seen minimised before the signal goes
    // out, or its being back would show nothing.
    ASSERT_TRUE(WaitUntil([&] { return clientOf(pidCaller).fMin; }, 10000, 100000)) << "the caller was not minimised";
    ASSERT_EQ(kill(pidVorbik, SIGTERM), 0);
    EXPECT_TRUE(WaitUntil([&] {
        CLIENT c = clientOf(pidCaller);
        return c.pid != 0 && !c.fMin && c.fActive;
    }, 8000, 100000)) << "the caller is not back after the signal";
}

// Runs each TEST_P of TilingSway once per terminal. The parameter is also the program's name under
// /usr/bin, which SetUp looks for; the function gives only the last part of the test's name, Foot
// or Xterm.
INSTANTIATE_TEST_SUITE_P(Terminals, TilingSway, testing::Values("foot", "xterm"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param) == "foot" ? "Foot" : "Xterm";
                         });

}  // namespace
