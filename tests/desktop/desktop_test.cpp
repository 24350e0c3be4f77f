// vorbik on a real X desktop (Xvfb and openbox, started by the test fixture):
// the real binary starts sessions, and the tests read the real windows back
// from the X server.
#include "host_helper.h"
#include "host_run.h"
#include "os2.h"
#include "../plan/plan.h"
#include "support.h"
#include "xreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The fixture's desktop, or the one that VORBIK_TEST_DESKTOP names (a run
// of the matrix, under the window manager that VORBIK_TEST_WM names).
std::string desktopFile(const char *pszName)
{
    const char *pszDir = getenv("VORBIK_TEST_DESKTOP");
    return std::string(pszDir != nullptr ? pszDir : VORBIK_DESKTOP_DIR) + "/" + pszName;
}

// The terminal's path; the test is skipped where it is not installed,
// unless VORBIK_TEST_TERMINALS (a list of names and blanks) names it.
std::string terminalOrSkip(const std::string &strName)
{
    std::string strPath;
    if (FindProgram(strName, "/usr/local/bin:/usr/bin:/bin", &strPath) == 0)
        return strPath;
    const char *pszNeeded = getenv("VORBIK_TEST_TERMINALS");
    std::string strNeeded = " " + std::string(pszNeeded != nullptr ? pszNeeded : "") + " ";
    if (strNeeded.find(" " + strName + " ") != std::string::npos)
        ADD_FAILURE() << strName << " is not installed, and this run needs it";
    return "";
}

bool windowManagerRuns()
{
    const char *pszWm = getenv("VORBIK_TEST_WM");
    return pszWm == nullptr || strcmp(pszWm, "none") != 0;
}

std::string displayName()
{
    std::string str;
    std::ifstream(desktopFile("display")) >> str;
    return str;
}

// Each test runs vorbik on the display with a HOME of its own, and ends
// every window and process it brought before the next one starts.
class Desktop : public testing::Test {
protected:
    XSERVER x{displayName().c_str()};
    TEMPDIR home;
    std::set<xcb_window_t> windowsBefore;
    std::vector<std::string> env;
    FORKED started;                 // this test's own children, reaped at its end
    std::vector<pid_t> programsRun;  // programs that run in a terminal without a listed window

    void SetUp() override
    {
        ASSERT_FALSE(displayName().empty()) << "no desktop: the fixture did not start";
        ASSERT_TRUE(x.fConnected()) << "the desktop's X server does not answer";
        for (xcb_window_t window : x.clients())
            windowsBefore.insert(window);
        // xterm unless a test names another; the fixture's bus for the
        // terminals that a bus starts.
        env = {"DISPLAY=" + displayName(), "HOME=" + home.path(), "PATH=/usr/local/bin:/usr/bin:/bin",
               "VORBIK_TERMINAL=xterm"};
        std::string strBus;
        if (std::getline(std::ifstream(desktopFile("bus")), strBus) && !strBus.empty())
            env.push_back("DBUS_SESSION_BUS_ADDRESS=" + strBus);
    }

    void TearDown() override
    {
        // Each window's owner is its terminal: it goes with whatever runs in
        // it, however many processes stand between.
        for (xcb_window_t window : x.clients())
            if (windowsBefore.count(window) == 0)
                if (long pid = x.pidOf(window); pid > 0)
                    EndTree(static_cast<pid_t>(pid));
        for (pid_t pid : programsRun)
            EndTree(NewestAncestor(pid));
        (void)WaitUntil([&] {
            for (xcb_window_t window : x.clients())
                if (windowsBefore.count(window) == 0)
                    return false;
            return true;
        });
    }

    BINARYRUN vorbik(const std::vector<std::string> &args, const std::vector<std::string> &envMore = {})
    {
        // The test's own settings first: they are the ones found.
        std::vector<std::string> envRun = envMore;
        envRun.insert(envRun.end(), env.begin(), env.end());
        RUNOPTIONS options;
        options.penv = &envRun;
        options.secondsMax = 40;
        return RunBinary(args, options);
    }

    // The window that came with the title, once it has been managed; with
    // no window manager, once it is there.
    xcb_window_t comes(const std::string &strTitle)
    {
        xcb_window_t window = XCB_NONE;
        const bool fManaged = windowManagerRuns();
        (void)WaitUntil([&] {
            window = fManaged ? x.windowTitled(strTitle) : x.rootsWindowTitled(strTitle);
            return window != XCB_NONE && (!fManaged || x.wmState(window) != 0);
        }, 10000, 20000);
        return window;
    }
};

