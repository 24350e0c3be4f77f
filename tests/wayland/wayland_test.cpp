// vorbik on real Wayland desktops, started by the tests' fixtures: headless
// sway with XWayland and without, and headless mutter with XWayland. The
// real binary starts sessions in each terminal's Wayland window; sway's
// tree and mutter's log tell the windows back.
#include "host_run.h"
#include "support.h"
#include "xreader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Args = std::vector<std::string>;

const char kPath[] = "PATH=/usr/local/bin:/usr/bin:/bin";

// A compositor of the fixtures: its folder, its name in the tests' names.
struct COMPOSITOR {
    const char *pszKind;  // as tests/wayland/compositor names it
    const char *pszTest;  // as the tests' names name it
    bool fSway;
    bool fX;  // XWayland is there
};

const COMPOSITOR kSway = {"sway", "Sway", true, true};
const COMPOSITOR kSwayWithoutX = {"sway-nox", "SwayWithoutX", true, false};
const COMPOSITOR kMutter = {"mutter", "Mutter", false, true};

void PrintTo(const COMPOSITOR &comp, std::ostream *os)
{
    *os << comp.pszTest;
}

std::string nameOf(const testing::TestParamInfo<COMPOSITOR> &info)
{
    return info.param.pszTest;
}

std::string compositorFile(const COMPOSITOR &comp, const std::string &strName)
{
    return std::string(VORBIK_WAYLAND_DIR) + "/" + comp.pszKind + "/" + strName;
}

// What a client of the compositor needs, as the fixture wrote it.
Args compositorEnv(const COMPOSITOR &comp)
{
    Args env;
    std::ifstream in(compositorFile(comp, "env"));
    for (std::string str; std::getline(in, str);)
        if (!str.empty())
            env.push_back(str);
    return env;
}

std::string valueOf(const Args &env, const std::string &strName)
{
    for (const std::string &str : env)
        if (str.compare(0, strName.size() + 1, strName + "=") == 0)
            return str.substr(strName.size() + 1);
    return "";
}

// The terminal's path; the test is skipped where it is not installed,
// unless VORBIK_TEST_WAYLAND_TERMINALS (names and blanks) names it.
std::string terminalOrSkip(const std::string &strName)
{
    for (const char *pszFolder : {"/usr/local/bin/", "/usr/bin/", "/bin/"})
        if (access((pszFolder + strName).c_str(), X_OK) == 0)
            return pszFolder + strName;
    const char *pszNeeded = getenv("VORBIK_TEST_WAYLAND_TERMINALS");
    std::string strNeeded = " " + std::string(pszNeeded != nullptr ? pszNeeded : "") + " ";
    if (strNeeded.find(" " + strName + " ") != std::string::npos)
        ADD_FAILURE() << strName << " is not installed, and this run needs it";
    return "";
}

// A window as the compositor tells it: sway's tree has the whole title, the
// app id, the pid and the full-screen state; mutter's log only the first
// ten bytes of the title.
struct VIEW {
    std::string strTitle;
    std::string strAppId;
    long pid = 0;
    int fullscreen = 0;
};

// What a program writes on its standard output.
std::string outputOf(const Args &args)
{
    int afd[2];
    if (pipe(afd) != 0)
        return "";
    ARGV argv(args);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(afd[1], 1);
        close(afd[0]);
        close(afd[1]);
        execv(argv.data()[0], argv.data());
        _exit(127);
    }
    close(afd[1]);
    std::string str;
    char ach[65536];
    for (ssize_t cb; (cb = read(afd[0], ach, sizeof ach)) > 0;)
        str.append(ach, static_cast<size_t>(cb));
    close(afd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return str;
}

// The text of a JSON string that begins at ich (its opening quote).
std::string jsonString(const std::string &str, size_t ich, size_t *pichEnd)
{
    std::string strOut;
    for (ich++; ich < str.size() && str[ich] != '"'; ich++) {
        if (str[ich] == '\\' && ich + 1 < str.size())
            ich++;
        strOut += str[ich];
    }
    *pichEnd = ich;
    return strOut;
}

