// The session wrapper end to end: the test plays vorbik's side of the
// channel and runs the real vorbik-session on a pseudo-terminal of its own,
// as a terminal window runs it; then the channel's records on their own.
// This binary doubles as a program for the wrapper that records what it
// was given and where it runs.
#include "channel.h"
#include "support.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

using namespace std::string_literals;

// Beside the record, where the assertions look for them.
static void PrintTo(const SESSIONSTATUS &status, std::ostream *os)
{
    *os << (status.fSignal ? "{signal, " : "{exit, ") << status.value << "}";
}

static bool operator==(const SESSIONSTATUS &a, const SESSIONSTATUS &b)
{
    return a.fSignal == b.fSignal && a.value == b.value;
}

namespace {

constexpr int msLong = 20000;  // what must happen does so well within this, even on a loaded host
constexpr char kRecordWord[] = "record-helper";
constexpr int fdStray = 9;  // a descriptor that the wrapper inherits and the program must not
constexpr uid_t uidNobody = 65534;

using CLOCK = std::chrono::steady_clock;

int msSince(CLOCK::time_point start)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(CLOCK::now() - start).count());
}

// The environment that the wrapper runs with, and so the one that a
// program inherits; the sanitizers' settings go along.
std::vector<std::string> wrapperEnvironment()
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "VORBIK_MARK=inherited"};
    for (const char *pszName : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *pszValue = getenv(pszName))
            env.push_back(std::string(pszName) + "=" + pszValue);
    return env;
}

// vorbik-session on a new pseudo-terminal, its controlling terminal and
// standard handles, as a terminal window runs it; the test holds the
// terminal's other side and vorbik's side of the channel. Whatever it
// started ends with it.
struct WRAPPER {
    DESCRIPTOR listening, channel;
    TERMINAL terminal;             // its master side is read without waiting
    std::string strName;           // the channel's
    std::vector<std::string> env;  // the wrapper's own environment
    pid_t pid = -1;                // the wrapper, while it has not been reaped
    pid_t sid = -1;                // its session: everything it started
    int iExit = -1;                // its exit status as a shell reports it, once reaped
    bool fMasterEnded = false;     // the terminal's side has nothing more to read
    std::string strOutput;         // what reached the terminal

    WRAPPER(const WRAPPER &) = delete;
    WRAPPER &operator=(const WRAPPER &) = delete;
    WRAPPER() = default;
    // The terminal hangs up last, once nothing of the session is left to
    // take the hang-up.
    ~WRAPPER()
    {
        channel.reset();
        listening.reset();
        if (sid > 0)
            EndSession(sid);
        if (pid > 0)
            (void)waitpid(pid, nullptr, 0);
    }

    // Starts the wrapper with its arguments after its name; null: the
    // channel's name alone.
    bool start(const std::vector<std::string> *pargs = nullptr)
    {
        int fd = ChannelListen(&strName);
        if (fd < 0)
            return false;
        listening.reset(fd);
        int flags = fcntl(terminal.fdMaster(), F_GETFL);
        if (flags < 0 || fcntl(terminal.fdMaster(), F_SETFL, flags | O_NONBLOCK) != 0)
            return false;
        std::vector<std::string> argStrings = {VORBIK_SESSION_BINARY};
        if (pargs != nullptr)
            argStrings.insert(argStrings.end(), pargs->begin(), pargs->end());
        else
            argStrings.push_back(strName);
        env = wrapperEnvironment();
        ARGV argv(std::move(argStrings)), envp(env);

        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            // A session of its own with the terminal as its controlling
            // one, the signals at their defaults: as a terminal window
            // starts its program.
            setsid();
            int fdSlave = open(terminal.slave().c_str(), O_RDWR | O_NOCTTY);
            if (fdSlave < 0 || ioctl(fdSlave, TIOCSCTTY, 0) != 0)
                _exit(120);
            for (int fdStd = 0; fdStd < 3; fdStd++)
                dup2(fdSlave, fdStd);
            if (fdSlave > 2)
                close(fdSlave);
            int fdNull = open("/dev/null", O_RDONLY);
            dup2(fdNull, fdStray);
            for (int iSignal = 1; iSignal < NSIG; iSignal++)
                signal(iSignal, SIG_DFL);
            sigset_t sigsNone;
            sigemptyset(&sigsNone);
            sigprocmask(SIG_SETMASK, &sigsNone, nullptr);
            execve(argv.data()[0], argv.data(), envp.data());
            _exit(121);
        }
        sid = pid;
        return true;
    }

    // Reads what the terminal shows, waiting ms at most for something to
    // come there or, with fChannel, on the channel; whether the terminal
    // had something.
    bool pump(int ms, bool fChannel)
    {
        struct pollfd apfd[2] = {{fMasterEnded ? -1 : terminal.fdMaster(), POLLIN, 0},
                                 {fChannel ? channel.fd : -1, POLLIN, 0}};
        if (poll(apfd, 2, ms) <= 0 || apfd[0].revents == 0)
            return false;
        char ach[4096];
        ssize_t cb;
        while ((cb = read(terminal.fdMaster(), ach, sizeof ach)) > 0)
            strOutput.append(ach, static_cast<size_t>(cb));
        if (cb == 0 || (errno != EAGAIN && errno != EINTR)) {
            // EIO: nothing holds the terminal's other side. Before the
            // wrapper has opened it, that is no end.
            if (pid < 0)
                fMasterEnded = true;
            else
                usleep(5000);
        }
        return true;
    }

    bool exited()
    {
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
            iExit = ShellStatus(status);
            pid = -1;
        }
        return pid < 0;
    }

    // Waits for the wrapper's connection. The waits below pace themselves
    // by their polls: WaitUntil adds none of its own.
    bool accept()
    {
        int fd = -EAGAIN;
        (void)WaitUntil([&] {
            if (exited())
                return true;
            fd = ChannelAccept(listening.fd);
            if (fd != -EAGAIN)
                return true;
            struct pollfd pfd = {listening.fd, POLLIN, 0};
            (void)poll(&pfd, 1, 20);
            pump(0, false);
            return false;
        }, msLong, 0);
        if (fd < 0)
            return false;
        channel.reset(fd);
        return true;
    }

    // Starts the wrapper and hands it the session.
    bool run(const SESSIONREQUEST &req)
    {
        return start() && accept() && ChannelSendRequest(channel.fd, req) == 0;
    }

    CHANNELSTATE awaitStatus(SESSIONSTATUS *pstatus)
    {
        CHANNELSTATE state = CHANNEL_RUNNING;
        (void)WaitUntil([&] {
            state = ChannelPollStatus(channel.fd, pstatus);
            if (state != CHANNEL_RUNNING)
                return true;
            pump(50, true);
            return false;
        }, msLong, 0);
        return state;
    }

    // The wrapper's exit status, or -1 when it did not end in time; what it
    // left on the terminal is read.
    int awaitExit()
    {
        (void)WaitUntil([&] {
            if (exited())
                return true;
            pump(20, false);
            return false;
        }, msLong, 0);
        // What is still on its way to the terminal's side.
        while (pid < 0 && !fMasterEnded && terminal.fdMaster() >= 0 && pump(200, false))
            ;
        return iExit;
    }

    bool awaitOutput(const std::string &str)
    {
        (void)WaitUntil([&] {
            if (strOutput.find(str) != std::string::npos || fMasterEnded)
                return true;
            pump(20, false);
            return false;
        }, msLong, 0);
        return strOutput.find(str) != std::string::npos;
    }

    // The number after "ready " that a program printed once it waits.
    pid_t awaitReady()
    {
        if (!awaitOutput("ready "))
            return -1;
        (void)WaitUntil([&] {
            if (strOutput.find('\n', strOutput.find("ready ")) != std::string::npos)
                return true;
            pump(20, false);
            return false;
        }, msLong, 0);
        return static_cast<pid_t>(atol(strOutput.c_str() + strOutput.find("ready ") + 6));
    }
};