TEST_F(Desktop, SessionWindowHasTheTitleOrElseTheProgramsName)
{
    BINARYRUN run = vorbik({"\"Build\"", "/WIN", "sleep", "30"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    xcb_window_t window = comes("Build");
    ASSERT_NE(window, XCB_NONE);
    EXPECT_EQ(x.wmState(window), 1u);  // normal
    EXPECT_EQ(vorbik({"/WIN", "sleep", "30"}).status, 0);
    EXPECT_NE(comes("sleep"), XCB_NONE);
}

struct StateCase {
    const char *pszName;
    const char *pszOption;
    uint32_t ulWmState;
    const char *pszNetState;  // that _NET_WM_STATE must hold; null: none
};

void PrintTo(const StateCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class DesktopState : public Desktop, public testing::WithParamInterface<StateCase> {};

TEST_P(DesktopState, WindowOpensInIt)
{
    const StateCase &c = GetParam();
    ASSERT_EQ(vorbik({"\"state\"", c.pszOption, "sleep", "30"}).status, 0);
    xcb_window_t window = comes("state");
    ASSERT_NE(window, XCB_NONE);
    EXPECT_TRUE(WaitUntil([&] { return x.wmState(window) == c.ulWmState; }, 5000));
    if (c.pszNetState != nullptr) {
        xcb_atom_t atom = x.atom(c.pszNetState);
        EXPECT_TRUE(WaitUntil([&] { return x.hasNetState(window, atom); }, 5000)) << c.pszNetState;
    }
}

const StateCase kStateCases[] = {
    {"Minimized", "/MIN", 3, nullptr},
    {"Maximized", "/MAX", 1, "_NET_WM_STATE_MAXIMIZED_VERT"},
    {"FullScreen", "/FS", 1, "_NET_WM_STATE_FULLSCREEN"},
};

INSTANTIATE_TEST_SUITE_P(States, DesktopState, testing::ValuesIn(kStateCases),
                         [](const testing::TestParamInfo<StateCase> &info) { return info.param.pszName; });

TEST_F(Desktop, PositionAndSizeCountFromTheLowerLeftCorner)
{
    // The window manager rounds the size to the terminal's character cells;
    // the lower left corner is the one asked for all the same.
    struct { long x, y, cx, cy; } cases[] = {{100, 50, 400, 300}, {120, 90, 403, 287}};
    for (const auto &c : cases) {
        std::string strPos = "/POS=" + std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.cx) +
                             "," + std::to_string(c.cy);
        SCOPED_TRACE(strPos);
        std::string strTitle = "placed " + std::to_string(c.x);
        ASSERT_EQ(vorbik({"\"" + strTitle + "\"", strPos, "sleep", "30"}).status, 0);
        xcb_window_t window = comes(strTitle);
        ASSERT_NE(window, XCB_NONE);
        XSERVER::GEOMETRY g = {};
        WaitUntil([&] {
            g = x.frameOf(window);
            return g.x == c.x && g.y == c.y && std::abs(g.cx - c.cx) < 16 && std::abs(g.cy - c.cy) < 24;
        });
        EXPECT_EQ(g.x, c.x);
        EXPECT_EQ(g.y, c.y);
        EXPECT_NEAR(g.cx, c.cx, 16);
        EXPECT_NEAR(g.cy, c.cy, 24);
    }
}

// A 2 x 1 icon: a PNG file, and an ICO file of one 32-bit BMP image.
std::string pngIcon()
{
    static const unsigned char ab[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4, 0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00,
        0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x04, 0x01, 0x10, 0xf8, 0x03,
        0xfd, 0x4e, 0x95, 0xc1, 0x6f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    return std::string(reinterpret_cast<const char *>(ab), sizeof ab);
}

std::string icoIcon()
{
    std::string str;
    auto le = [&str](uint32_t ul, int cb) {
        for (int i = 0; i < cb; i++)
            str += static_cast<char>(ul >> (8 * i));
    };
    le(0, 2), le(1, 2), le(1, 2);                               // header: one image
    le(2, 1), le(1, 1), le(0, 1), le(0, 1), le(1, 2), le(32, 2);  // 2 x 1, 32 bits
    le(40 + 8 + 4, 4), le(22, 4);                               // its size and offset
    le(40, 4), le(2, 4), le(2, 4), le(1, 2), le(32, 2), le(0, 4), le(0, 4), le(0, 4), le(0, 4), le(0, 4), le(0, 4);
    le(0xFF0000FF, 4), le(0x8000FF00, 4);                       // blue, half-transparent green
    le(0, 4);                                                   // the mask
    return str;
}

TEST_F(Desktop, IconFromAPngOrAnIcoFile)
{
    struct { const char *pszName; std::string strBytes; std::vector<uint32_t> icon; } cases[] = {
        {"icon.png", pngIcon(), {2, 1, 0xFFFF0000, 0xFF00FF00}},
        {"icon.ico", icoIcon(), {2, 1, 0xFF0000FF, 0x8000FF00}},
    };
    TEMPDIR dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string strFile = dir.path(c.pszName);
        std::ofstream(strFile, std::ios::binary) << c.strBytes;
        BINARYRUN run = vorbik({"\"" + std::string(c.pszName) + "\"", "/ICON", strFile, "sleep", "30"});
        EXPECT_EQ(run.err, "");
        xcb_window_t window = comes(c.pszName);
        ASSERT_NE(window, XCB_NONE);
        EXPECT_TRUE(WaitUntil([&] { return x.icon(window) == c.icon; }, 5000));
    }
}

TEST_F(Desktop, IconThatCannotBeReadIsSaidAndTheSessionStarts)
{
    TEMPDIR dir;
    std::string strFile = dir.path("bad.png");
    std::ofstream(strFile) << "not an icon";
    BINARYRUN run = vorbik({"\"noicon\"", "/ICON", strFile, "sleep", "30"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "vorbik: " + strFile +
                           ": is neither a PNG nor an ICO file of PNG or 32-bit BMP images; the window keeps its usual "
                           "icon\r\n");
    EXPECT_NE(comes("noicon"), XCB_NONE);
}

TEST_F(Desktop, ForegroundTakesTheFocusAndBackgroundLeavesIt)
{
    ASSERT_EQ(vorbik({"\"first\"", "/F", "sleep", "30"}).status, 0);
    xcb_window_t windowFirst = comes("first");
    ASSERT_NE(windowFirst, XCB_NONE);
    EXPECT_TRUE(WaitUntil([&] { return x.active() == windowFirst; }, 5000));
    ASSERT_EQ(vorbik({"\"second\"", "/B", "sleep", "30"}).status, 0);
    ASSERT_NE(comes("second"), XCB_NONE);
    usleep(300000);
    EXPECT_EQ(x.active(), windowFirst);
}

TEST_F(Desktop, InvisibleSessionRunsWithoutAnyWindow)
{
    TEMPDIR dir;
    std::string strFile = dir.path("record");
    std::vector<std::string> envLinger = {"VORBIK_HELPER_LINGER_MS=30000"};
    ASSERT_EQ(vorbik({"\"hidden\"", "/INV", "/N", "/PGM", SelfPath(), kHelperWord, strFile}, envLinger).status, 0);
    HELPERRECORD rec;
    ASSERT_TRUE(ReadHelperRecord(strFile, &rec)) << "the program did not run";
    programsRun.push_back(static_cast<pid_t>(rec.pid));  // with its terminal, after the test
    usleep(300000);
    EXPECT_EQ(x.windowTitled("hidden"), XCB_NONE);
}

TEST_F(Desktop, CloseEndsTheWindowWithTheLineAndKeepKeepsIt)
{
    ASSERT_EQ(vorbik({"\"closing\"", "/C", "sleep", "1"}).status, 0);
    xcb_window_t window = comes("closing");
    ASSERT_NE(window, XCB_NONE);
    EXPECT_TRUE(WaitUntil([&] { return x.windowTitled("closing") == XCB_NONE; }));
    ASSERT_EQ(vorbik({"\"kept\"", "/K", "true"}).status, 0);
    ASSERT_NE(comes("kept"), XCB_NONE);
    usleep(1500000);
    EXPECT_NE(x.windowTitled("kept"), XCB_NONE);
}

TEST_F(Desktop, NoProgramOpensAWindowWithAShell)
{
    BINARYRUN run = vorbik({"\"shell\""});
    EXPECT_EQ(run.status, 0) << run.err;
    xcb_window_t window = comes("shell");
    ASSERT_NE(window, XCB_NONE);
    usleep(300000);
    EXPECT_NE(x.windowTitled("shell"), XCB_NONE);  // the shell reads its own terminal
}

TEST_F(Desktop, GraphicalProgramBringsOnlyItsOwnWindows)
{
    size_t cBefore = x.clients().size();
    ASSERT_EQ(vorbik({"/PM", "xterm", "-T", "graphical", "-e", "sleep", "30"}).status, 0);
    xcb_window_t window = comes("graphical");
    ASSERT_NE(window, XCB_NONE);
    usleep(300000);
    EXPECT_EQ(x.clients().size(), cBefore + 1);
}

TEST_F(Desktop, WaitReturnsTheStatusOfWhatRanInside)
{
    // After the line has ended and within a round of five seconds of its
    // end, however long its window took to come.
    TEMPDIR dir;
    BINARYRUN run = vorbik({"/WAIT", "/WIN", "/C", "sleep 2; date +%s.%N > " + dir.path("ended") + "; exit 5"});
    double secondsReturned = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_GE(run.seconds, 2.0);
    double secondsEnded = 0;
    std::ifstream(dir.path("ended")) >> secondsEnded;
    ASSERT_GT(secondsEnded, 0) << "the line did not run to its end";
    EXPECT_GE(secondsReturned, secondsEnded);
    EXPECT_LE(secondsReturned - secondsEnded, 6.5);
}

TEST_F(Desktop, WithoutATerminalTheSessionRunsWithoutAWindow)
{
    TEMPDIR dir;
    BINARYRUN run = vorbik({"/C", "touch " + dir.path("ran")}, {"VORBIK_TERMINAL=vorbik-no-such-terminal"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "vorbik: no terminal for a session window (vorbik-no-such-terminal, that VORBIK_TERMINAL names): the "
              "session runs without a window\r\n");
    EXPECT_TRUE(WaitUntil([&] { return access(dir.path("ran").c_str(), F_OK) == 0; }));
}

TEST_F(Desktop, AnotherTerminalGetsTheTitleThroughTheWindowManager)
{
    // A terminal that takes nothing but -e.
    TEMPDIR dir;
    std::string strTerminal = dir.path("plainterm");
    std::ofstream(strTerminal) << "#!/bin/sh\n[ \"$1\" = -e ] || exit 2\nshift\nexec xterm -e \"$@\"\n";
    chmod(strTerminal.c_str(), 0755);
    ASSERT_EQ(vorbik({"\"other\"", "/MAX", "sleep", "30"}, {"VORBIK_TERMINAL=" + strTerminal}).status, 0);
    xcb_window_t window = comes("other");
    ASSERT_NE(window, XCB_NONE);
}

// Each terminal of the table as the session's terminal: a window with
// vorbik's title and the request's options, and the status of what ran.
// One that is not installed is skipped, unless the run needs them all.
struct TerminalCase {
    const char *pszName;
    const char *pszTest;  // a name for the test
};

void PrintTo(const TerminalCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class DesktopTerminal : public Desktop, public testing::WithParamInterface<TerminalCase> {
protected:
    std::vector<std::string> envTerminal;

    void SetUp() override
    {
        Desktop::SetUp();
        if (terminalOrSkip(GetParam().pszName).empty())
            GTEST_SKIP() << GetParam().pszName << " is not installed";
        envTerminal = {std::string("VORBIK_TERMINAL=") + GetParam().pszName};
    }
};

TEST_P(DesktopTerminal, WindowHasTheTitleTheOptionsAndTheStatus)
{
    const std::string strName = GetParam().pszName;
    struct { const char *pszOption; uint32_t ulWmState; const char *pszNetState; } cases[] = {
        {"/WIN", 1, nullptr},
        {"/MIN", 3, nullptr},
        {"/MAX", 1, "_NET_WM_STATE_MAXIMIZED_VERT"},
        {"/FS", 1, "_NET_WM_STATE_FULLSCREEN"},
    };
    for (const auto &c : cases) {
        if (!windowManagerRuns() && c.ulWmState != 1)
            continue;  // only a window manager minimises; the states it shows are its own
        SCOPED_TRACE(c.pszOption);
        std::string strTitle = strName + " " + c.pszOption + " it's; $HOME";
        BINARYRUN run = vorbik({"\"" + strTitle + "\"", c.pszOption, "sleep", "30"}, envTerminal);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_LT(run.seconds, 5.0);
        xcb_window_t window = comes(strTitle);
        ASSERT_NE(window, XCB_NONE) << "no window titled " << strTitle;
        if (windowManagerRuns()) {
            EXPECT_TRUE(WaitUntil([&] { return x.wmState(window) == c.ulWmState; }, 5000));
        }
        if (c.pszNetState != nullptr && windowManagerRuns()) {
            EXPECT_TRUE(WaitUntil([&] { return x.hasNetState(window, x.atom(c.pszNetState)); }, 5000));
        }
        usleep(500000);  // and the terminal keeps the title
        EXPECT_EQ(x.title(window), strTitle);
    }
    {
        SCOPED_TRACE("/POS");
        std::string strTitle = strName + " placed";
        ASSERT_EQ(vorbik({"\"" + strTitle + "\"", "/POS=120,90,403,287", "sleep", "30"}, envTerminal).status, 0);
        xcb_window_t window = comes(strTitle);
        ASSERT_NE(window, XCB_NONE);
        XSERVER::GEOMETRY g = {};
        WaitUntil([&] {
            g = x.frameOf(window);
            return g.x == 120 && g.y == 90;
        });
        EXPECT_EQ(g.x, 120);
        EXPECT_EQ(g.y, 90);
        EXPECT_LE(g.cx, 403);
        EXPECT_LE(g.cy, 287);
    }
    SCOPED_TRACE("/WAIT");
    BINARYRUN run = vorbik({"/WAIT", "/WIN", "/C", "sleep 3; exit 5"}, envTerminal);
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_LE(run.seconds, 12.0);
}

const TerminalCase kTerminalCases[] = {
    {"xterm", "Xterm"},
    {"urxvt", "Urxvt"},
    {"lxterminal", "Lxterminal"},
    {"xfce4-terminal", "Xfce4Terminal"},
    {"konsole", "Konsole"},
    {"gnome-terminal", "GnomeTerminal"},
};

INSTANTIATE_TEST_SUITE_P(Table, DesktopTerminal, testing::ValuesIn(kTerminalCases),
                         [](const testing::TestParamInfo<TerminalCase> &info) { return info.param.pszTest; });

// vorbik /WAIT typed in a terminal window: that window is minimised while
// the line runs in a window of its own, and restored and active after.
class DesktopCaller : public Desktop, public testing::WithParamInterface<int> {};

TEST_P(DesktopCaller, IsMinimisedWhileTheChildRunsAndRestoredAfter)
{
    for (int i = 0; i < GetParam(); i++)
        ASSERT_EQ(vorbik({"\"other " + std::to_string(i) + "\"", "/B", "sleep", "60"}).status, 0);
    ASSERT_TRUE(WaitUntil([&] { return x.clients().size() >= windowsBefore.size() + GetParam(); }, 30000));
    TEMPDIR dir;
    std::string strStatus = dir.path("status");
    std::string strLine = std::string(VORBIK_BINARY) + " /WAIT /C \"sleep 6; exit 3\"; echo $? > " + strStatus + "; sleep 60";
    ARGV argv({"xterm", "-T", "caller", "-e", "/bin/sh", "-c", strLine});
    ARGV envp(env);
    pid_t pidCaller = fork();
    if (pidCaller == 0) {
        setsid();  // a terminal of its own, as a desktop's terminals are: it ends apart from this test
        execve("/usr/bin/xterm", argv.data(), envp.data());
        _exit(127);
    }
    started.add(pidCaller);
    xcb_window_t windowCaller = comes("caller");
    ASSERT_NE(windowCaller, XCB_NONE);
    EXPECT_TRUE(WaitUntil([&] { return x.wmState(windowCaller) == 3; }, 1000)) << "the caller was not minimised within a second";
    EXPECT_TRUE(WaitUntil([&] { return x.windowTitled("sleep") != XCB_NONE; }, 5000)) << "no window for the line";
    // The line's six seconds and at most one round of five.
    int status = -1;
    EXPECT_TRUE(WaitUntil([&] { return static_cast<bool>(std::ifstream(strStatus) >> status); }, 20000));
    EXPECT_TRUE(WaitUntil([&] { return x.wmState(windowCaller) == 1 && x.active() == windowCaller; }, 5000));
    EXPECT_EQ(status, 3);
}

INSTANTIATE_TEST_SUITE_P(OtherWindows, DesktopCaller, testing::Values(0, 40),
                         [](const testing::TestParamInfo<int> &info) { return info.param == 0 ? "Alone" : "AmongForty"; });

// Typed in the second of two windows that one terminal process owns: that
// window is minimised, the other is left alone, and the one typed in is
// restored and active after; the wait lasts as long as the line, which runs
// in a window of that terminal too.
class DesktopCallerShared : public Desktop, public testing::WithParamInterface<TerminalCase> {};

TEST_P(DesktopCallerShared, IsTheWindowTypedIn)
{
    const std::string strName = GetParam().pszName;
    std::string strPath = terminalOrSkip(strName);
    if (strPath.empty())
        GTEST_SKIP() << strName << " is not installed";
    TEMPDIR dir;
    std::string strStatus = dir.path("status");
    std::ofstream(dir.path("first"), std::ios::binary) << "#!/bin/sh\nexec sleep 60\n";
    std::ofstream(dir.path("caller"), std::ios::binary)
        << "#!/bin/sh\n" << VORBIK_BINARY << " /WAIT /C \"sleep 6; exit 3\"\necho $? > " << strStatus
        << "\nexec sleep 60\n";
    ASSERT_EQ(chmod(dir.path("first").c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.path("caller").c_str(), 0755), 0);
    auto open = [&](const std::string &strTitle) {
        std::vector<std::string> args = {strPath, "-t", strTitle, "-e", dir.path(strTitle)};
        if (strName == "gnome-terminal")
            args = {strPath, "--title", strTitle, "--", dir.path(strTitle)};
        // The session runs in a window of that terminal too.
        std::vector<std::string> envCaller = {"VORBIK_TERMINAL=" + strName};
        envCaller.insert(envCaller.end(), env.begin(), env.end());
        ARGV argv(args);
        ARGV envp(envCaller);
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            execve(argv.data()[0], argv.data(), envp.data());
            _exit(127);
        }
        started.add(pid);
        return comes(strTitle);
    };
    xcb_window_t windowFirst = open("first");
    ASSERT_NE(windowFirst, XCB_NONE);
    xcb_window_t windowCaller = open("caller");
    ASSERT_NE(windowCaller, XCB_NONE);
    ASSERT_EQ(x.pidOf(windowFirst), x.pidOf(windowCaller)) << "the windows are not one process's";
    EXPECT_TRUE(WaitUntil([&] { return x.wmState(windowCaller) == 3; }, 3000)) << "the caller was not minimised";
    EXPECT_EQ(x.wmState(windowFirst), 1u);
    auto minimised = std::chrono::steady_clock::now();
    int status = -1;
    EXPECT_TRUE(WaitUntil([&] { return static_cast<bool>(std::ifstream(strStatus) >> status); }, 20000));
    EXPECT_GE(std::chrono::steady_clock::now() - minimised, std::chrono::seconds(5)) << "the wait ended early";
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(WaitUntil([&] { return x.wmState(windowCaller) == 1 && x.active() == windowCaller; }, 5000));
    EXPECT_EQ(x.wmState(windowFirst), 1u);
}

// Where no terminal is named, the host's choice: x-terminal-emulator, a
// link to a terminal of the table or to a Debian wrapper of one, with no
// other terminal on PATH.
class DesktopHostsChoice : public Desktop, public testing::WithParamInterface<TerminalCase> {};

TEST_P(DesktopHostsChoice, GivesTheWindowAndTheStatus)
{
    std::string strTarget = GetParam().pszName;
    if (access(strTarget.c_str(), X_OK) != 0) {
        if (terminalOrSkip(strTarget.substr(strTarget.rfind('/') + 1)).empty())
            GTEST_SKIP() << strTarget << " is not installed";
    }
    TEMPDIR bin;
    ASSERT_EQ(symlink(strTarget.c_str(), bin.path("x-terminal-emulator").c_str()), 0);
    ASSERT_EQ(symlink("/bin/sleep", bin.path("sleep").c_str()), 0);
    std::string strTitle = std::string("chosen ") + GetParam().pszTest;
    std::vector<std::string> envRun = {"PATH=" + bin.path(), "VORBIK_TERMINAL="};
    envRun.insert(envRun.end(), env.begin(), env.end());
    RUNOPTIONS options;
    options.penv = &envRun;
    options.secondsMax = 40;
    bool fWindow = false;
    options.fnStarted = [&](pid_t) { fWindow = comes(strTitle) != XCB_NONE; };
    BINARYRUN run = RunBinary({"\"" + strTitle + "\"", "/WAIT", "/WIN", "/C", "sleep 2; exit 6"}, options);
    EXPECT_TRUE(fWindow) << "no window titled " << strTitle;
    EXPECT_EQ(run.status, 6) << run.err;
    EXPECT_EQ(run.err, "");
}

const TerminalCase kHostsChoiceCases[] = {
    {"/usr/bin/lxterminal", "Lxterminal"},
    {"/usr/bin/gnome-terminal.wrapper", "GnomeTerminalWrapper"},
};

INSTANTIATE_TEST_SUITE_P(Link, DesktopHostsChoice, testing::ValuesIn(kHostsChoiceCases),
                         [](const testing::TestParamInfo<TerminalCase> &info) { return info.param.pszTest; });

const TerminalCase kSharedCases[] = {
    {"lxterminal", "Lxterminal"},
    {"gnome-terminal", "GnomeTerminal"},
};

INSTANTIATE_TEST_SUITE_P(OneProcess, DesktopCallerShared, testing::ValuesIn(kSharedCases),
                         [](const testing::TestParamInfo<TerminalCase> &info) { return info.param.pszTest; });

// A window manager killed outright leaves its list on the root, naming
// windows it no longer manages: the Window List is empty then. On a desktop
// of its own, read by the host's own services in a process of its own.
// An X server and window manager of a test's own, in a folder of its own,
// ended with the object.
struct OWNDESKTOP {
    TEMPDIR dir;
    std::string strXserver = std::string(VORBIK_SOURCE_DIR) + "/tests/desktop/xserver";
    bool fStarted;
    explicit OWNDESKTOP(const std::string &strWm = "openbox")
        : fStarted(system(("VORBIK_TEST_WM=" + strWm + " " + strXserver + " start " + dir.path()).c_str()) == 0)
    {
    }
    ~OWNDESKTOP()
    {
        if (system((strXserver + " stop " + dir.path()).c_str()) != 0)
            ADD_FAILURE() << "the test's own desktop did not end";
    }
};

// A display whose server takes the connection and never answers (stopped,
// or no X server at all) holds no start up for more than a second.
TEST(DesktopSilent, DisplayThatNeverAnswersCostsASecondAndIsSaid)
{
    // A listener in the abstract namespace where the X library looks for
    // display N first; it takes connections and says nothing.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    int iDisplay = 0;
    for (int i = 0; i < 100 && iDisplay == 0; i++) {
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        int cch = snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "/tmp/.X11-unix/X%d", 4700 + i);
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + cch)) == 0)
            iDisplay = 4700 + i;
    }
    ASSERT_NE(iDisplay, 0) << "no display number free";
    ASSERT_EQ(listen(fd, 16), 0);
    TEMPDIR dir;
    std::string strDisplay = ":" + std::to_string(iDisplay);
    std::vector<std::string> env = {"DISPLAY=" + strDisplay, "PATH=/usr/bin:/bin"};
    RUNOPTIONS options;
    options.penv = &env;
    BINARYRUN run = RunBinary({"/B", "/C", "touch " + dir.path("ran")}, options);
    close(fd);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "vorbik: the X display " + strDisplay + " does not answer: vorbik runs as without a desktop\r\n");
    EXPECT_LT(run.seconds, 2.5);
    EXPECT_TRUE(WaitUntil([&] { return access(dir.path("ran").c_str(), F_OK) == 0; })) << "the session did not run";
}