// The views of sway's tree: in each node sway writes the name, then the
// nodes inside it, then its full-screen mode, pid and app id; a window's
// node holds no others.
std::vector<VIEW> swayViews(const std::string &strSocket)
{
    std::string strTree = outputOf({"/usr/bin/swaymsg", "-s", strSocket, "-t", "get_tree", "-r"});
    std::vector<VIEW> views;
    const std::string strName = "\"name\": ";
    for (size_t ich = strTree.find(strName); ich != std::string::npos; ich = strTree.find(strName, ich + 1)) {
        size_t ichValue = ich + strName.size();
        if (strTree[ichValue] != '"')
            continue;
        VIEW view;
        size_t ichEnd = 0;
        view.strTitle = jsonString(strTree, ichValue, &ichEnd);
        size_t ichNodes = strTree.find("\"nodes\": [", ichEnd);
        size_t ichInside = ichNodes == std::string::npos ? ichNodes : strTree.find_first_not_of(" \n", ichNodes + 10);
        if (ichInside == std::string::npos || strTree[ichInside] != ']')
            continue;  // a container: windows are inside it
        size_t ichNext = strTree.find(strName, ichEnd);
        size_t ichPid = strTree.find("\"pid\": ", ichEnd);
        if (ichPid == std::string::npos || ichPid > ichNext)
            continue;
        view.pid = atol(strTree.c_str() + ichPid + 7);
        size_t ichFull = strTree.find("\"fullscreen_mode\": ", ichEnd);
        if (ichFull != std::string::npos && ichFull < ichPid)
            view.fullscreen = atoi(strTree.c_str() + ichFull + 19);
        size_t ichApp = strTree.find("\"app_id\": ", ichPid);
        if (ichApp != std::string::npos && ichApp < ichNext && strTree[ichApp + 10] == '"')
            view.strAppId = jsonString(strTree, ichApp + 10, &ichEnd);
        views.push_back(view);
    }
    return views;
}

// A session window on one compositor, with a HOME of its own; each test
// ends the terminals that it started.
class WaylandDesktop : public testing::Test {
protected:
    COMPOSITOR comp = kSway;
    TEMPDIR home;
    Args envDesktop;
    std::vector<pid_t> programsRun;  // programs in windows, ended with their terminals

    void use(const COMPOSITOR &compIn)
    {
        comp = compIn;
        envDesktop = compositorEnv(comp);
        ASSERT_FALSE(envDesktop.empty()) << "no " << comp.pszKind << ": the fixture did not start";
    }

    void TearDown() override
    {
        for (pid_t pid : programsRun)
            EndTree(NewestAncestor(pid));
    }

    BINARYRUN vorbik(const Args &args, const Args &envMore = {})
    {
        Args env = envMore;
        env.insert(env.end(), envDesktop.begin(), envDesktop.end());
        env.insert(env.end(), {kPath, "HOME=" + home.path(), "LANG=C.UTF-8"});
        RUNOPTIONS options;
        options.penv = &env;
        options.secondsMax = 40;
        return RunBinary(args, options);
    }

    // The window titled strTitle; false when it did not come within ms.
    bool comes(const std::string &strTitle, VIEW *pview = nullptr, int ms = 10000)
    {
        return WaitUntil(
            [&] {
                if (comp.fSway) {
                    for (const VIEW &view : swayViews(valueOf(envDesktop, "SWAYSOCK")))
                        if (view.strTitle == strTitle) {
                            if (pview != nullptr)
                                *pview = view;
                            return true;
                        }
                    return false;
                }
                // mutter names a window by its first ten bytes of title.
                std::string strLog = ReadWhole(compositorFile(comp, "compositor.log"));
                return strLog.find(" (" + strTitle.substr(0, 10) + ")") != std::string::npos;
            },
            ms, 20000);
    }

    // A line that records its shell's pid (the program that the window
    // runs) in a file of dir, then lasts.
    std::string recordedLine(const TEMPDIR &dir, const std::string &strName)
    {
        return "echo $$ > " + dir.path(strName) + "; exec sleep 60";
    }

    void endRecorded(const TEMPDIR &dir, const std::string &strName)
    {
        long pid = 0;
        if (WaitUntil([&] { return static_cast<bool>(std::ifstream(dir.path(strName)) >> pid); }, 5000))
            programsRun.push_back(static_cast<pid_t>(pid));
    }
};

struct SessionCase {
    const char *pszTest;
    COMPOSITOR comp;
    const char *pszTerminal;
};

void PrintTo(const SessionCase &c, std::ostream *os)
{
    *os << c.pszTest;
}

class WaylandSession : public WaylandDesktop, public testing::WithParamInterface<SessionCase> {
protected:
    Args envTerminal;