bool sendBytes(int fd, const std::string &str)
{
    return send(fd, str.data(), str.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(str.size());
}

SESSIONREQUEST requestOf(const std::string &strPath, const std::vector<std::string> &args,
                         const std::string &strDir = "")
{
    SESSIONREQUEST req;
    req.strPath = strPath;
    req.args = args;
    req.strDir = strDir;
    return req;
}

SESSIONREQUEST shellLine(const std::string &strLine)
{
    return requestOf("/bin/sh", {"sh", "-c", strLine});
}

// ---- The program's end, as the wrapper reports it

struct EndCase {
    const char *pszName;
    std::string strPath;  // '@' stands for the test's folder, here and below
    std::vector<std::string> args;
    std::string strDir;
    SESSIONSTATUS status;
    std::string strSaid;  // a line that the terminal shows; empty: none is looked for
};

void PrintTo(const EndCase &c, std::ostream *os)
{
    *os << c.pszName;
}

std::string placed(std::string str, const std::string &strFolder)
{
    for (size_t i; (i = str.find('@')) != std::string::npos;)
        str.replace(i, 1, strFolder);
    return str;
}

class WrapperEnd : public testing::TestWithParam<EndCase> {};

TEST_P(WrapperEnd, IsReportedAndIsTheExitStatus)
{
    const EndCase &c = GetParam();
    TEMPDIR folder;
    ASSERT_FALSE(folder.path().empty());
    // A script without "#!" and a file that nobody may execute.
    ASSERT_TRUE(WriteFile(folder.path("script"), "exit \"$1\"\n", 0755));
    ASSERT_TRUE(WriteFile(folder.path("plain"), "#!/bin/sh\nexit 0\n", 0644));
    std::vector<std::string> args;
    for (const std::string &str : c.args)
        args.push_back(placed(str, folder.path()));

    WRAPPER wrapper;
    ASSERT_TRUE(wrapper.run(requestOf(placed(c.strPath, folder.path()), args, placed(c.strDir, folder.path()))))
        << wrapper.strOutput;
    SESSIONSTATUS status = {};
    ASSERT_EQ(wrapper.awaitStatus(&status), CHANNEL_ENDED) << wrapper.strOutput;
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(wrapper.awaitExit(), c.status.fSignal ? 128 + c.status.value : c.status.value);
    if (!c.strSaid.empty()) {
        EXPECT_NE(wrapper.strOutput.find(placed(c.strSaid, folder.path()) + "\r\n"), std::string::npos)
            << wrapper.strOutput;
    }
}

const EndCase kEndCases[] = {
    {"ExitCode", "/bin/sh", {"sh", "-c", "exit 3"}, "", {false, 3}, ""},
    {"Signal", "/bin/sh", {"sh", "-c", "kill -TERM $$"}, "", {true, SIGTERM}, ""},
    {"ProgramNotFound", "@/missing", {"missing"}, "", {false, 127},
     "vorbik-session: @/missing: No such file or directory"},
    {"PathThroughAFile", "@/script/x", {"x"}, "", {false, 127}, "vorbik-session: @/script/x: Not a directory"},
    {"ProgramNotExecutable", "@/plain", {"plain"}, "", {false, 126}, "vorbik-session: @/plain: Permission denied"},
    {"ScriptWithoutHashBangRunsThroughTheShell", "@/script", {"script", "9"}, "", {false, 9}, ""},
    {"DirectoryMissing", "/bin/sh", {"sh", "-c", "exit 0"}, "@/missing", {false, 126},
     "vorbik-session: @/missing: No such file or directory"},
};

INSTANTIATE_TEST_SUITE_P(Cases, WrapperEnd, testing::ValuesIn(kEndCases),
                         [](const testing::TestParamInfo<EndCase> &info) { return info.param.pszName; });

// ---- Where and how the program runs

// What the recording program found, written to a file by this binary. The
// host tests' recording helper (host_helper.h) is made for vorbik's own
// starts; this one records what the wrapper must set up besides: the
// working folder, the terminal's foreground group, the signal mask and what
// is ignored, and the whole argument vector.
struct RECORD {
    long pid = 0, pgid = 0, sid = 0, foreground = 0;
    std::string strCwd, strBlocked, strIgnored;
    std::vector<int> fds;  // beyond the three standard handles
    std::vector<std::string> args, env;
};

int runRecordHelper(int argc, char *argv[])
{
    std::string str;
    auto add = [&str](const char *pszKey, const std::string &strValue) { str += pszKey + (" " + strValue) + "\n"; };
    add("pid", std::to_string(getpid()));
    add("pgid", std::to_string(getpgrp()));
    add("sid", std::to_string(getsid(0)));
    add("foreground", std::to_string(tcgetpgrp(STDIN_FILENO)));
    char szCwd[PATH_MAX];
    add("cwd", getcwd(szCwd, sizeof szCwd) != nullptr ? szCwd : "?");
    // As the exec left them: the mask, and what it ignores.
    {
        std::ifstream status("/proc/self/status");
        for (std::string strLine; std::getline(status, strLine);) {
            if (strLine.rfind("SigBlk:", 0) == 0)
                add("blocked", strLine.substr(strLine.find_first_not_of(" \t", 7)));
            if (strLine.rfind("SigIgn:", 0) == 0)
                add("ignored", strLine.substr(strLine.find_first_not_of(" \t", 7)));
        }
    }
    if (DIR *pdir = opendir("/proc/self/fd")) {
        while (dirent *pent = readdir(pdir)) {
            int fd = atoi(pent->d_name);
            if (pent->d_name[0] != '.' && fd > 2 && fd != dirfd(pdir))
                add("fd", pent->d_name);
        }
        closedir(pdir);
    }
    for (int i = 0; i < argc; i++)
        add("arg", argv[i]);
    for (char **ppsz = environ; *ppsz != nullptr; ppsz++)
        add("env", *ppsz);
    std::string strFile = argv[2], strPart = strFile + ".part";
    std::ofstream(strPart) << str;
    return rename(strPart.c_str(), strFile.c_str()) == 0 ? 0 : 1;
}

bool readRecord(const std::string &strFile, RECORD *prec)
{
    std::ifstream in(strFile);
    if (!in)
        return false;
    for (std::string strLine; std::getline(in, strLine);) {
        size_t i = strLine.find(' ');
        std::string strKey = strLine.substr(0, i), strValue = i == std::string::npos ? "" : strLine.substr(i + 1);
        if (strKey == "pid")
            prec->pid = atol(strValue.c_str());
        else if (strKey == "pgid")
            prec->pgid = atol(strValue.c_str());
        else if (strKey == "sid")
            prec->sid = atol(strValue.c_str());
        else if (strKey == "foreground")
            prec->foreground = atol(strValue.c_str());
        else if (strKey == "cwd")
            prec->strCwd = strValue;
        else if (strKey == "blocked")
            prec->strBlocked = strValue;
        else if (strKey == "ignored")
            prec->strIgnored = strValue;
        else if (strKey == "fd")
            prec->fds.push_back(atoi(strValue.c_str()));
        else if (strKey == "arg")
            prec->args.push_back(strValue);
        else if (strKey == "env")
            prec->env.push_back(strValue);
    }
    return true;
}

// Runs the recording program through the wrapper with these arguments
// after its own, and reads back what it found.
void runRecorded(const TEMPDIR &folder, SESSIONREQUEST req, WRAPPER *pwrapper, RECORD *prec)
{
    std::string strFile = folder.path("record");
    req.strPath = SelfPath();
    req.args.insert(req.args.begin(), {"recorder", kRecordWord, strFile});
    ASSERT_TRUE(pwrapper->run(req)) << pwrapper->strOutput;
    SESSIONSTATUS status = {};
    ASSERT_EQ(pwrapper->awaitStatus(&status), CHANNEL_ENDED) << pwrapper->strOutput;
    EXPECT_EQ(status, (SESSIONSTATUS{false, 0})) << pwrapper->strOutput;
    ASSERT_TRUE(readRecord(strFile, prec)) << "the program did not run: " << pwrapper->strOutput;
}

TEST(Wrapper, ProgramRunsInTheForegroundOfTheTerminalWithNothingOfTheWrapper)
{
    TEMPDIR folder;
    ASSERT_FALSE(folder.path().empty());
    // As getcwd gives it: TMPDIR may lead there through a link.
    const std::string strWhere = std::filesystem::canonical(folder.path()).string() + "/where it runs";
    ASSERT_EQ(mkdir(strWhere.c_str(), 0700), 0);
    SESSIONREQUEST req;
    req.args = {"two words", "", "\xc3\xbc", "-c"};
    req.strDir = strWhere;
    WRAPPER wrapper;
    RECORD rec;
    ASSERT_NO_FATAL_FAILURE(runRecorded(folder, req, &wrapper, &rec));

    EXPECT_EQ(rec.args, (std::vector<std::string>{"recorder", kRecordWord, folder.path("record"), "two words", "",
                                                  "\xc3\xbc", "-c"}));
    EXPECT_EQ(rec.strCwd, req.strDir);
    // In a group of its own within the wrapper's session, and that group
    // is the one the terminal's keys reach.
    EXPECT_EQ(rec.sid, wrapper.sid);
    EXPECT_EQ(rec.pgid, rec.pid);
    EXPECT_EQ(rec.foreground, rec.pgid);
    // The wrapper's channel and what it inherited stay with it; the signals
    // it ignores or blocks are the program's defaults again.
    EXPECT_EQ(rec.fds, std::vector<int>{});
    EXPECT_EQ(rec.strBlocked, "0000000000000000");
    EXPECT_EQ(rec.strIgnored, "0000000000000000");
    EXPECT_EQ(wrapper.awaitExit(), 0);
}

TEST(Wrapper, EnvironmentIsExactOrInherited)
{
    struct ENVCASE {
        const char *pszName;
        bool fEnvironment;
        std::vector<std::string> env;
        bool fInherited;  // the program has the wrapper's own
    };
    const ENVCASE aCases[] = {
        {"Exact", true, {"B=two words", "A=1", "EMPTY=", "C=x=y"}, false},
        {"ExactAndEmpty", true, {}, false},
        {"Inherited", false, {"NOT_SENT=1"}, true},
    };
    for (const ENVCASE &c : aCases) {
        SCOPED_TRACE(c.pszName);
        TEMPDIR folder;
        ASSERT_FALSE(folder.path().empty());
        SESSIONREQUEST req;
        req.fEnvironment = c.fEnvironment;
        req.env = c.env;
        WRAPPER wrapper;
        RECORD rec;
        ASSERT_NO_FATAL_FAILURE(runRecorded(folder, req, &wrapper, &rec));
        EXPECT_EQ(rec.env, c.fInherited ? wrapper.env : c.env);
    }
}

// ---- Signals and the terminal

enum class ACT { HangUp, Interrupt, Terminate };

struct SignalCase {
    const char *pszName;
    std::string strLine;  // prints "ready PID" once it waits
    ACT act;
    SESSIONSTATUS status;
};

void PrintTo(const SignalCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class WrapperSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(WrapperSignal, EndsTheProgramAndIsReported)
{
    const SignalCase &c = GetParam();
    WRAPPER wrapper;
    ASSERT_TRUE(wrapper.run(shellLine(c.strLine))) << wrapper.strOutput;
    pid_t pidProgram = wrapper.awaitReady();
    ASSERT_GT(pidProgram, 0) << wrapper.strOutput;

    auto start = CLOCK::now();
    switch (c.act) {
    case ACT::HangUp:
        wrapper.terminal.hangUp();  // the window closes
        break;
    case ACT::Interrupt:
        ASSERT_EQ(write(wrapper.terminal.fdMaster(), "\x03", 1), 1);
        break;
    case ACT::Terminate:
        ASSERT_EQ(kill(wrapper.pid, SIGTERM), 0);
        break;
    }
    SESSIONSTATUS status = {};
    ASSERT_EQ(wrapper.awaitStatus(&status), CHANNEL_ENDED) << wrapper.strOutput;
    // Far sooner than the program's own wait would end.
    EXPECT_LT(msSince(start), 10000);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(wrapper.awaitExit(), 128 + c.status.value);
    EXPECT_FALSE(ProcessRuns(pidProgram));
}

const SignalCase kSignalCases[] = {
    {"HangUpEndsTheProgram", "printf 'ready %s\\n' $$; exec sleep 60", ACT::HangUp, {true, SIGHUP}},
    {"HangUpIsReportedWhateverTheProgramsEnd", "trap 'exit 0' HUP; printf 'ready %s\\n' $$; while :; do sleep 1; done",
     ACT::HangUp, {true, SIGHUP}},
    {"InterruptReachesTheProgramAlone", "printf 'ready %s\\n' $$; exec sleep 60", ACT::Interrupt, {true, SIGINT}},
    {"TerminationRequestIsPassedOn", "printf 'ready %s\\n' $$; exec sleep 60", ACT::Terminate, {true, SIGTERM}},
};

INSTANTIATE_TEST_SUITE_P(Cases, WrapperSignal, testing::ValuesIn(kSignalCases),
                         [](const testing::TestParamInfo<SignalCase> &info) { return info.param.pszName; });

TEST(Wrapper, StoppedProgramIsContinued)
{
    // Ctrl-Z stops the program; nothing but the wrapper can continue it.
    // The shell waits in a builtin: a child that the shell has forked and
    // not yet run would stop where its parent waits for it unseen.
    WRAPPER wrapper;
    ASSERT_TRUE(
        wrapper.run(shellLine("trap 'echo continued; exit 4' CONT; printf 'ready %s\\n' $$; read line; exit 5")));
    ASSERT_GT(wrapper.awaitReady(), 0) << wrapper.strOutput;
    ASSERT_EQ(write(wrapper.terminal.fdMaster(), "\x1a", 1), 1);
    SESSIONSTATUS status = {};
    ASSERT_EQ(wrapper.awaitStatus(&status), CHANNEL_ENDED) << wrapper.strOutput;
    EXPECT_EQ(status, (SESSIONSTATUS{false, 4}));
    EXPECT_EQ(wrapper.awaitExit(), 4);
    EXPECT_NE(wrapper.strOutput.find("continued"), std::string::npos) << wrapper.strOutput;
}

// ---- No session: nothing to run, nobody to report to

enum class FAULT { NoName, NobodyListens, ClosedAtOnce, Malformed };

TEST(Wrapper, WithoutASessionSaysWhyAndEndsWith2)
{
    struct FAULTCASE {
        const char *pszName;
        FAULT fault;
        const char *pszSaid;
    };
    const FAULTCASE aCases[] = {
        {"NoName", FAULT::NoName, "vorbik-session: usage: vorbik-session NAME"},
        {"NobodyListens", FAULT::NobodyListens, "Connection refused"},
        {"ClosedAtOnce", FAULT::ClosedAtOnce, "vorbik-session: no session came from vorbik: Connection reset by peer"},
        {"Malformed", FAULT::Malformed, "vorbik-session: no session came from vorbik: Protocol error"},
    };
    for (const FAULTCASE &c : aCases) {
        SCOPED_TRACE(c.pszName);
        WRAPPER wrapper;
        std::vector<std::string> args;
        if (c.fault == FAULT::NobodyListens) {
            // A name that was just free again.
            std::string strName;
            DESCRIPTOR fd(ChannelListen(&strName));
            args.push_back(strName);
        }
        ASSERT_TRUE(wrapper.start(c.fault == FAULT::NoName || c.fault == FAULT::NobodyListens ? &args : nullptr));
        if (c.fault == FAULT::ClosedAtOnce || c.fault == FAULT::Malformed) {
            ASSERT_TRUE(wrapper.accept());
            if (c.fault == FAULT::Malformed) {
                ASSERT_TRUE(sendBytes(wrapper.channel.fd, "\x04\0\0\0Q\0\0\0"s));
            }
            wrapper.channel.reset();
        }
        EXPECT_EQ(wrapper.awaitExit(), 2);
        EXPECT_EQ(wrapper.strOutput.rfind("vorbik-session: ", 0), 0u) << wrapper.strOutput;
        EXPECT_NE(wrapper.strOutput.find(c.pszSaid), std::string::npos) << wrapper.strOutput;
        EXPECT_EQ(wrapper.strOutput.find("\r\n"), wrapper.strOutput.size() - 2) << "one line: " << wrapper.strOutput;
    }
}

// ---- The channel on its own

// A connected pair through the real listener: vorbik's end and the wrapper's.
struct CHANNELPAIR {
    DESCRIPTOR listening, vorbik, wrapper;
    std::string strName;
    bool connect()
    {
        listening.reset(ChannelListen(&strName));
        if (listening.fd < 0)
            return false;
        wrapper.reset(ChannelConnect(strName.c_str()));
        if (wrapper.fd < 0)
            return false;
        vorbik.reset(ChannelAccept(listening.fd));
        return vorbik.fd >= 0;
    }
};

// The bytes that the other end has sent so far, without waiting.
std::string bytesWaiting(int fd)
{
    std::string str;
    char ach[4096];
    ssize_t cb;
    while ((cb = recv(fd, ach, sizeof ach, MSG_DONTWAIT)) > 0)
        str.append(ach, static_cast<size_t>(cb));
    return str;
}

std::string lengthOf(uint32_t cb)
{
    return {static_cast<char>(cb), static_cast<char>(cb >> 8), static_cast<char>(cb >> 16), static_cast<char>(cb >> 24)};
}

TEST(Channel, ListenerHasAFreshNameAndWaitsForNothing)
{
    std::string strName1, strName2;
    DESCRIPTOR fd1(ChannelListen(&strName1)), fd2(ChannelListen(&strName2));
    ASSERT_GE(fd1.fd, 0);
    ASSERT_GE(fd2.fd, 0);
    for (const std::string &str : {strName1, strName2}) {
        EXPECT_EQ(str.size(), 7u + 32u) << str;
        EXPECT_EQ(str.rfind("vorbik-", 0), 0u) << str;
        EXPECT_EQ(str.find_first_not_of("0123456789abcdef", 7), std::string::npos) << str;
    }
    EXPECT_NE(strName1, strName2);
    EXPECT_NE(fcntl(fd1.fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(fd1.fd, F_GETFL) & O_NONBLOCK, 0);
    auto start = CLOCK::now();
    EXPECT_EQ(ChannelAccept(fd1.fd), -EAGAIN);
    EXPECT_LT(msSince(start), 1000);

    CHANNELPAIR pair;
    ASSERT_TRUE(pair.connect());
    EXPECT_NE(fcntl(pair.vorbik.fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(pair.wrapper.fd, F_GETFD) & FD_CLOEXEC, 0);
}

TEST(Channel, AwaitEndsWithTheConnectionTheEndOrTheTime)
{
    std::string strName;
    DESCRIPTOR listening(ChannelListen(&strName));
    ASSERT_GE(listening.fd, 0);
    auto start = CLOCK::now();
    EXPECT_EQ(ChannelAwait(listening.fd, 100, [] { return false; }), -ETIMEDOUT);
    EXPECT_GE(msSince(start), 100);
    EXPECT_LT(msSince(start), 2000);
    int cAsked = 0;
    EXPECT_EQ(ChannelAwait(listening.fd, 10000, [&] { return ++cAsked == 3; }), -ECHILD);
    EXPECT_EQ(cAsked, 3);
    // A wrapper that connects while the wait runs is taken.
    DESCRIPTOR wrapper(-1);
    DESCRIPTOR accepted(ChannelAwait(listening.fd, 10000, [&] {
        if (wrapper.fd < 0)
            wrapper.reset(ChannelConnect(strName.c_str()));
        return false;
    }));
    EXPECT_GE(wrapper.fd, 0);
    EXPECT_GE(accepted.fd, 0);
}

void expectSameRequest(const SESSIONREQUEST &a, const SESSIONREQUEST &b)
{
    EXPECT_EQ(a.strPath, b.strPath);
    EXPECT_EQ(a.args, b.args);
    EXPECT_EQ(a.fEnvironment, b.fEnvironment);
    EXPECT_EQ(a.env, b.env);
    EXPECT_EQ(a.strDir, b.strDir);
    EXPECT_EQ(a.fDos, b.fDos);
    EXPECT_EQ(a.dos.strScreen, b.dos.strScreen);
    EXPECT_EQ(a.dos.fCapture, b.dos.fCapture);
    EXPECT_EQ(a.dos.fKeep, b.dos.fKeep);
    EXPECT_EQ(a.dos.strConf, b.dos.strConf);
    EXPECT_EQ(a.dos.strSetUp, b.dos.strSetUp);
    EXPECT_EQ(a.dos.strCommand, b.dos.strCommand);
}

TEST(Channel, RequestComesAcrossWhole)
{
    struct TRIPCASE {
        const char *pszName;
        SESSIONREQUEST req, reqReceived;
    };
    SESSIONREQUEST full = {"/bin/two words", {"prog", "", "two words", "\xc3\xbc\xe2\x82\xac"}, true,
                           {"A=1", "EMPTY=", "B=x=y"}, "/tmp/a folder"};
    SESSIONREQUEST exactEmpty = {"/bin/true", {"true"}, true, {}, ""};
    SESSIONREQUEST inherited = {"/bin/true", {"true"}, false, {"NOT_SENT=1"}, ""};
    SESSIONREQUEST inheritedReceived = inherited;
    inheritedReceived.env.clear();
    // Just within the bound: many reads on the receiving side.
    SESSIONREQUEST large = {"p", {}, false, {}, ""};
    while ((large.args.size() + 1) * 1022 + 3 <= cbRequestMax)
        large.args.push_back(std::string(1020, static_cast<char>('a' + large.args.size() % 26)));
    SESSIONREQUEST dos = {"/usr/bin/dosbox", {"/usr/bin/dosbox"}, false, {}, "", true,
                          {"window", true, true, "[sdl]\nfullscreen=false\n", "@set A=1\r\n", "echo 100%"}};
    SESSIONREQUEST dosBare = {"/usr/bin/dosbox", {"/usr/bin/dosbox"}, false, {}, "", true,
                              {"none", false, false, "", "", ""}};
    const TRIPCASE aCases[] = {
        {"Full", full, full},
        {"DosSession", dos, dos},
        {"DosSessionWithNothingToSet", dosBare, dosBare},
        {"ExactAndEmptyEnvironment", exactEmpty, exactEmpty},
        {"InheritedEnvironmentSendsNoEntries", inherited, inheritedReceived},
        {"Large", large, large},
    };
    for (const TRIPCASE &c : aCases) {
        SCOPED_TRACE(c.pszName);
        CHANNELPAIR pair;
        ASSERT_TRUE(pair.connect());
        std::atomic<int> errSend{-1};
        std::thread sender([&] { errSend = ChannelSendRequest(pair.vorbik.fd, c.req); });
        SESSIONREQUEST req;
        int err = ChannelReceiveRequest(pair.wrapper.fd, &req, msLong);
        sender.join();
        ASSERT_EQ(errSend, 0);
        ASSERT_EQ(err, 0);
        expectSameRequest(req, c.reqReceived);
    }
}

TEST(Channel, BytesAreTheDocumentedOnes)
{
    CHANNELPAIR pair;
    ASSERT_TRUE(pair.connect());
    SESSIONREQUEST req = {"/bin/x", {"x", "-y"}, true, {"A=1"}, "/d"};
    ASSERT_EQ(ChannelSendRequest(pair.vorbik.fd, req), 0);
    const std::string strRecords = "P/bin/x\0Ax\0A-y\0D/d\0X\0EA=1\0"s;
    EXPECT_EQ(bytesWaiting(pair.wrapper.fd), lengthOf(static_cast<uint32_t>(strRecords.size())) + strRecords);

    ASSERT_EQ(ChannelSendStatus(pair.wrapper.fd, SESSIONSTATUS{true, 9}), 0);
    EXPECT_EQ(bytesWaiting(pair.vorbik.fd), "\1\0\0\0\x09\0\0\0"s);
    ASSERT_EQ(ChannelSendStatus(pair.wrapper.fd, SESSIONSTATUS{false, 255}), 0);
    EXPECT_EQ(bytesWaiting(pair.vorbik.fd), "\0\0\0\0\xff\0\0\0"s);
}

TEST(Channel, DosSessionsBytesAreTheDocumentedOnes)
{
    CHANNELPAIR pair;
    ASSERT_TRUE(pair.connect());
    SESSIONREQUEST req = {"/bin/e", {"e"}, false, {}, "", true, {"fullscreen", true, true, "c", "u", "l"}};
    ASSERT_EQ(ChannelSendRequest(pair.vorbik.fd, req), 0);
    const std::string strRecords = "P/bin/e\0Ae\0Sfullscreen\0O\0K\0Cc\0Uu\0Ll\0"s;
    EXPECT_EQ(bytesWaiting(pair.wrapper.fd), lengthOf(static_cast<uint32_t>(strRecords.size())) + strRecords);
    // Without output copied, a prompt kept, set-up lines or a command line.
    req.dos = {"none", false, false, "", "", ""};
    ASSERT_EQ(ChannelSendRequest(pair.vorbik.fd, req), 0);
    const std::string strBare = "P/bin/e\0Ae\0Snone\0C\0"s;
    EXPECT_EQ(bytesWaiting(pair.wrapper.fd), lengthOf(static_cast<uint32_t>(strBare.size())) + strBare);
}

TEST(Channel, RequestThatCannotBeSentSendsNothing)
{
    struct REFUSECASE {
        const char *pszName;
        SESSIONREQUEST req;
        int err;
    };
    SESSIONREQUEST tooLong = {"p", {"p", std::string(cbRequestMax, 'a')}, false, {}, ""};
    const REFUSECASE aCases[] = {
        {"NoArgument", {"/bin/true", {}, false, {}, ""}, EINVAL},
        {"NulInPath", {"/bin/t\0rue"s, {"true"}, false, {}, ""}, EINVAL},
        {"NulInArgument", {"/bin/true", {"true", "a\0b"s}, false, {}, ""}, EINVAL},
        {"NulInEntry", {"/bin/true", {"true"}, true, {"A=\0"s}, ""}, EINVAL},
        {"NulInDirectory", {"/bin/true", {"true"}, false, {}, "/t\0"s}, EINVAL},
        {"FolderNamedAndPassed", {"/bin/true", {"true"}, false, {}, "/t", false, {}, 0}, EINVAL},
        {"NulInDosCommand", {"/bin/true", {"true"}, false, {}, "", true, {"none", false, false, "", "", "a\0"s}},
         EINVAL},
        {"LongerThanTheBound", tooLong, E2BIG},
    };
    for (const REFUSECASE &c : aCases) {
        SCOPED_TRACE(c.pszName);
        CHANNELPAIR pair;
        ASSERT_TRUE(pair.connect());
        EXPECT_EQ(ChannelSendRequest(pair.vorbik.fd, c.req), -c.err);
        EXPECT_EQ(bytesWaiting(pair.wrapper.fd), "");
    }
}

// The folder goes as a descriptor with the request's first bytes: the
// wrapper gets one of its own, close-on-exec, of the same folder, also
// where the folder has no name any more.
TEST(Channel, FolderGoesAsADescriptor)
{
    TEMPDIR folder;
    const std::string strGone = folder.path("gone");
    ASSERT_EQ(mkdir(strGone.c_str(), 0700), 0);
    DESCRIPTOR dir(open(strGone.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(dir.fd, 0);
    ASSERT_EQ(rmdir(strGone.c_str()), 0);
    struct stat stSent = {};
    ASSERT_EQ(fstat(dir.fd, &stSent), 0);
    CHANNELPAIR pair;
    ASSERT_TRUE(pair.connect());
    SESSIONREQUEST reqSent = {"/bin/x", {"x"}, false, {}, "", false, {}, dir.fd};
    ASSERT_EQ(ChannelSendRequest(pair.vorbik.fd, reqSent), 0);
    SESSIONREQUEST req;
    ASSERT_EQ(ChannelReceiveRequest(pair.wrapper.fd, &req, msLong), 0);
    DESCRIPTOR received(req.fdDir);
    ASSERT_GE(received.fd, 0);
    EXPECT_NE(received.fd, dir.fd);
    EXPECT_NE(fcntl(received.fd, F_GETFD) & FD_CLOEXEC, 0);
    struct stat st = {};
    ASSERT_EQ(fstat(received.fd, &st), 0);
    EXPECT_EQ(st.st_ino, stSent.st_ino);
    EXPECT_EQ(st.st_dev, stSent.st_dev);
    EXPECT_EQ(req.strDir, "");

    // The records name it: "F" and an empty string.
    CHANNELPAIR pairBytes;
    ASSERT_TRUE(pairBytes.connect());
    ASSERT_EQ(ChannelSendRequest(pairBytes.vorbik.fd, reqSent), 0);
    EXPECT_EQ(bytesWaiting(pairBytes.wrapper.fd), lengthOf(13) + "P/bin/x\0Ax\0F\0"s);

    // A descriptor that the records do not name is refused, and closed.
    CHANNELPAIR pairStray;
    ASSERT_TRUE(pairStray.connect());
    const std::string strBytes = lengthOf(7) + "P/x\0Aa\0"s;
    struct iovec iov = {const_cast<char *>(strBytes.data()), strBytes.size()};
    alignas(struct cmsghdr) char achControl[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = achControl;
    msg.msg_controllen = sizeof achControl;
    struct cmsghdr *pcmsg = CMSG_FIRSTHDR(&msg);
    pcmsg->cmsg_level = SOL_SOCKET;
    pcmsg->cmsg_type = SCM_RIGHTS;
    pcmsg->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(pcmsg), &dir.fd, sizeof dir.fd);
    ASSERT_EQ(sendmsg(pairStray.vorbik.fd, &msg, MSG_NOSIGNAL), static_cast<ssize_t>(strBytes.size()));
    int fdHighest = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(fdHighest);
    EXPECT_EQ(ChannelReceiveRequest(pairStray.wrapper.fd, &req, msLong), -EPROTO);
    int fdAfter = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(fdAfter);
    EXPECT_EQ(fdAfter, fdHighest);  // nothing was left open
}

struct ReceiveCase {
    const char *pszName;
    std::string strBytes;  // what vorbik's side sends
    bool fClose;           // and then closes its end
    int err;
};

void PrintTo(const ReceiveCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class ChannelReceive : public testing::TestWithParam<ReceiveCase> {};

TEST_P(ChannelReceive, RefusesWhatIsNotAWholeRequest)
{
    const ReceiveCase &c = GetParam();
    CHANNELPAIR pair;
    ASSERT_TRUE(pair.connect());
    ASSERT_TRUE(sendBytes(pair.vorbik.fd, c.strBytes));
    if (c.fClose)
        pair.vorbik.reset();
    SESSIONREQUEST req;
    req.strPath = "untouched";
    auto start = CLOCK::now();
    EXPECT_EQ(ChannelReceiveRequest(pair.wrapper.fd, &req, 300), -c.err);
    EXPECT_LT(msSince(start), 5000);  // the wait is bounded
    if (c.err != 0) {
        EXPECT_EQ(req.strPath, "untouched");
    }
}

std::string withLength(const std::string &strRecords)
{
    return lengthOf(static_cast<uint32_t>(strRecords.size())) + strRecords;
}

const ReceiveCase kReceiveCases[] = {
    {"SmallestRequestIsWhole", withLength("P/x\0Aa\0"s), false, 0},
    // Refused on its length alone, without waiting for what it announces.
    {"Oversized", lengthOf(cbRequestMax + 1), false, EPROTO},
    {"Empty", lengthOf(0), false, EPROTO},
    {"NoPath", withLength("Aa\0"s), false, EPROTO},
    {"NoArgument", withLength("P/x\0"s), false, EPROTO},
    {"TwoPaths", withLength("P/x\0P/y\0Aa\0"s), false, EPROTO},
    {"RecordWithoutItsEnd", withLength("P/x\0Aabc"s), false, EPROTO},
    {"TagAlone", withLength("P/x\0Aa\0D"s), false, EPROTO},
    {"UnknownTag", withLength("P/x\0Aa\0Qq\0"s), false, EPROTO},
    {"EntryWithoutExactEnvironment", withLength("P/x\0Aa\0EA=1\0"s), false, EPROTO},
    {"ExactEnvironmentMarkWithText", withLength("P/x\0Aa\0Xy\0"s), false, EPROTO},
    {"EmptyDirectory", withLength("P/x\0Aa\0D\0"s), false, EPROTO},
    {"FolderMarkWithoutItsDescriptor", withLength("P/x\0Aa\0F\0"s), false, EPROTO},
    {"SmallestDosRequestIsWhole", withLength("P/x\0Aa\0Snone\0"s), false, 0},
    {"DosRecordWithoutADosSession", withLength("P/x\0Aa\0O\0"s), false, EPROTO},
    {"TwoDosSessions", withLength("P/x\0Aa\0Snone\0Swindow\0"s), false, EPROTO},
    {"UnknownScreen", withLength("P/x\0Aa\0Sbig\0"s), false, EPROTO},
    {"CaptureMarkWithText", withLength("P/x\0Aa\0Snone\0Oyes\0"s), false, EPROTO},
    {"TwoDosCommandLines", withLength("P/x\0Aa\0Snone\0La\0Lb\0"s), false, EPROTO},
    {"NothingComes", "", false, ETIMEDOUT},
    {"PartOfTheLength", "\x07\0"s, false, ETIMEDOUT},
    {"PartOfTheRecords", lengthOf(64) + "P/x\0"s, false, ETIMEDOUT},
    {"ClosedBeforeAnything", "", true, ECONNRESET},
    {"ClosedWithinTheRecords", lengthOf(64) + "P/x\0"s, true, ECONNRESET},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChannelReceive, testing::ValuesIn(kReceiveCases),
                         [](const testing::TestParamInfo<ReceiveCase> &info) { return info.param.pszName; });

struct StatusCase {
    const char *pszName;
    std::string strBytes;  // what the wrapper's side sends
    bool fClose;           // and then closes its end
    CHANNELSTATE state;
    SESSIONSTATUS status;
};

void PrintTo(const StatusCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class ChannelStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ChannelStatus, IsTakenOnlyWhenWholeAndValid)
{
    const StatusCase &c = GetParam();
    CHANNELPAIR pair;
    ASSERT_TRUE(pair.connect());
    ASSERT_TRUE(sendBytes(pair.wrapper.fd, c.strBytes));
    if (c.fClose)
        pair.wrapper.reset();
    SESSIONSTATUS status = {false, -1};
    EXPECT_EQ(ChannelPollStatus(pair.vorbik.fd, &status), c.state);
    if (c.state == CHANNEL_ENDED) {
        EXPECT_EQ(status, c.status);
    }
}

const StatusCase kStatusCases[] = {
    {"NothingYet", "", false, CHANNEL_RUNNING, {}},
    {"PartOfIt", "\1\0\0\0\x0f"s, false, CHANNEL_RUNNING, {}},
    {"Exit", "\0\0\0\0\3\0\0\0"s, false, CHANNEL_ENDED, {false, 3}},
    {"ExitAndClosed", "\0\0\0\0\xff\0\0\0"s, true, CHANNEL_ENDED, {false, 255}},
    {"Signal", "\1\0\0\0\x0f\0\0\0"s, false, CHANNEL_ENDED, {true, SIGTERM}},
    {"ClosedWithoutStatus", "", true, CHANNEL_GONE, {}},
    {"ClosedWithPartOfIt", "\1\0\0\0\x0f"s, true, CHANNEL_GONE, {}},
    {"UnknownKind", "\2\0\0\0\1\0\0\0"s, false, CHANNEL_GONE, {}},
    {"ExitCodeBeyond255", "\0\0\0\0\0\1\0\0"s, false, CHANNEL_GONE, {}},
    {"SignalZero", "\1\0\0\0\0\0\0\0"s, false, CHANNEL_GONE, {}},
    {"SignalBeyond127", "\1\0\0\0\x80\0\0\0"s, false, CHANNEL_GONE, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChannelStatus, testing::ValuesIn(kStatusCases),
                         [](const testing::TestParamInfo<StatusCase> &info) { return info.param.pszName; });

TEST(Channel, StatusInTwoPiecesIsTakenWhole)
{
    CHANNELPAIR pair;
    ASSERT_TRUE(pair.connect());
    SESSIONSTATUS status = {};
    ASSERT_TRUE(sendBytes(pair.wrapper.fd, "\1\0\0"s));
    EXPECT_EQ(ChannelPollStatus(pair.vorbik.fd, &status), CHANNEL_RUNNING);
    ASSERT_TRUE(sendBytes(pair.wrapper.fd, "\0\x02\0\0\0"s));
    EXPECT_EQ(ChannelPollStatus(pair.vorbik.fd, &status), CHANNEL_ENDED);
    EXPECT_EQ(status, (SESSIONSTATUS{true, SIGINT}));
    pair.wrapper.reset();
    EXPECT_EQ(ChannelPollStatus(pair.vorbik.fd, &status), CHANNEL_GONE);
}

TEST(Channel, StatusToAClosedEndIsAnErrorAndNoSignal)
{
    CHANNELPAIR pair;
    ASSERT_TRUE(pair.connect());
    pair.vorbik.reset();
    // SIGPIPE at its default would end this test binary here.
    EXPECT_EQ(ChannelSendStatus(pair.wrapper.fd, SESSIONSTATUS{false, 0}), -EPIPE);
}

bool becomeNobody()
{
    return setgroups(0, nullptr) == 0 && setresgid(uidNobody, uidNobody, uidNobody) == 0 &&
           setresuid(uidNobody, uidNobody, uidNobody) == 0;
}

TEST(Channel, PeerOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";

    // vorbik's side: another user's connection is dropped, this user's is
    // taken, though it came later.
    std::string strName;
    DESCRIPTOR listening(ChannelListen(&strName));
    ASSERT_GE(listening.fd, 0);
    int afd[2];
    ASSERT_EQ(pipe2(afd, O_CLOEXEC), 0);
    DESCRIPTOR fdRead(afd[0]), fdWrite(afd[1]);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + 1, strName.data(), strName.size());
    const socklen_t cbAddr = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + strName.size());
    FORKED children;  // ended whatever the test's outcome
    pid_t pidStranger = fork();
    ASSERT_GE(pidStranger, 0);
    if (pidStranger == 0) {
        // Connects as nobody, then exits 0 once its connection was closed.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (!becomeNobody() || connect(fd, reinterpret_cast<const sockaddr *>(&addr), cbAddr) != 0)
            _exit(10);
        (void)!write(afd[1], "c", 1);
        struct pollfd pfd = {fd, POLLIN, 0};
        char ch;
        _exit(poll(&pfd, 1, msLong) == 1 && read(fd, &ch, 1) == 0 ? 0 : 11);
    }
    children.add(pidStranger);
    fdWrite.reset();
    char ch;
    ASSERT_EQ(read(fdRead.fd, &ch, 1), 1) << "the child could not connect";
    DESCRIPTOR mine(ChannelConnect(strName.c_str()));
    ASSERT_GE(mine.fd, 0);
    DESCRIPTOR accepted(ChannelAccept(listening.fd));
    ASSERT_GE(accepted.fd, 0);
    ASSERT_TRUE(sendBytes(accepted.fd, "m"));
    struct pollfd pfd = {mine.fd, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, msLong), 1);
    EXPECT_EQ(bytesWaiting(mine.fd), "m") << "the connection taken is not this user's";
    EXPECT_EQ(ChannelAccept(listening.fd), -EAGAIN);
    EXPECT_EQ(children.wait(pidStranger), 0) << "another user's connection was not closed";

    // The wrapper's side: a listener of another user is refused. One pipe
    // brings its name, the other holds it until the test is done.
    int afdDone[2];
    ASSERT_EQ(pipe2(afd, O_CLOEXEC), 0);
    fdRead.reset(afd[0]);
    fdWrite.reset(afd[1]);
    ASSERT_EQ(pipe2(afdDone, O_CLOEXEC), 0);
    DESCRIPTOR fdDoneRead(afdDone[0]), fdDoneWrite(afdDone[1]);
    pid_t pidListener = fork();
    ASSERT_GE(pidListener, 0);
    if (pidListener == 0) {
        std::string strTheirs;
        if (!becomeNobody() || ChannelListen(&strTheirs) < 0)
            _exit(10);
        strTheirs.push_back('\n');
        (void)!write(afd[1], strTheirs.data(), strTheirs.size());
        close(afdDone[1]);
        char chWait;
        _exit(read(afdDone[0], &chWait, 1) == 0 ? 0 : 11);
    }
    children.add(pidListener);
    fdWrite.reset();
    fdDoneRead.reset();
    std::string strTheirs;
    while (strTheirs.find('\n') == std::string::npos && read(fdRead.fd, &ch, 1) == 1)
        strTheirs.push_back(ch);
    ASSERT_NE(strTheirs.find('\n'), std::string::npos) << "the child could not listen";
    strTheirs.pop_back();
    DESCRIPTOR refused(ChannelConnect(strTheirs.c_str()));
    EXPECT_EQ(refused.fd, -EPERM);
    fdDoneWrite.reset();
    EXPECT_EQ(children.wait(pidListener), 0);
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc >= 3 && strcmp(argv[1], kRecordWord) == 0)
        return runRecordHelper(argc, argv);
    // Whatever a failed test leaves of a session comes back to this process,
    // which ends and reaps it.
    (void)prctl(PR_SET_CHILD_SUBREAPER, 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
