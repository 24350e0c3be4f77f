// vorbik on a real X desktop (Xvfb and openbox, started by the test fixture):
// the real binary starts sessions, and the tests read the real windows back
// from the X server.
#include "host_helper.h"
#include "host_run.h"
#include "os2.h"

#include <gtest/gtest.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string displayName()
{
    std::string str;
    std::ifstream(VORBIK_DESKTOP_DIR "/display") >> str;
    return str;
}

bool waitUntil(const std::function<bool()> &fn, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!fn()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// What the tests read of the X server.
struct XSERVER {
    xcb_connection_t *pconn = nullptr;
    xcb_ewmh_connection_t ewmh = {};
    xcb_screen_t *pscreen = nullptr;
    xcb_atom_t atomWmState = XCB_NONE;

    XSERVER()
    {
        pconn = xcb_connect(displayName().c_str(), nullptr);
        pscreen = xcb_setup_roots_iterator(xcb_get_setup(pconn)).data;
        xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(pconn, &ewmh), nullptr);
        xcb_intern_atom_reply_t *preply = xcb_intern_atom_reply(pconn, xcb_intern_atom(pconn, 0, 8, "WM_STATE"), nullptr);
        atomWmState = preply->atom;
        free(preply);
    }
    ~XSERVER()
    {
        xcb_ewmh_connection_wipe(&ewmh);
        xcb_disconnect(pconn);
    }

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

    std::string title(xcb_window_t window)
    {
        std::string str;
        xcb_ewmh_get_utf8_strings_reply_t utf8;
        if (xcb_ewmh_get_wm_name_reply(&ewmh, xcb_ewmh_get_wm_name(&ewmh, window), &utf8, nullptr) != 0) {
            str.assign(utf8.strings, utf8.strings_len);
            xcb_ewmh_get_utf8_strings_reply_wipe(&utf8);
        }
        xcb_icccm_get_text_property_reply_t text;
        if (str.empty() && xcb_icccm_get_wm_name_reply(pconn, xcb_icccm_get_wm_name(pconn, window), &text, nullptr) != 0) {
            str.assign(text.name, text.name_len);
            xcb_icccm_get_text_property_reply_wipe(&text);
        }
        return str;
    }

    // The client window titled strTitle, or none.
    xcb_window_t windowTitled(const std::string &strTitle)
    {
        for (xcb_window_t window : clients())
            if (title(window) == strTitle)
                return window;
        return XCB_NONE;
    }

    uint32_t wmState(xcb_window_t window)
    {
        xcb_get_property_reply_t *preply =
            xcb_get_property_reply(pconn, xcb_get_property(pconn, 0, window, atomWmState, atomWmState, 0, 2), nullptr);
        uint32_t ul = preply != nullptr && xcb_get_property_value_length(preply) >= 4
                          ? *static_cast<uint32_t *>(xcb_get_property_value(preply))
                          : 0;
        free(preply);
        return ul;
    }

    bool hasNetState(xcb_window_t window, xcb_atom_t atom)
    {
        xcb_ewmh_get_atoms_reply_t states;
        if (xcb_ewmh_get_wm_state_reply(&ewmh, xcb_ewmh_get_wm_state(&ewmh, window), &states, nullptr) == 0)
            return false;
        bool f = false;
        for (uint32_t i = 0; i < states.atoms_len; i++)
            f = f || states.atoms[i] == atom;
        xcb_ewmh_get_atoms_reply_wipe(&states);
        return f;
    }

    xcb_window_t active()
    {
        xcb_window_t window = XCB_NONE;
        xcb_ewmh_get_active_window_reply(&ewmh, xcb_ewmh_get_active_window(&ewmh, 0), &window, nullptr);
        return window;
    }

    long pidOf(xcb_window_t window)
    {
        xcb_res_client_id_spec_t idspec = {window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        xcb_res_query_client_ids_reply_t *preply =
            xcb_res_query_client_ids_reply(pconn, xcb_res_query_client_ids(pconn, 1, &idspec), nullptr);
        long pid = 0;
        if (preply != nullptr) {
            auto it = xcb_res_query_client_ids_ids_iterator(preply);
            if (it.rem > 0 && xcb_res_client_id_value_value_length(it.data) >= 1)
                pid = *xcb_res_client_id_value_value(it.data);
            free(preply);
        }
        return pid;
    }

    // The whole window, frame included, with its lower left corner counted
    // from the lower left corner of the screen.
    struct GEOMETRY {
        long x, y, cx, cy;
    };
    GEOMETRY frameOf(xcb_window_t window)
    {
        GEOMETRY g = {};
        xcb_get_geometry_reply_t *pgeo = xcb_get_geometry_reply(pconn, xcb_get_geometry(pconn, window), nullptr);
        xcb_translate_coordinates_reply_t *pxy = xcb_translate_coordinates_reply(
            pconn, xcb_translate_coordinates(pconn, window, pscreen->root, 0, 0), nullptr);
        xcb_ewmh_get_extents_reply_t ext = {};
        xcb_ewmh_get_frame_extents_reply(&ewmh, xcb_ewmh_get_frame_extents(&ewmh, window), &ext, nullptr);
        if (pgeo != nullptr && pxy != nullptr) {
            g.cx = pgeo->width + ext.left + ext.right;
            g.cy = pgeo->height + ext.top + ext.bottom;
            g.x = pxy->dst_x - static_cast<long>(ext.left);
            long yTop = pxy->dst_y - static_cast<long>(ext.top);
            g.y = pscreen->height_in_pixels - (yTop + g.cy);
        }
        free(pgeo);
        free(pxy);
        return g;
    }

    std::vector<uint32_t> icon(xcb_window_t window)
    {
        std::vector<uint32_t> data;
        xcb_get_property_reply_t *preply = xcb_get_property_reply(
            pconn, xcb_get_property(pconn, 0, window, ewmh._NET_WM_ICON, XCB_ATOM_CARDINAL, 0, 1 << 20), nullptr);
        if (preply != nullptr) {
            auto *pul = static_cast<uint32_t *>(xcb_get_property_value(preply));
            data.assign(pul, pul + xcb_get_property_value_length(preply) / 4);
            free(preply);
        }
        return data;
    }
};

// Each test runs vorbik on the display with a HOME of its own, and ends
// every window and process it brought before the next one starts.
class Desktop : public testing::Test {
protected:
    XSERVER x;
    std::set<xcb_window_t> windowsBefore;
    std::vector<std::string> env;
    FORKED started;  // processes the test knows of beyond the windows

    void SetUp() override
    {
        ASSERT_FALSE(displayName().empty()) << "no desktop: the fixture did not start";
        for (xcb_window_t window : x.clients())
            windowsBefore.insert(window);
        std::string strHome = TempDir();
        env = {"DISPLAY=" + displayName(), "HOME=" + strHome, "PATH=/usr/local/bin:/usr/bin:/bin"};
    }

    void TearDown() override
    {
        for (xcb_window_t window : x.clients())
            if (windowsBefore.count(window) == 0)
                if (long pid = x.pidOf(window); pid > 0)
                    kill(static_cast<pid_t>(pid), SIGKILL);
        waitUntil([&] {
            for (xcb_window_t window : x.clients())
                if (windowsBefore.count(window) == 0)
                    return false;
            return true;
        });
    }

    BINARYRUN vorbik(const std::vector<std::string> &args, const std::vector<std::string> &envMore = {})
    {
        std::vector<std::string> envRun = env;
        envRun.insert(envRun.end(), envMore.begin(), envMore.end());
        RUNOPTIONS options;
        options.penv = &envRun;
        options.secondsMax = 40;
        return RunBinary(args, options);
    }

    // The window that came with the title, once it has been managed.
    xcb_window_t comes(const std::string &strTitle)
    {
        xcb_window_t window = XCB_NONE;
        waitUntil([&] {
            window = x.windowTitled(strTitle);
            return window != XCB_NONE && x.wmState(window) != 0;
        });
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
    EXPECT_TRUE(waitUntil([&] { return x.wmState(window) == c.ulWmState; }, 2000));
    if (c.pszNetState != nullptr) {
        xcb_intern_atom_reply_t *preply = xcb_intern_atom_reply(
            x.pconn, xcb_intern_atom(x.pconn, 0, static_cast<uint16_t>(strlen(c.pszNetState)), c.pszNetState), nullptr);
        xcb_atom_t atom = preply->atom;
        free(preply);
        EXPECT_TRUE(waitUntil([&] { return x.hasNetState(window, atom); }, 2000)) << c.pszNetState;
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
    ASSERT_EQ(vorbik({"\"placed\"", "/POS=100,50,400,300", "sleep", "30"}).status, 0);
    xcb_window_t window = comes("placed");
    ASSERT_NE(window, XCB_NONE);
    XSERVER::GEOMETRY g = {};
    // The window manager rounds the size to the terminal's character cells.
    waitUntil([&] {
        g = x.frameOf(window);
        return g.x == 100 && std::abs(g.cx - 400) < 16 && std::abs(g.cy - 300) < 24;
    });
    EXPECT_EQ(g.x, 100);
    EXPECT_NEAR(g.y, 50, 24);
    EXPECT_NEAR(g.cx, 400, 16);
    EXPECT_NEAR(g.cy, 300, 24);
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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszName);
        std::string strFile = TempDir() + "/" + c.pszName;
        std::ofstream(strFile, std::ios::binary) << c.strBytes;
        BINARYRUN run = vorbik({"\"" + std::string(c.pszName) + "\"", "/ICON", strFile, "sleep", "30"});
        EXPECT_EQ(run.err, "");
        xcb_window_t window = comes(c.pszName);
        ASSERT_NE(window, XCB_NONE);
        EXPECT_TRUE(waitUntil([&] { return x.icon(window) == c.icon; }, 2000));
    }
}

TEST_F(Desktop, IconThatCannotBeReadIsSaidAndTheSessionStarts)
{
    std::string strFile = TempDir() + "/bad.png";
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
    EXPECT_TRUE(waitUntil([&] { return x.active() == windowFirst; }, 2000));
    ASSERT_EQ(vorbik({"\"second\"", "/B", "sleep", "30"}).status, 0);
    ASSERT_NE(comes("second"), XCB_NONE);
    usleep(300000);
    EXPECT_EQ(x.active(), windowFirst);
}

TEST_F(Desktop, InvisibleSessionRunsWithoutAnyWindow)
{
    std::string strFile = TempDir() + "/record";
    std::vector<std::string> envLinger = {"VORBIK_HELPER_LINGER_MS=30000"};
    ASSERT_EQ(vorbik({"\"hidden\"", "/INV", "/N", "/PGM", SelfPath(), kHelperWord, strFile}, envLinger).status, 0);
    HELPERRECORD rec;
    ASSERT_TRUE(ReadHelperRecord(strFile, &rec)) << "the program did not run";
    // Its terminal is its parent, to end after the test.
    std::ifstream in("/proc/" + std::to_string(rec.pid) + "/stat");
    std::string strStat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    long pidTerminal = atol(strStat.substr(strStat.rfind(')') + 4).c_str());
    started.pids = {static_cast<pid_t>(pidTerminal), static_cast<pid_t>(rec.pid)};
    usleep(300000);
    EXPECT_EQ(x.windowTitled("hidden"), XCB_NONE);
}

TEST_F(Desktop, CloseEndsTheWindowWithTheLineAndKeepKeepsIt)
{
    ASSERT_EQ(vorbik({"\"closing\"", "/C", "sleep", "1"}).status, 0);
    xcb_window_t window = comes("closing");
    ASSERT_NE(window, XCB_NONE);
    EXPECT_TRUE(waitUntil([&] { return x.windowTitled("closing") == XCB_NONE; }, 5000));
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
    BINARYRUN run = vorbik({"/WAIT", "/WIN", "/C", "sleep 2; exit 5"});
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_GE(run.seconds, 2.0);
    EXPECT_LE(run.seconds, 8.5);
}

TEST_F(Desktop, WithoutATerminalTheSessionRunsWithoutAWindow)
{
    std::string strDir = TempDir();
    BINARYRUN run = vorbik({"/C", "touch " + strDir + "/ran"}, {"VORBIK_TERMINAL=vorbik-no-such-terminal"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "vorbik: no terminal for a session window (xterm, or the one that VORBIK_TERMINAL names): the session "
              "runs without a window\r\n");
    EXPECT_TRUE(waitUntil([&] { return access((strDir + "/ran").c_str(), F_OK) == 0; }));
}

TEST_F(Desktop, AnotherTerminalGetsTheTitleThroughTheWindowManager)
{
    // A terminal that takes nothing but -e.
    std::string strDir = TempDir();
    std::string strTerminal = strDir + "/plainterm";
    std::ofstream(strTerminal) << "#!/bin/sh\n[ \"$1\" = -e ] || exit 2\nshift\nexec xterm -e \"$@\"\n";
    chmod(strTerminal.c_str(), 0755);
    ASSERT_EQ(vorbik({"\"other\"", "/MAX", "sleep", "30"}, {"VORBIK_TERMINAL=" + strTerminal}).status, 0);
    xcb_window_t window = comes("other");
    ASSERT_NE(window, XCB_NONE);
}

// vorbik /WAIT typed in a terminal window: that window is minimised while
// the line runs in a window of its own, and restored and active after.
class DesktopCaller : public Desktop, public testing::WithParamInterface<int> {};

TEST_P(DesktopCaller, IsMinimisedWhileTheChildRunsAndRestoredAfter)
{
    for (int i = 0; i < GetParam(); i++)
        ASSERT_EQ(vorbik({"\"other " + std::to_string(i) + "\"", "/B", "sleep", "60"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return x.clients().size() >= windowsBefore.size() + GetParam(); }, 20000));
    std::string strStatus = TempDir() + "/status";
    std::string strLine = std::string(VORBIK_BINARY) + " /WAIT /C \"sleep 6; exit 3\"; echo $? > " + strStatus + "; sleep 60";
    RUNOPTIONS options;
    options.penv = &env;
    options.fnInChild = [] { setsid(); };
    pid_t pidCaller = fork();
    if (pidCaller == 0) {
        std::vector<std::string> envCaller = env;
        std::vector<char *> envp;
        for (std::string &str : envCaller)
            envp.push_back(&str[0]);
        envp.push_back(nullptr);
        execle("/usr/bin/xterm", "xterm", "-T", "caller", "-e", "/bin/sh", "-c", strLine.c_str(),
               static_cast<char *>(nullptr), envp.data());
        _exit(127);
    }
    started.pids.push_back(pidCaller);
    xcb_window_t windowCaller = comes("caller");
    ASSERT_NE(windowCaller, XCB_NONE);
    EXPECT_TRUE(waitUntil([&] { return x.wmState(windowCaller) == 3; }, 1000)) << "the caller was not minimised within a second";
    EXPECT_TRUE(waitUntil([&] { return x.windowTitled("sleep") != XCB_NONE; }, 2000)) << "no window for the line";
    EXPECT_TRUE(waitUntil([&] { return access(strStatus.c_str(), F_OK) == 0; }, 15000));
    EXPECT_TRUE(waitUntil([&] { return x.wmState(windowCaller) == 1 && x.active() == windowCaller; }, 2000));
    int status = -1;
    std::ifstream(strStatus) >> status;
    EXPECT_EQ(status, 3);
}

INSTANTIATE_TEST_SUITE_P(OtherWindows, DesktopCaller, testing::Values(0, 40),
                         [](const testing::TestParamInfo<int> &info) { return info.param == 0 ? "Alone" : "AmongForty"; });

// A window manager killed outright leaves its list on the root, naming
// windows it no longer manages: the Window List is empty then. On a desktop
// of its own, read by the host's own services in a process of its own.
TEST(DesktopGone, WindowManagerThatWentAwayLeavesAnEmptyList)
{
    std::string strDir = TempDir();
    std::string strXserver = std::string(VORBIK_SOURCE_DIR) + "/tests/desktop/xserver";
    ASSERT_EQ(system((strXserver + " start " + strDir).c_str()), 0);
    std::string strDisplay;
    std::ifstream(strDir + "/display") >> strDisplay;
    std::string strTerminal = "DISPLAY=" + strDisplay + " xterm -T gone -e sleep 60 & echo $! > " + strDir + "/xterm";
    ASSERT_EQ(system(strTerminal.c_str()), 0);
    long pidTerminal = 0, pidOpenbox = 0, pidXvfb = 0;
    std::ifstream(strDir + "/xterm") >> pidTerminal;
    std::ifstream(strDir + "/pids") >> pidXvfb >> pidOpenbox;
    auto listed = [&] {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("DISPLAY", strDisplay.c_str(), 1);
            _exit(static_cast<int>(std::min<ULONG>(WinQuerySwitchList(0, nullptr, 0), 100)));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_TRUE(waitUntil([&] { return listed() == 1; })) << "the terminal's window is not listed";
    kill(static_cast<pid_t>(pidOpenbox), SIGKILL);
    usleep(200000);
    EXPECT_EQ(listed(), 0);
    kill(static_cast<pid_t>(pidTerminal), SIGKILL);
    EXPECT_EQ(system((strXserver + " stop " + strDir).c_str()), 0);
}

}  // namespace
