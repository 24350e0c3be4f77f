// Sessions started from a tmux pane, on a tmux server of each test's own:
// vorbik runs with the environment that a pane of that server gives, or in
// one of its panes, and the windows are read back with tmux itself.
#include "host_run.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Strings = std::vector<std::string>;

// Runs a program and gives what it wrote on standard output, with its
// errors dropped; its exit status in *pstatus.
std::string Output(const Strings &args, int *pstatus = nullptr)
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
    if (pstatus != nullptr)
        *pstatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return str;
}

Strings Lines(const std::string &str)
{
    Strings lines;
    std::istringstream in(str);
    for (std::string strLine; std::getline(in, strLine);)
        lines.push_back(strLine);
    return lines;
}

// A tmux server of the test's own with one session, "t", whose first pane
// stands for the caller's; ended with everything in it when the object goes.
class SERVER {
public:
    SERVER()
    {
        // tmux commands without -S, and vorbik, see only this server.
        unsetenv("TMUX");
        unsetenv("TMUX_PANE");
        int status = -1;
        Output(tmux({"new-session", "-d", "-s", "t", "-n", "caller", "-x", "80", "-y", "24"}), &status);
        if (status != 0)
            throw std::runtime_error("no tmux server");
        // Each field on a line of its own: tmux writes a control character
        // within a line as '_' where the locale is not UTF-8.
        Strings fields = Lines(Output(tmux({"display-message", "-p", "-t", "t:caller", "#{pid}"})));
        Strings panes = Lines(Output(tmux({"display-message", "-p", "-t", "t:caller", "#{pane_id}"})));
        if (fields.size() != 1 || panes.size() != 1)
            throw std::runtime_error("the tmux server does not say its pane");
        pidServer_ = std::stoi(fields[0]);
        strPane_ = panes[0];
    }
    ~SERVER()
    {
        Output(tmux({"kill-server"}));
        if (pidServer_ > 0)
            EndTree(pidServer_);
    }