TEST(DesktopGone, WindowManagerThatWentAwayLeavesTheWindowsThatAreThere)
{
    OWNDESKTOP desktop;
    ASSERT_TRUE(desktop.fStarted);
    std::string strDisplay;
    long pidOpenbox = 0, pidXvfb = 0;
    std::ifstream(desktop.dir.path("display")) >> strDisplay;
    std::ifstream(desktop.dir.path("pids")) >> pidXvfb >> pidOpenbox;
    XSERVER x(strDisplay.c_str());
    FORKED terminal;
    ARGV argv({"xterm", "-T", "gone", "-e", "sleep", "60"});
    pid_t pidTerminal = fork();
    if (pidTerminal == 0) {
        setenv("DISPLAY", strDisplay.c_str(), 1);
        execvp(argv.data()[0], argv.data());
        _exit(127);
    }
    terminal.add(pidTerminal);
    // 1 when the terminal's window is the list's one entry.
    auto listedAlone = [&](xcb_window_t window) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("DISPLAY", strDisplay.c_str(), 1);
            SWBLOCK swblk = {};
            ULONG c = WinQuerySwitchList(0, &swblk, sizeof swblk);
            _exit(c == 1 && WinQuerySwitchList(0, nullptr, 0) == 1 && swblk.aswentry[0].hswitch == window ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 1;
    };
    xcb_window_t window = XCB_NONE;
    ASSERT_TRUE(WaitUntil([&] { return (window = x.windowTitled("gone")) != XCB_NONE; }));
    EXPECT_TRUE(WaitUntil([&] { return listedAlone(window); })) << "the terminal's window is not listed";
    // Its frame goes with the window manager; the window stays, on the root.
    kill(static_cast<pid_t>(pidOpenbox), SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return x.rootsWindowTitled("gone") == window; })) << "the window went";
    EXPECT_TRUE(listedAlone(window)) << "the list does not name the window that is there";

    // Without a window manager a session window starts without waiting for
    // a list that nobody keeps.
    TEMPDIR dir;
    std::vector<std::string> env = {"DISPLAY=" + strDisplay, "HOME=" + desktop.dir.path("home"),
                                    "PATH=/usr/local/bin:/usr/bin:/bin", "VORBIK_HELPER_LINGER_MS=30000",
                                    "VORBIK_TERMINAL=xterm"};
    RUNOPTIONS options;
    options.penv = &env;
    BINARYRUN run = RunBinary({"\"unmanaged\"", "/WIN", "/N", "/PGM", SelfPath(), kHelperWord, dir.path("record")},
                              options);
    HELPERRECORD rec;
    bool fRan = ReadHelperRecord(dir.path("record"), &rec);
    if (fRan)
        EndTree(NewestAncestor(static_cast<pid_t>(rec.pid)));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(run.seconds, 3.0);
    EXPECT_TRUE(fRan) << "the program did not run in its window";
}