    void SetUp() override
    {
        use(GetParam().comp);
        if (HasFatalFailure())
            return;
        if (terminalOrSkip(GetParam().pszTerminal).empty())
            GTEST_SKIP() << GetParam().pszTerminal << " is not installed";
        envTerminal = {std::string("VORBIK_TERMINAL=") + GetParam().pszTerminal};
    }
};

// The window has the request's title (gnome-terminal cuts it at a ';'), and
// the start returns once the session runs there, not after a wait for a
// window that no client can see.
TEST_P(WaylandSession, WindowHasTheTitleAndTheStartReturnsWhenTheSessionRuns)
{
    const std::string strName = GetParam().pszTerminal;
    // Ten bytes: mutter's log names windows by as many.
    const std::string strTitle = strName.substr(0, 4) + (strName == "gnome-terminal" ? " it's" : "; it's");
    TEMPDIR dir;
    BINARYRUN run = vorbik({"\"" + strTitle + "\"", "/C", recordedLine(dir, "shell")}, envTerminal);
    auto returned = std::chrono::steady_clock::now();
    endRecorded(dir, "shell");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_LT(run.seconds, 5.0);
    VIEW view;
    ASSERT_TRUE(comes(strTitle, &view)) << "no window titled " << strTitle;
    double secondsAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - returned).count();
    EXPECT_LE(secondsAfter, 1.0) << "the window came long after the start returned";
    if (comp.fSway && strName != "gnome-terminal") {
        EXPECT_EQ(view.strAppId, "vorbik");
    }
}

TEST_P(WaylandSession, FullScreenByTheTerminalsOwnOption)
{
    if (!comp.fSway)
        GTEST_SKIP() << "only sway's tree tells the window's state";
    const std::string strTitle = std::string(GetParam().pszTerminal) + " full";
    TEMPDIR dir;
    BINARYRUN run = vorbik({"\"" + strTitle + "\"", "/FS", "/C", recordedLine(dir, "shell")}, envTerminal);
    endRecorded(dir, "shell");
    ASSERT_EQ(run.status, 0) << run.err;
    VIEW view;
    EXPECT_TRUE(WaitUntil([&] { return comes(strTitle, &view, 1000) && view.fullscreen == 1; }))
        << "the window is not full screen";
}

TEST_P(WaylandSession, WaitEndsWithTheStatusOfWhatRanInside)
{
    TEMPDIR tmp;
    BINARYRUN run = vorbik({"/WAIT", "/C", "sleep 1; exit 5"}, {"TMPDIR=" + tmp.path(), envTerminal[0]});
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_GE(run.seconds, 1.0);
    EXPECT_LE(run.seconds, 12.0);
}

const SessionCase kSessionCases[] = {
    {"SwayFoot", kSway, "foot"},
    {"SwayGnomeTerminal", kSway, "gnome-terminal"},
    {"SwayKitty", kSway, "kitty"},
    {"SwayWithoutXFoot", kSwayWithoutX, "foot"},
    {"SwayWithoutXGnomeTerminal", kSwayWithoutX, "gnome-terminal"},
    {"MutterFoot", kMutter, "foot"},
    {"MutterGnomeTerminal", kMutter, "gnome-terminal"},
    {"MutterKitty", kMutter, "kitty"},
};

// The fixtures start each compositor for the tests whose names begin with
// its own: Sway, SwayWithoutX, Mutter.
INSTANTIATE_TEST_SUITE_P(Sway, WaylandSession, testing::Values(kSessionCases[0], kSessionCases[1], kSessionCases[2]),
                         [](const testing::TestParamInfo<SessionCase> &info) { return info.param.pszTest; });
INSTANTIATE_TEST_SUITE_P(SwayWithoutX, WaylandSession, testing::Values(kSessionCases[3], kSessionCases[4]),
                         [](const testing::TestParamInfo<SessionCase> &info) { return info.param.pszTest; });
INSTANTIATE_TEST_SUITE_P(Mutter, WaylandSession, testing::Values(kSessionCases[5], kSessionCases[6], kSessionCases[7]),
                         [](const testing::TestParamInfo<SessionCase> &info) { return info.param.pszTest; });

// Where the host's choice of terminal needs X: with XWayland it opens an X
// window, found and titled as on X; without, the session gets a Wayland
// window of another terminal. An X terminal that VORBIK_TERMINAL names
// cannot open one there, and vorbik says so.
class WaylandChoice : public WaylandDesktop, public testing::WithParamInterface<COMPOSITOR> {
protected:
    void SetUp() override
    {
        use(GetParam());
        if (!HasFatalFailure() && (terminalOrSkip("xterm").empty() || terminalOrSkip("foot").empty()))
            GTEST_SKIP() << "xterm and foot are not both installed";
    }
};

