// Sessions started from a GNU screen window, on a screen server of each
// test's own (its own SCREENDIR and screenrc) whose client is attached in a
// pane of a tmux server of the test's own, so that a display has a current
// window. vorbik runs with the environment of the screen session's first
// window, or in a window of it; the windows are read back from /proc and
// with screen itself.
#include "host_run.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Strings = std::vector<std::string>;

// Runs a program and gives what it wrote on standard output, with its
// errors dropped.
std::string Output(const Strings &args)
{
    int afd[2];
    if (pipe2(afd, O_CLOEXEC) != 0)
        return "";
    ARGV argv(args);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(afd[1], 1);
        int fdNull = open("/dev/null", O_RDWR);
        dup2(fdNull, 0);
        dup2(fdNull, 2);
        execvp(argv.data()[0], argv.data());
        _exit(127);
    }
    close(afd[1]);
    std::string str;
    char ach[4096];
    for (ssize_t cb; (cb = read(afd[0], ach, sizeof ach)) > 0 || (cb < 0 && errno == EINTR);)
        if (cb > 0)
            str.append(ach, static_cast<size_t>(cb));
    close(afd[0]);
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR)
        ;
    return str;
}

// The value of NAME in a process's environment; "" when it has none.
std::string EnvironmentValue(pid_t pid, const std::string &strName)
{
    std::string strEnv = ReadWhole("/proc/" + std::to_string(pid) + "/environ");
    std::string strPrefix = strName + "=";
    for (size_t i = 0; i < strEnv.size();) {
        size_t iEnd = strEnv.find('\0', i);
        if (iEnd == std::string::npos)
            iEnd = strEnv.size();
        if (strEnv.compare(i, strPrefix.size(), strPrefix) == 0)
            return strEnv.substr(i + strPrefix.size(), iEnd - i - strPrefix.size());
        i = iEnd + 1;
    }
    return "";
}

// The sockets in a screen socket folder: "PID.NAME" each.
Strings SocketsIn(const std::string &strDir)
{
    Strings names;
    if (DIR *pdir = opendir(strDir.c_str())) {
        while (const dirent *pent = readdir(pdir))
            if (pent->d_name[0] != '.')
                names.emplace_back(pent->d_name);
        closedir(pdir);
    }
    return names;
}

// A screen server of the test's own, session "test", attached in a pane of
// a tmux server of the test's own; its window 0 stands for the caller's.
// Ended with everything in it, and with any screen session that vorbik
// started beside it, when the object goes.
class SCREEN {
public:
    SCREEN()
    {
        for (const char *psz : {"TMUX", "TMUX_PANE", "STY", "WINDOW"})
            unsetenv(psz);
        strSockets_ = dir_.path("sockets");
        if (mkdir(strSockets_.c_str(), 0700) != 0)
            throw std::runtime_error("no socket folder");
        setenv("SCREENDIR", strSockets_.c_str(), 1);  // the screen commands here see only this server
        std::ofstream(dir_.path("screenrc")) << "startup_message off\nshell /bin/sh\n";
        Output({"tmux", "-S", dir_.path("tmux"), "-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", "120", "-y",
                "30", "--", "screen", "-c", dir_.path("screenrc"), "-S", "test"});
        std::string strPid = Output({"tmux", "-S", dir_.path("tmux"), "display-message", "-p", "#{pid}"});
        pidTmux_ = strPid.empty() ? -1 : std::stoi(strPid);
        if (!WaitUntil([&] {
                Strings names = SocketsIn(strSockets_);
                if (names.size() != 1)
                    return false;
                strSty_ = names[0];
                pidServer_ = std::stoi(strSty_);
                return windows().count(0) != 0;
            })) {
            end();  // no destructor runs for an object that was never made
            throw std::runtime_error("no screen server");
        }
    }
    ~SCREEN() { end(); }