// No window manager at all: the window comes at once, gets what can be
// given without one (its title, its place), and the wait its status.
TEST(DesktopNone, WindowsGetWhatCanBeGivenAndTheWaitItsStatus)
{
    OWNDESKTOP desktop("none");
    ASSERT_TRUE(desktop.fStarted);
    std::string strDisplay;
    std::ifstream(desktop.dir.path("display")) >> strDisplay;
    XSERVER x(strDisplay.c_str());
    std::vector<std::string> env = {"DISPLAY=" + strDisplay, "HOME=" + desktop.dir.path("home"),
                                    "PATH=/usr/local/bin:/usr/bin:/bin", "VORBIK_TERMINAL=xterm"};
    RUNOPTIONS options;
    options.penv = &env;
    options.secondsMax = 30;
    BINARYRUN run = RunBinary({"\"bare\"", "/POS=100,50,400,300", "/WIN", "sleep", "30"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(run.seconds, 2.5);
    xcb_window_t window = XCB_NONE;
    ASSERT_TRUE(WaitUntil([&] { return (window = x.rootsWindowTitled("bare")) != XCB_NONE; }));
    XSERVER::GEOMETRY g = {};
    EXPECT_TRUE(WaitUntil([&] {
        g = x.frameOf(window);
        return g.x == 100 && g.y == 50;
    })) << g.x << "," << g.y;
    EXPECT_LE(g.cx, 400);
    EXPECT_LE(g.cy, 300);
    if (long pid = x.pidOf(window); pid > 0)
        EndTree(static_cast<pid_t>(pid));
    run = RunBinary({"/WAIT", "/WIN", "/C", "exit 4"}, options);
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_LT(run.seconds, 7.0);
}


// What runs in a session window is the session wrapper: it takes the
// session from vorbik over a socket, and hands back the status of what ran.
class DesktopWrapper : public Desktop {
protected:
    // A process of that name that runs below pid; 0: none.
    static pid_t runsBelow(pid_t pid, const std::string &strName)
    {
        std::vector<PROCSTAT> procs = ListProcesses();
        for (const PROCSTAT &proc : procs) {
            if (proc.strName != strName)
                continue;
            PROCSTAT above = proc;
            for (int i = 0; i < 64 && above.pidParent > 1; i++) {
                if (above.pidParent == pid)
                    return proc.pid;
                auto it = std::find_if(procs.begin(), procs.end(),
                                       [&](const PROCSTAT &p) { return p.pid == above.pidParent; });
                if (it == procs.end())
                    break;
                above = *it;
            }
        }
        return 0;
    }

    // Asks the window manager to close the window, as its close button does.
    void closeByHand(xcb_window_t window)
    {
        xcb_client_message_event_t ev = {};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = x.atom("_NET_CLOSE_WINDOW");
        ev.data.data32[1] = 2;  // from a pager or task bar
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x.connection())).data->root;
        xcb_send_event(x.connection(), 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&ev));
        xcb_flush(x.connection());
    }
};