TEST_P(WaylandChoice, AnXTerminalNeedsXWayland)
{
    TEMPDIR bin, dir;
    // The host's choice is xterm, and foot is the one other terminal.
    ASSERT_EQ(symlink("/usr/bin/xterm", bin.path("x-terminal-emulator").c_str()), 0);
    ASSERT_EQ(symlink("/usr/bin/foot", bin.path("foot").c_str()), 0);
    Args envBin = {"PATH=" + bin.path()};
    BINARYRUN run = vorbik({"\"chosen\"", "/C", recordedLine(dir, "chosen")}, envBin);
    endRecorded(dir, "chosen");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    if (comp.fX) {
        XSERVER x(valueOf(envDesktop, "DISPLAY").c_str());
        ASSERT_TRUE(x.fConnected());
        EXPECT_TRUE(WaitUntil([&] { return x.windowTitled("chosen") != XCB_NONE; })) << "no X window";
    } else {
        VIEW view;
        EXPECT_TRUE(comes("chosen", &view));
        EXPECT_EQ(view.strAppId, "vorbik");
    }
    run = vorbik({"/C", "true"}, {"VORBIK_TERMINAL=xterm"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, comp.fX ? ""
                               : "vorbik: no terminal for a session window (xterm, that VORBIK_TERMINAL names, needs "
                                 "an X display): the session runs without a window\r\n");
}

INSTANTIATE_TEST_SUITE_P(Sway, WaylandChoice, testing::Values(kSway), nameOf);
INSTANTIATE_TEST_SUITE_P(SwayWithoutX, WaylandChoice, testing::Values(kSwayWithoutX), nameOf);

// vorbik /WAIT typed in an X terminal under mutter (through XWayland): that
// window is minimised while the session runs in a Wayland window, and
// restored and active after.
class WaylandCaller : public WaylandDesktop, public testing::WithParamInterface<COMPOSITOR> {
protected:
    FORKED started;

    void SetUp() override
    {
        use(GetParam());
        if (!HasFatalFailure() && (terminalOrSkip("xterm").empty() || terminalOrSkip("foot").empty()))
            GTEST_SKIP() << "xterm and foot are not both installed";
    }
};

TEST_P(WaylandCaller, XCallerIsMinimisedWhileTheSessionRunsAndRestoredAfter)
{
    // The test reads the windows through XWayland as a client of its own.
    const std::string strAuthority = valueOf(envDesktop, "XAUTHORITY");
    if (!strAuthority.empty())
        setenv("XAUTHORITY", strAuthority.c_str(), 1);
    XSERVER x(valueOf(envDesktop, "DISPLAY").c_str());
    ASSERT_TRUE(x.fConnected()) << "XWayland does not answer";
    TEMPDIR dir;
    std::string strStatus = dir.path("status");
    std::string strLine = std::string(VORBIK_BINARY) + " /WAIT /C \"sleep 5; exit 3\"; echo $? > " + strStatus +
                          "; sleep 60";
    Args env = envDesktop;
    env.insert(env.end(), {kPath, "HOME=" + home.path(), "LANG=C.UTF-8", "VORBIK_TERMINAL=foot"});
    ARGV argv({"/usr/bin/xterm", "-T", "caller", "-e", "/bin/sh", "-c", strLine});
    ARGV envp(env);
    pid_t pidCaller = fork();
    if (pidCaller == 0) {
        setsid();
        execve(argv.data()[0], argv.data(), envp.data());
        _exit(127);
    }
    started.add(pidCaller);
    xcb_window_t windowCaller = XCB_NONE;
    ASSERT_TRUE(WaitUntil([&] { return (windowCaller = x.windowTitled("caller")) != XCB_NONE; }));
    EXPECT_TRUE(WaitUntil([&] { return x.wmState(windowCaller) == 3; }, 4000)) << "the caller was not minimised";
    int status = -1;
    EXPECT_TRUE(WaitUntil([&] { return static_cast<bool>(std::ifstream(strStatus) >> status); }, 20000));
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(WaitUntil([&] { return x.wmState(windowCaller) == 1 && x.active() == windowCaller; }, 5000))
        << "the caller was not restored";
}

// sway minimises no window; mutter's XWayland does, as an X window manager.
INSTANTIATE_TEST_SUITE_P(Mutter, WaylandCaller, testing::Values(kMutter), nameOf);

}  // namespace