    Strings tmux(const Strings &args) const
    {
        Strings all = {"tmux", "-S", dir_.path("socket"), "-f", "/dev/null"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    std::string run(const Strings &args) const { return Output(tmux(args)); }

    // This process's environment as the caller's pane has it.
    Strings paneEnvironment(const std::string &strSocket = "") const
    {
        Strings env;
        for (char **ppsz = environ; *ppsz != nullptr; ppsz++)
            if (strncmp(*ppsz, "TMUX=", 5) != 0 && strncmp(*ppsz, "TMUX_PANE=", 10) != 0 &&
                strncmp(*ppsz, "DISPLAY=", 8) != 0)
                env.emplace_back(*ppsz);
        env.push_back("TMUX=" + (strSocket.empty() ? dir_.path("socket") : strSocket) + "," +
                      std::to_string(pidServer_) + ",0");
        env.push_back("TMUX_PANE=" + strPane_);
        return env;
    }

    // The windows of session t: name, whether current, the pane's command.
    Strings windows() const
    {
        return Lines(run({"list-windows", "-t", "t", "-F", "#{window_name}|#{window_active}|#{pane_current_command}"}));
    }
    bool hasWindow(const std::string &strWindow) const
    {
        for (const std::string &str : windows())
            if (str == strWindow)
                return true;
        return false;
    }
    bool windowNamed(const std::string &strName) const
    {
        for (const std::string &str : windows())
            if (str.compare(0, strName.size() + 1, strName + "|") == 0)
                return true;
        return false;
    }

    // The name of session t's current window.
    std::string current() const
    {
        Strings lines = Lines(run({"display-message", "-p", "-t", "t", "#{window_name}"}));
        return lines.empty() ? "" : lines[0];
    }

    const TEMPDIR &dir() const { return dir_; }

private:
    TEMPDIR dir_;
    pid_t pidServer_ = -1;
    std::string strPane_;
};

BINARYRUN RunInPane(const SERVER &server, const Strings &args, Stdin stdinKind = Stdin::DevNull)
{
    Strings env = server.paneEnvironment();
    RUNOPTIONS options;
    options.penv = &env;
    options.stdinKind = stdinKind;
    return RunBinary(args, options);
}

struct WindowCase {
    const char *pszName;
    Strings args;
    std::string strWindow;  // name|current|command, as the window settles
};

void PrintTo(const WindowCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class TmuxWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(TmuxWindow, OpensAsTheRequestAsks)
{
    SERVER server;
    BINARYRUN run = RunInPane(server, GetParam().args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(WaitUntil([&] { return server.hasWindow(GetParam().strWindow); }))
        << testing::PrintToString(server.windows());
    EXPECT_LT(run.seconds, 2.0);
}

const WindowCase kWindowCases[] = {
    {"ForegroundBecomesCurrent", {"\"T1\"", "/N", "sleep", "30"}, "T1|1|sleep"},
    {"BackgroundLeavesTheCallerCurrent", {"\"T1\"", "/B", "/N", "sleep", "30"}, "T1|0|sleep"},
    {"MinimizedLeavesTheCallerCurrent", {"\"T1\"", "/MIN", "/N", "sleep", "30"}, "T1|0|sleep"},
    {"NoTitleIsTheProgramsName", {"/B", "/N", "sleep", "30"}, "sleep|0|sleep"},
    // tmux would expand a format, run a #() command, or end its command at a ';'.
    {"TitleIsTakenLiterally", {"\"#(true)#{pane_id};\"", "/N", "sleep", "30"}, "#(true)#{pane_id};|1|sleep"},
    {"TitleThatLooksLikeAnOption", {"\"-d\"", "/N", "sleep", "30"}, "-d|1|sleep"},
    // tmux keeps a run of '#' before '[' as it stands, and halves the others.
    {"StyleMarkIsTakenLiterally", {"\"#[fg=red]##[x]#a##\"", "/N", "sleep", "30"}, "#[fg=red]##[x]#a##|1|sleep"},
    {"KeptLineLeavesItsShell", {"\"K\"", "/K", "true"}, "K|1|sh"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TmuxWindow, testing::ValuesIn(kWindowCases),
                         [](const testing::TestParamInfo<WindowCase> &info) { return info.param.pszName; });

// tmux expands its folder argument as a format, where #() runs a command
// (in the folder of the tmux command that asked).
TEST(Tmux, FolderIsTakenLiterally)
{
    SERVER server;
    const std::string strFolder = server.dir().path("#(touch ran);");
    ASSERT_EQ(mkdir(strFolder.c_str(), 0700), 0);
    Strings env = server.paneEnvironment();
    RUNOPTIONS options;
    options.penv = &env;
    options.fnInChild = [&] {
        if (chdir(strFolder.c_str()) != 0)
            _exit(99);
    };
    BINARYRUN run = RunBinary({"\"F\"", "/N", "sleep", "30"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(WaitUntil([&] { return server.hasWindow("F|1|sleep"); }));
    EXPECT_EQ(Lines(server.run({"display-message", "-p", "-t", "t:F", "#{pane_current_path}"})), Strings{strFolder});
    // Give a command that tmux would have run the time to run.
    usleep(500000);
    EXPECT_NE(access((strFolder + "/ran").c_str(), F_OK), 0);
    EXPECT_NE(access(server.dir().path("ran").c_str(), F_OK), 0);
}

// The folder that vorbik runs in, whatever its name, is the session's: the
// wrapper enters it from a descriptor.
TEST(Tmux, FolderThatNoPathNamesIsTheSessionsFolder)
{
    for (NAMELESSFOLDER::KIND kind : {NAMELESSFOLDER::REMOVED, NAMELESSFOLDER::DEEP}) {
        SCOPED_TRACE(kind);
        SERVER server;
        NAMELESSFOLDER folder(server.dir().path(), kind);
        Strings env = server.paneEnvironment();
        RUNOPTIONS options;
        options.penv = &env;
        options.fnInChild = [&] {
            if (fchdir(folder.fd()) != 0)
                _exit(99);
        };
        BINARYRUN run = RunBinary({"\"F\"", "/N", "sleep", "30"}, options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        pid_t pidSleep = -1;
        EXPECT_TRUE(WaitUntil([&] {
            for (const std::string &strLine :
                 Lines(server.run({"list-panes", "-s", "-t", "t", "-F", "#{window_name}|#{pane_pid}"})))
                if (strLine.compare(0, 2, "F|") == 0)
                    for (const PROCSTAT &stat : ListProcesses())
                        if (stat.pidParent == std::stoi(strLine.substr(2)) && stat.strName == "sleep")
                            pidSleep = stat.pid;
            return pidSleep > 0;
        }));
        EXPECT_TRUE(folder.isCurrentOf(pidSleep));
    }
}

// A folder that vorbik cannot enter is never exchanged for another: the
// start fails with the reason, and no window opens.
TEST(Tmux, FolderThatCannotBeEnteredFailsTheStart)
{
    SERVER server;
    const std::string strFolder = server.dir().path("locked");
    ASSERT_EQ(mkdir(strFolder.c_str(), 0700), 0);
    Strings env = server.paneEnvironment();
    RUNOPTIONS options;
    options.penv = &env;
    options.fnInChild = [&] {
        if (chdir(strFolder.c_str()) != 0)
            _exit(99);
        // root enters any folder: vorbik then runs as nobody.
        if (geteuid() == 0 ? setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                                 setresuid(65534, 65534, 65534) != 0
                           : chmod(strFolder.c_str(), 0) != 0)
            _exit(99);
    };
    BINARYRUN run = RunBinary({"\"L\"", "/N", "sleep", "30"}, options);
    chmod(strFolder.c_str(), 0700);
    EXPECT_EQ(run.status, 126) << run.err;
    EXPECT_EQ(run.err, "vorbik: " + strFolder + ": Permission denied\r\n");
    usleep(300000);
    EXPECT_FALSE(server.windowNamed("L"));
}

// A user's remain-on-exit would keep vorbik's window as a dead pane, and an
// invisible session's tmux session for good.
TEST(Tmux, WindowsCloseUnderRemainOnExit)
{
    SERVER server;
    server.run({"set-option", "-g", "remain-on-exit", "on"});
    BINARYRUN run = RunInPane(server, {"\"C\"", "/C", "sleep 1"});
    EXPECT_EQ(run.status, 0) << run.err;
    run = RunInPane(server, {"\"I\"", "/INV", "/C", "sleep 1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(server.run({"list-sessions", "-F", "#{session_name}"})).size(), 2u);
    EXPECT_TRUE(server.windowNamed("C"));
    EXPECT_TRUE(WaitUntil([&] {
        return !server.windowNamed("C") && Lines(server.run({"list-sessions", "-F", "#{session_name}"})).size() == 1;
    }));
    // The user's setting is the user's still.
    EXPECT_EQ(Lines(server.run({"show-options", "-gv", "remain-on-exit"})), Strings{"on"});
}

TEST(Tmux, ShellIsNotRefusedOnTheCallersTerminal)
{
    SERVER server;
    BINARYRUN run = RunInPane(server, {"\"SH\""}, Stdin::Terminal);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(WaitUntil([&] { return server.hasWindow("SH|1|sh"); }));
}

TEST(Tmux, ClosedLineClosesItsWindow)
{
    SERVER server;
    BINARYRUN run = RunInPane(server, {"\"C\"", "/C", "sleep 1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(server.windowNamed("C"));
    EXPECT_TRUE(WaitUntil([&] { return !server.windowNamed("C"); }));
}

TEST(Tmux, InvisibleRunsInNoWindowOfTheCallersSession)
{
    SERVER server;
    const std::string strMark = server.dir().path("ran");
    BINARYRUN run = RunInPane(server, {"\"I\"", "/INV", "/C", "touch " + strMark + "; sleep 30"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(WaitUntil([&] { return access(strMark.c_str(), F_OK) == 0; }));
    EXPECT_FALSE(server.windowNamed("I"));
    EXPECT_EQ(Lines(server.run({"list-sessions", "-F", "#{session_attached}"})).size(), 2u);
}

// The environment of the program that runs in the window named strName.
std::string EnvironmentIn(const SERVER &server, const std::string &strName)
{
    std::string strEnv;
    WaitUntil([&] {
        for (const std::string &strLine :
             Lines(server.run({"list-panes", "-s", "-t", "t", "-F", "#{window_name}|#{pane_pid}"}))) {
            if (strLine.compare(0, strName.size() + 1, strName + "|") != 0)
                continue;
            pid_t pidWrapper = std::stoi(strLine.substr(strName.size() + 1));
            for (const PROCSTAT &stat : ListProcesses())
                if (stat.pidParent == pidWrapper && stat.strName == "sleep") {
                    strEnv = ReadWhole("/proc/" + std::to_string(stat.pid) + "/environ");
                    return !strEnv.empty();
                }
        }
        return false;
    });
    return strEnv;
}

TEST(Tmux, SettingsAreTheWholeEnvironment)
{
    SERVER server;
    const std::string strSettings = server.dir().path("settings");
    std::ofstream(strSettings) << "A=1\r\nPATH=/usr/bin:/bin\nB=two words\n";
    BINARYRUN run = RunInPane(server, {"\"E\"", "/SF", strSettings, "/N", "sleep", "30"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(EnvironmentIn(server, "E"), std::string("A=1\0PATH=/usr/bin:/bin\0B=two words\0", 35));
}

TEST(Tmux, WithoutSettingsTheEnvironmentIsVorbiksWithTheWindowsPane)
{
    SERVER server;
    Strings env = server.paneEnvironment();
    env.push_back("VORBIK_TEST_MARK=a b");
    RUNOPTIONS options;
    options.penv = &env;
    BINARYRUN run = RunBinary({"\"E\"", "/N", "sleep", "30"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string strEnv = EnvironmentIn(server, "E");
    std::string strPane = Lines(server.run({"display-message", "-p", "-t", "t:E", "#{pane_id}"})).at(0);
    EXPECT_NE(strEnv.find(std::string("\0VORBIK_TEST_MARK=a b\0", 22)), std::string::npos);
    EXPECT_NE(strEnv.find("TMUX_PANE=" + strPane + std::string(1, '\0')), std::string::npos) << strPane;
    EXPECT_EQ(strEnv.find("TERM=tmux"), std::string::npos);  // vorbik's has none
}

// The wait, with vorbik typed in a pane: its shell is vorbik's parent. A
// session in the background comes to the front for the wait all the same.
TEST(Tmux, WaitShowsTheSessionsWindowAndEndsWithItsStatus)
{
    for (const char *pszFgBg : {"/F", "/B"}) {
        SCOPED_TRACE(pszFgBg);
        SERVER server;
        const std::string strStatus = server.dir().path("status");
        const std::string strLine = std::string(VORBIK_BINARY) + " '\"W\"' " + pszFgBg +
                                    " /WAIT /C 'sleep 3; exit 5'; echo $? > " + strStatus + "; sleep 30";
        server.run({"new-window", "-n", "caller2", "--", "sh", "-c", strLine});
        EXPECT_TRUE(WaitUntil([&] { return server.current() == "W"; }))
            << testing::PrintToString(server.windows());
        EXPECT_TRUE(WaitUntil([&] { return !ReadWhole(strStatus).empty(); }, 15000));
        EXPECT_EQ(ReadWhole(strStatus), "5\n");
        EXPECT_FALSE(server.windowNamed("W"));
        EXPECT_EQ(server.current(), "caller2");
    }
}

TEST(Tmux, WindowKilledDuringTheWaitEndsItWithAHangUp)
{
    SERVER server;
    RUNOPTIONS options;
    Strings env = server.paneEnvironment();
    options.penv = &env;
    std::chrono::steady_clock::time_point killed;
    options.fnStarted = [&](pid_t) {
        EXPECT_TRUE(WaitUntil([&] { return server.hasWindow("W|1|sleep"); }));
        server.run({"kill-window", "-t", "t:W"});
        killed = std::chrono::steady_clock::now();
    };
    BINARYRUN run = RunBinary({"\"W\"", "/WAIT", "/N", "sleep", "60"}, options);
    EXPECT_EQ(run.status, 129) << run.err;
    // One round of the wait is five seconds.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count(), 7.0);
}

// The window's program is no child of vorbik's: it is ended by its
// session all the same, and its window closes.
TEST(Tmux, EndingSignalToTheWaitEndsTheWindowsProgram)
{
    for (int iSignal : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(iSignal);
        SERVER server;
        RUNOPTIONS options;
        Strings env = server.paneEnvironment();
        options.penv = &env;
        pid_t pidProgram = -1;
        options.fnStarted = [&](pid_t pid) {
            EXPECT_TRUE(WaitUntil([&] {
                for (const PROCSTAT &stat : ListProcesses())
                    if (stat.strName == "sleep" && ReadWhole("/proc/" + std::to_string(stat.pid) + "/cmdline") ==
                                                       std::string("sleep\0" "61\0", 9)) {
                        PROCSTAT statWrapper;
                        if (ReadProcStat(stat.pidParent, &statWrapper) && statWrapper.sid == stat.sid &&
                            server.hasWindow("W|1|sleep")) {
                            pidProgram = stat.pid;
                            return true;
                        }
                    }
                return false;
            }));
            kill(pid, iSignal);
        };
        BINARYRUN run = RunBinary({"\"W\"", "/WAIT", "/N", "sleep", "61"}, options);
        EXPECT_EQ(run.status, 128 + iSignal) << run.err;
        EXPECT_GT(pidProgram, 0);
        EXPECT_TRUE(WaitUntil([&] { return !ProcessRuns(pidProgram); }));
        EXPECT_TRUE(WaitUntil([&] { return !server.windowNamed("W"); }));
    }
}

TEST(Tmux, StaleServerLeavesTheNextPlaceWithOneLine)
{
    SERVER server;
    const std::string strMark = server.dir().path("ran");
    std::ofstream(server.dir().path("file")) << "\n";
    // A socket that is gone, and a path that no server listens on.
    for (const std::string &strSocket : {server.dir().path("gone"), server.dir().path("file")}) {
        SCOPED_TRACE(strSocket);
        Strings env = server.paneEnvironment(strSocket);
        RUNOPTIONS options;
        options.penv = &env;
        BINARYRUN run = RunBinary({"/C", "touch " + strMark}, options);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "vorbik: the tmux server at " + strSocket +
                               " does not answer: the session does not run in a tmux window\r\n");
        EXPECT_LT(run.seconds, 2.0);
        EXPECT_TRUE(WaitUntil([&] { return access(strMark.c_str(), F_OK) == 0; }));
        unlink(strMark.c_str());
    }
}

TEST(Tmux, StoppedServerIsLeftAfterASecond)
{
    SERVER server;
    pid_t pidServer = std::stoi(Lines(server.run({"display-message", "-p", "#{pid}"})).at(0));
    const std::string strMark = server.dir().path("ran");
    ASSERT_EQ(kill(pidServer, SIGSTOP), 0);
    BINARYRUN run = RunInPane(server, {"/C", "touch " + strMark});
    kill(pidServer, SIGCONT);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("does not answer"), std::string::npos) << run.err;
    EXPECT_LT(run.seconds, 2.0);
    EXPECT_TRUE(WaitUntil([&] { return access(strMark.c_str(), F_OK) == 0; }));
}

TEST(Tmux, DesktopPlaceIsChosenByTheEnvironment)
{
    SERVER server;
    Strings env = server.paneEnvironment();
    env.push_back("VORBIK_PLACE=desktop");
    RUNOPTIONS options;
    options.penv = &env;
    const std::string strMark = server.dir().path("ran");
    BINARYRUN run = RunBinary({"\"D\"", "/C", "touch " + strMark}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(WaitUntil([&] { return access(strMark.c_str(), F_OK) == 0; }));
    EXPECT_FALSE(server.windowNamed("D"));
}

}  // namespace