TEST_F(DesktopWrapper, WindowClosedByHandEndsTheWaitWithTheHangUpsStatus)
{
    std::vector<std::string> envRun = env;
    RUNOPTIONS options;
    options.penv = &envRun;
    options.secondsMax = 40;
    std::chrono::steady_clock::time_point closed;
    options.fnStarted = [&](pid_t) {
        xcb_window_t window = comes("closed");
        if (window == XCB_NONE)
            return;
        // Closed once the session runs in it, not while the wrapper is
        // still on its way.
        long pidTerminal = x.pidOf(window);
        if (!WaitUntil([&] { return runsBelow(static_cast<pid_t>(pidTerminal), "sleep"); }))
            return;
        closeByHand(window);
        closed = std::chrono::steady_clock::now();
    };
    auto start = std::chrono::steady_clock::now();
    BINARYRUN run = RunBinary({"\"closed\"", "/WAIT", "/WIN", "/C", "sleep 60"}, options);
    ASSERT_NE(closed.time_since_epoch().count(), 0) << "no window to close";
    EXPECT_EQ(run.status, 129) << run.err;
    EXPECT_EQ(run.out, "");
    double secondsAfterClose = run.seconds - std::chrono::duration<double>(closed - start).count();
    EXPECT_LE(secondsAfterClose, 7.0) << "the wait took more than a round after the window was closed";
}