    std::string run(const Strings &args) const
    {
        Strings all = {"screen", "-S", strSty_};
        all.insert(all.end(), args.begin(), args.end());
        return Output(all);
    }

    // This process's environment as the caller's window has it.
    Strings windowEnvironment(const std::string &strSty = "") const
    {
        Strings env;
        for (char **ppsz = environ; *ppsz != nullptr; ppsz++)
            if (strncmp(*ppsz, "DISPLAY=", 8) != 0)
                env.emplace_back(*ppsz);
        env.push_back("STY=" + (strSty.empty() ? strSty_ : strSty));
        env.push_back("WINDOW=0");
        return env;
    }

    // The windows of the session, by number: each one's leader.
    std::map<long, pid_t> windows() const
    {
        std::map<long, pid_t> windows;
        for (const PROCSTAT &stat : ListProcesses()) {
            if (stat.pidParent != pidServer_)
                continue;
            std::string strWindow = EnvironmentValue(stat.pid, "WINDOW");
            if (!strWindow.empty())
                windows[std::stol(strWindow)] = stat.pid;
        }
        return windows;
    }

    // The one window that is not the caller's; -1 while there is none.
    long newWindow() const
    {
        std::map<long, pid_t> all = windows();
        all.erase(0);
        return all.size() == 1 ? all.begin()->first : -1;
    }

    // The number of the display's current window; -1 when screen does not say.
    long current() const
    {
        std::string str = run({"-Q", "number"});
        return str.empty() ? -1 : std::stol(str);
    }

    std::string title(long iWindow) const { return run({"-p", std::to_string(iWindow), "-Q", "title"}); }

    // The program that the wrapper in window N runs; -1 while it runs none.
    pid_t programIn(long iWindow) const
    {
        auto all = windows();
        if (all.count(iWindow) == 0)
            return -1;
        for (const PROCSTAT &stat : ListProcesses())
            if (stat.pidParent == all[iWindow])
                return stat.pid;
        return -1;
    }