// A terminal that hands the window to a server of its own and ends, as
// single-process terminals do: the wrapper runs in a session of the
// server's making, outside the one that vorbik started.
TEST_F(DesktopWrapper, InterruptEndsTheProgramThatATerminalsServerRuns)
{
    TEMPDIR bin;
    std::ofstream(bin.path("handoff")) << "#!/bin/sh\nshift\n"
                                          "setsid xterm -T shim -e \"$@\" </dev/null >/dev/null 2>&1 &\nexit 0\n";
    ASSERT_EQ(chmod(bin.path("handoff").c_str(), 0755), 0);
    std::vector<std::string> envRun;
    for (const std::string &str : env)
        if (str.rfind("VORBIK_TERMINAL=", 0) != 0)
            envRun.push_back(str);
    envRun.push_back("VORBIK_TERMINAL=" + bin.path("handoff"));
    RUNOPTIONS options;
    options.penv = &envRun;
    options.secondsMax = 40;
    pid_t pidSleep = 0;
    options.fnStarted = [&](pid_t pidVorbik) {
        // The title is vorbik's once it has the window; the interrupt
        // comes while it waits for the session.
        xcb_window_t window = comes("handed");
        if (window == XCB_NONE)
            return;
        long pidTerminal = x.pidOf(window);
        (void)WaitUntil([&] { return (pidSleep = runsBelow(static_cast<pid_t>(pidTerminal), "sleep")) > 0; });
        usleep(1000000);
        kill(pidVorbik, SIGINT);
    };
    BINARYRUN run = RunBinary({"\"handed\"", "/WAIT", "/WIN", "/C", "sleep 60"}, options);
    ASSERT_GT(pidSleep, 0) << "the session did not run in the server's window";
    EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
    EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(pidSleep); }, 5000)) << "the program outlived vorbik";
}