    const TEMPDIR &dir() const { return dir_; }
    const std::string &sty() const { return strSty_; }
    const std::string &sockets() const { return strSockets_; }
    pid_t server() const { return pidServer_; }

private:
    // Ends each screen session in the folder (not a test's stand-in for one
    // that is gone, whose id may be another's by now), then tmux.
    void end()
    {
        for (const std::string &strName : SocketsIn(strSockets_)) {
            struct stat st = {};
            if (lstat((strSockets_ + "/" + strName).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
                continue;
            Output({"screen", "-S", strName, "-X", "quit"});
            EndTree(std::stoi(strName));
        }
        Output({"tmux", "-S", dir_.path("tmux"), "kill-server"});
        if (pidTmux_ > 0)
            EndTree(pidTmux_);
    }

    TEMPDIR dir_;
    std::string strSockets_, strSty_;
    pid_t pidTmux_ = -1, pidServer_ = -1;
};

BINARYRUN RunInWindow(const SCREEN &screen, const Strings &args)
{
    Strings env = screen.windowEnvironment();
    RUNOPTIONS options;
    options.penv = &env;
    return RunBinary(args, options);
}

struct WindowCase {
    const char *pszName;
    Strings args;
    std::string strTitle;
    bool fCurrent;  // the new window is the current one
};

void PrintTo(const WindowCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class ScreenWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(ScreenWindow, OpensAsTheRequestAsks)
{
    SCREEN screen;
    BINARYRUN run = RunInWindow(screen, GetParam().args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_LT(run.seconds, 2.0);
    long iWindow = -1;
    EXPECT_TRUE(WaitUntil([&] { return (iWindow = screen.newWindow()) > 0 && screen.programIn(iWindow) > 0; }));
    EXPECT_EQ(screen.title(iWindow), GetParam().strTitle);
    EXPECT_EQ(screen.current(), GetParam().fCurrent ? iWindow : 0);
}

const WindowCase kWindowCases[] = {
    {"ForegroundBecomesCurrent", {"\"T1\"", "/N", "sleep", "30"}, "T1", true},
    {"BackgroundLeavesTheCallerCurrent", {"\"T1\"", "/B", "/N", "sleep", "30"}, "T1", false},
    {"MinimizedLeavesTheCallerCurrent", {"\"T1\"", "/MIN", "/N", "sleep", "30"}, "T1", false},
    {"NoTitleIsTheProgramsName", {"/N", "sleep", "30"}, "sleep", true},
    // screen expands $ from its own environment and reads ^ and \ escapes;
    // inside the eval of a window in the background, twice; and a quote
    // would end the eval's word.
    {"TitleIsTakenLiterally", {"\"a$HOME ^G \\x ${x ' ; #%n\"", "/N", "sleep", "30"}, "a$HOME ^G \\x ${x ' ; #%n",
     true},
    {"TitleIsTakenLiterallyInTheBackground", {"\"a$HOME ^G \\x ${x ' ; #%n\"", "/B", "/N", "sleep", "30"},
     "a$HOME ^G \\x ${x ' ; #%n", false},
    {"TitleThatLooksLikeAnOption", {"\"-d\"", "/N", "sleep", "30"}, "-d", true},
    {"KeptLineLeavesItsShell", {"\"K\"", "/K", "true"}, "K", true},
    {"NoProgramIsAShell", {"\"SH\""}, "SH", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScreenWindow, testing::ValuesIn(kWindowCases),
                         [](const testing::TestParamInfo<WindowCase> &info) { return info.param.pszName; });

// screen drops a command longer than it takes, and the window with it.
TEST(Screen, LongTitleIsCutAndTheWindowOpens)
{
    const std::string strLong = std::string(300, 'x') + std::string(300, '$') + "\xC3\xA9" + std::string(600, 'y');
    for (const char *pszFgBg : {"/F", "/B"}) {
        SCOPED_TRACE(pszFgBg);
        SCREEN screen;
        BINARYRUN run = RunInWindow(screen, {"\"" + strLong + "\"", pszFgBg, "/N", "sleep", "30"});
        EXPECT_EQ(run.status, 0) << run.err;
        long iWindow = -1;
        EXPECT_TRUE(WaitUntil([&] { return (iWindow = screen.newWindow()) > 0 && screen.programIn(iWindow) > 0; }));
        // screen tells no more of a title than its display's width.
        std::string strTitle = screen.title(iWindow);
        EXPECT_GE(strTitle.size(), 100u);
        EXPECT_EQ(strLong.compare(0, strTitle.size(), strTitle), 0) << strTitle;
    }
}

TEST(Screen, ClosedLineClosesItsWindow)
{
    SCREEN screen;
    BINARYRUN run = RunInWindow(screen, {"\"C\"", "/C", "sleep 1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(screen.newWindow(), 0);
    EXPECT_TRUE(WaitUntil([&] { return screen.windows().size() == 1; }));
}

TEST(Screen, InvisibleRunsInADetachedSessionOfItsOwn)
{
    SCREEN screen;
    const std::string strMark = screen.dir().path("ran");
    BINARYRUN run = RunInWindow(screen, {"\"I\"", "/INV", "/C", "touch " + strMark + "; sleep 2"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(WaitUntil([&] { return access(strMark.c_str(), F_OK) == 0; }));
    EXPECT_EQ(screen.windows().size(), 1u);
    Strings sockets = SocketsIn(screen.sockets());
    ASSERT_EQ(sockets.size(), 2u);
    std::string strOwn = sockets[0] == screen.sty() ? sockets[1] : sockets[0];
    EXPECT_NE(strOwn.find(".vorbik-"), std::string::npos) << strOwn;
    // It ends with its window.
    EXPECT_TRUE(WaitUntil([&] { return SocketsIn(screen.sockets()).size() == 1; }));
}

TEST(Screen, SettingsAreTheWholeEnvironment)
{
    SCREEN screen;
    const std::string strSettings = screen.dir().path("settings");
    std::ofstream(strSettings) << "A=1\r\nPATH=/usr/bin:/bin\nB=two words\n";
    BINARYRUN run = RunInWindow(screen, {"\"E\"", "/SF", strSettings, "/N", "sleep", "30"});
    EXPECT_EQ(run.status, 0) << run.err;
    pid_t pid = -1;
    EXPECT_TRUE(WaitUntil([&] { return screen.newWindow() > 0 && (pid = screen.programIn(screen.newWindow())) > 0; }));
    EXPECT_EQ(ReadWhole("/proc/" + std::to_string(pid) + "/environ"),
              std::string("A=1\0PATH=/usr/bin:/bin\0B=two words\0", 35));
}

TEST(Screen, WithoutSettingsTheEnvironmentIsVorbiksWithTheNewWindow)
{
    SCREEN screen;
    Strings env = screen.windowEnvironment();
    env.push_back("VORBIK_TEST_MARK=a $b");
    RUNOPTIONS options;
    options.penv = &env;
    BINARYRUN run = RunBinary({"\"E\"", "/N", "sleep", "30"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    long iWindow = -1;
    pid_t pid = -1;
    EXPECT_TRUE(WaitUntil([&] { return (iWindow = screen.newWindow()) > 0 && (pid = screen.programIn(iWindow)) > 0; }));
    EXPECT_EQ(EnvironmentValue(pid, "VORBIK_TEST_MARK"), "a $b");
    EXPECT_EQ(EnvironmentValue(pid, "WINDOW"), std::to_string(iWindow));
    EXPECT_EQ(EnvironmentValue(pid, "STY"), screen.sty());
    EXPECT_EQ(EnvironmentValue(pid, "TERM"), EnvironmentValue(getpid(), "TERM"));  // vorbik's, not screen's
}

// The wait, with vorbik typed in a screen window (inside the tmux pane, so
// that TMUX is set too): its shell is vorbik's parent. A session in the
// background comes to the front for the wait all the same.
TEST(Screen, WaitShowsTheSessionsWindowAndEndsWithItsStatus)
{
    for (const char *pszFgBg : {"/F", "/B"}) {
        SCOPED_TRACE(pszFgBg);
        SCREEN screen;
        const std::string strStatus = screen.dir().path("status");
        const std::string strScript = screen.dir().path("caller");
        std::ofstream(strScript) << VORBIK_BINARY << " '\"W\"' " << pszFgBg
                                 << " /WAIT /C 'sleep 3; exit 5'; echo $? > " << strStatus << "; sleep 30\n";
        screen.run({"-X", "screen", "-t", "caller2", "/bin/sh", strScript});
        long iCaller = -1, iWindow = -1;
        EXPECT_TRUE(WaitUntil([&] {
            auto all = screen.windows();
            if (all.size() != 3)
                return false;
            iCaller = all.rbegin()->first - 1;
            iWindow = all.rbegin()->first;
            return screen.current() == iWindow;
        }));
        EXPECT_EQ(EnvironmentValue(screen.programIn(iCaller), "TMUX").empty(), false);  // in both
        EXPECT_EQ(screen.title(iWindow), "W");
        EXPECT_TRUE(WaitUntil([&] { return !ReadWhole(strStatus).empty(); }, 15000));
        EXPECT_EQ(ReadWhole(strStatus), "5\n");
        EXPECT_EQ(screen.windows().count(iWindow), 0u);
        EXPECT_EQ(screen.current(), iCaller);
    }
}

TEST(Screen, WindowKilledDuringTheWaitEndsItWithAHangUp)
{
    SCREEN screen;
    RUNOPTIONS options;
    Strings env = screen.windowEnvironment();
    options.penv = &env;
    std::chrono::steady_clock::time_point killed;
    options.fnStarted = [&](pid_t) {
        long iWindow = -1;
        EXPECT_TRUE(WaitUntil([&] { return (iWindow = screen.newWindow()) > 0 && screen.programIn(iWindow) > 0; }));
        screen.run({"-p", std::to_string(iWindow), "-X", "kill"});
        killed = std::chrono::steady_clock::now();
    };
    BINARYRUN run = RunBinary({"\"W\"", "/WAIT", "/N", "sleep", "60"}, options);
    EXPECT_EQ(run.status, 129) << run.err;
    // One round of the wait is five seconds.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count(), 7.0);
}

TEST(Screen, StaleSessionLeavesTheNextPlaceAtOnceWithOneLine)
{
    SCREEN screen;
    const std::string strMark = screen.dir().path("ran");
    // A server that is gone with its socket left, and no socket at all.
    pid_t pidGone = fork();
    if (pidGone == 0)
        _exit(0);
    waitpid(pidGone, nullptr, 0);
    const std::string strLeft = std::to_string(pidGone) + ".left";
    ASSERT_EQ(symlink(screen.sty().c_str(), (screen.sockets() + "/" + strLeft).c_str()), 0);
    for (const std::string &strSty : {strLeft, std::string("1.none")}) {
        SCOPED_TRACE(strSty);
        Strings env = screen.windowEnvironment(strSty);
        RUNOPTIONS options;
        options.penv = &env;
        BINARYRUN run = RunBinary({"/C", "touch " + strMark}, options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "vorbik: the screen session " + strSty +
                               " does not answer: the session does not run in a screen window\r\n");
        EXPECT_LT(run.seconds, 1.0);
        EXPECT_TRUE(WaitUntil([&] { return access(strMark.c_str(), F_OK) == 0; }));
        unlink(strMark.c_str());
    }
    unlink((screen.sockets() + "/" + strLeft).c_str());
    EXPECT_EQ(screen.windows().size(), 1u);
}

// A stopped server would queue a command and run it when it continues.
TEST(Screen, StoppedServerIsLeftAndRunsNothingLater)
{
    SCREEN screen;
    const std::string strMark = screen.dir().path("ran");
    ASSERT_EQ(kill(screen.server(), SIGSTOP), 0);
    BINARYRUN run = RunInWindow(screen, {"/C", "touch " + strMark});
    kill(screen.server(), SIGCONT);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "vorbik: the screen session " + screen.sty() +
                           " does not answer: the session does not run in a screen window\r\n");
    EXPECT_LT(run.seconds, 1.5);
    EXPECT_TRUE(WaitUntil([&] { return access(strMark.c_str(), F_OK) == 0; }));
    usleep(500000);
    EXPECT_EQ(screen.windows().size(), 1u);
}

// The folder that vorbik runs in, whatever its name, is the session's.
TEST(Screen, FolderThatNoPathNamesIsTheSessionsFolder)
{
    for (NAMELESSFOLDER::KIND kind : {NAMELESSFOLDER::REMOVED, NAMELESSFOLDER::DEEP}) {
        SCOPED_TRACE(kind);
        SCREEN screen;
        NAMELESSFOLDER folder(screen.dir().path(), kind);
        Strings env = screen.windowEnvironment();
        RUNOPTIONS options;
        options.penv = &env;
        options.fnInChild = [&] {
            if (fchdir(folder.fd()) != 0)
                _exit(99);
        };
        BINARYRUN run = RunBinary({"\"F\"", "/N", "sleep", "30"}, options);
        EXPECT_EQ(run.status, 0) << run.err;
        pid_t pid = -1;
        EXPECT_TRUE(WaitUntil([&] { return screen.newWindow() > 0 && (pid = screen.programIn(screen.newWindow())) > 0; }));
        EXPECT_TRUE(folder.isCurrentOf(pid));
    }
}

}  // namespace