TEST_F(DesktopWrapper, StatusOfWhatRanInsideAndNothingLeftInTmpdir)
{
    TEMPDIR tmp;
    struct { const char *pszLine; int status; } cases[] = {
        {"kill -TERM $$", 128 + SIGTERM},
        {"exit 7", 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszLine);
        BINARYRUN run = vorbik({"/WAIT", "/WIN", "/C", c.pszLine}, {"TMPDIR=" + tmp.path()});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, "");
    }
    // A terminal that fails before its window comes is a failed start.
    BINARYRUN run = vorbik({"/WAIT", "/WIN", "/C", "exit 7"}, {"TMPDIR=" + tmp.path(), "VORBIK_TERMINAL=false"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "Session could not be started.\r\n");
    EXPECT_EQ(run.err, "vorbik: /usr/bin/false: the terminal ended before it ran the session\r\n");
    // One whose windows are its own and that ends well without running the
    // session (its window closed at once) is one too, and said at once.
    TEMPDIR bin;
    std::ofstream(bin.path("xterm")) << "#!/bin/sh\nexit 0\n";
    ASSERT_EQ(chmod(bin.path("xterm").c_str(), 0755), 0);
    run = vorbik({"/WAIT", "/WIN", "/C", "exit 7"}, {"TMPDIR=" + tmp.path(), "VORBIK_TERMINAL=" + bin.path("xterm")});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "vorbik: " + bin.path("xterm") + ": the terminal ended before it ran the session\r\n");
    EXPECT_LT(run.seconds, 3.0);
    std::vector<std::string> left;
    if (DIR *pdir = opendir(tmp.path().c_str())) {
        while (dirent *pent = readdir(pdir))
            if (strcmp(pent->d_name, ".") != 0 && strcmp(pent->d_name, "..") != 0)
                left.push_back(pent->d_name);
        closedir(pdir);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " files left in TMPDIR, such as " << left[0];
}

TEST_F(DesktopWrapper, SettingsReachTheProgramExactlyAndNoCommandLineShowsThem)
{
    TEMPDIR dir;
    std::ofstream(dir.path("secret.env"), std::ios::binary) << "TOKEN=swordfish\r\nA=1\r\nNO_VALUE\r\n=odd\r\n";
    std::vector<std::string> envLinger = {"VORBIK_HELPER_LINGER_MS=30000"};
    BINARYRUN run = vorbik({"\"settings\"", "/SF", dir.path("secret.env"), "/WIN", "/N", "/PGM", SelfPath(),
                            kHelperWord, dir.path("record"), "x y"},
                           envLinger);
    ASSERT_EQ(run.status, 0) << run.err;
    HELPERRECORD rec;
    ASSERT_TRUE(ReadHelperRecord(dir.path("record"), &rec)) << "the program did not run";
    programsRun.push_back(static_cast<pid_t>(rec.pid));
    EXPECT_EQ(rec.env, (std::vector<std::string>{"TOKEN=swordfish", "A=1", "NO_VALUE", "=odd"}));
    EXPECT_EQ(rec.args, (std::vector<std::string>{"x", "y"}));
    // The program, the wrapper and the terminal above them.
    PROCSTAT stat = {};
    pid_t pid = static_cast<pid_t>(rec.pid);
    for (int i = 0; i < 3 && pid > 1; i++, pid = ReadProcStat(pid, &stat) ? stat.pidParent : 0) {
        std::string strLine = ReadWhole("/proc/" + std::to_string(pid) + "/cmdline");
        EXPECT_EQ(strLine.find("swordfish"), std::string::npos) << "a command line shows the settings: " << strLine;
    }
}

// The folder that vorbik runs in, whatever its name, is the session's: the
// wrapper enters it from a descriptor.
TEST_F(DesktopWrapper, FolderThatNoPathNamesIsTheSessionsFolder)
{
    for (NAMELESSFOLDER::KIND kind : {NAMELESSFOLDER::REMOVED, NAMELESSFOLDER::DEEP}) {
        SCOPED_TRACE(kind);
        NAMELESSFOLDER folder(home.path(), kind);
        const std::string strTitle = kind == NAMELESSFOLDER::REMOVED ? "removed" : "deep";
        std::vector<std::string> envRun = env;
        RUNOPTIONS options;
        options.penv = &envRun;
        options.secondsMax = 40;
        options.fnInChild = [&] {
            if (fchdir(folder.fd()) != 0)
                _exit(99);
        };
        BINARYRUN run = RunBinary({"\"" + strTitle + "\"", "/WIN", "/N", "sleep", "30"}, options);
        ASSERT_EQ(run.status, 0) << run.err;
        xcb_window_t window = comes(strTitle);
        ASSERT_NE(window, XCB_NONE);
        pid_t pidSleep = 0;
        long pidTerminal = x.pidOf(window);
        EXPECT_TRUE(WaitUntil([&] { return (pidSleep = runsBelow(static_cast<pid_t>(pidTerminal), "sleep")) > 0; }));
        EXPECT_TRUE(folder.isCurrentOf(pidSleep));
        EndTree(static_cast<pid_t>(pidTerminal));
    }
}

TEST_F(DesktopWrapper, WithoutItsModuleVorbikRunsTerminalOnlyAndSaysSo)
{
    // vorbik alone in a folder: neither the module nor the wrapper beside it.
    TEMPDIR dir;
    std::string strCopy = dir.path("vorbik");
    {
        std::ifstream in(VORBIK_BINARY, std::ios::binary);
        std::ofstream out(strCopy, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(chmod(strCopy.c_str(), 0755), 0);
    std::vector<std::string> args = {"/WAIT", "/C", "touch " + dir.path("ran") + "; exit 3"};
    // RunBinary runs the build's vorbik; its child runs the copy instead.
    ARGV argv({strCopy, args[0], args[1], args[2]});
    ARGV envp(env);
    RUNOPTIONS options;
    options.penv = &env;
    options.fnInChild = [&] {
        execve(argv.data()[0], argv.data(), envp.data());
        _exit(127);
    };
    BINARYRUN run = RunBinary(args, options);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "vorbik: no X desktop (vorbik-x11.so is not installed with vorbik): vorbik runs terminal-only\r\n");
    EXPECT_EQ(access(dir.path("ran").c_str(), F_OK), 0);
}

}  // namespace
