// End to end on the host: the real vorbik starts the recording helper, and
// the test reads back what the helper received.
#include "os2.h"
#include "host_helper.h"
#include "host_run.h"
#include "support.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const std::string kFailure = "Session could not be started.\r\n";

// Waits for a file that a started program writes to hold strLine as its
// first line: a shell makes the file for a redirection before it writes.
bool holdsLine(const std::string &strFile, const std::string &strLine)
{
    return WaitUntil([&] {
        std::string strFirst;
        std::ifstream in(strFile);
        return std::getline(in, strFirst) && strFirst == strLine;
    });
}

// Starts the helper through vorbik with the options before it and the
// inputs after its file name, and reads what it recorded.
HELPERRECORD startHelper(const std::vector<std::string> &options, const std::vector<std::string> &inputs,
                         const std::vector<std::string> *penv = nullptr, bool fStdinPipe = false)
{
    TEMPDIR dir;
    std::string strFile = dir.path("record");
    std::vector<std::string> args = options;
    args.push_back("/PGM");  // a path that begins with / would read as an option
    args.push_back(SelfPath());
    args.push_back(kHelperWord);
    args.push_back(strFile);
    args.insert(args.end(), inputs.begin(), inputs.end());
    BINARYRUN run = RunBinary(args, penv, fStdinPipe);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    HELPERRECORD rec;
    EXPECT_TRUE(ReadHelperRecord(strFile, &rec)) << "the helper did not run";
    return rec;
}

struct ArgsCase {
    const char *pszName;
    std::vector<std::string> inputs;  // as vorbik's own arguments
    std::vector<std::string> args;    // as the helper receives them
};

void PrintTo(const ArgsCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class HostArguments : public testing::TestWithParam<ArgsCase> {};

TEST_P(HostArguments, ReachTheProgramSplitByTheRules)
{
    HELPERRECORD rec = startHelper({"/N"}, GetParam().inputs);
    EXPECT_EQ(rec.args, GetParam().args);
}

const ArgsCase kArgsCases[] = {
    {"None", {}, {}},
    {"Words", {"a", "b"}, {"a", "b"}},
    {"BlankInsideAnArgumentSplits", {"a b"}, {"a", "b"}},
    {"QuotedGroupStaysWhole", {"\"a b\""}, {"a b"}},
    {"EmptyQuoted", {"\"\"", "x"}, {"", "x"}},
    {"EscapedQuote", {"\\\"q"}, {"\"q"}},
    {"Backslashes", {"x\\y", "z\\\\"}, {"x\\y", "z\\\\"}},
    {"ShellCharactersStayLiteral", {"$HOME", ";", "`id`", "|", "*"}, {"$HOME", ";", "`id`", "|", "*"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostArguments, testing::ValuesIn(kArgsCases),
                         [](const testing::TestParamInfo<ArgsCase> &info) { return info.param.pszName; });

TEST(HostStart, PgmFindsTheProgramOnPath)
{
    // /PGM with a bare name: found on vorbik's own PATH.
    TEMPDIR dir;
    ASSERT_EQ(symlink(SelfPath().c_str(), dir.path("vorbik-helper").c_str()), 0);
    std::vector<std::string> env = {"PATH=" + dir.path() + ":/usr/bin:/bin"};
    std::string strFile = dir.path("record");
    BINARYRUN run = RunBinary({"/N", "/PGM", "vorbik-helper", kHelperWord, strFile, "x"}, &env);
    EXPECT_EQ(run.status, 0);
    HELPERRECORD rec;
    ASSERT_TRUE(ReadHelperRecord(strFile, &rec));
    EXPECT_EQ(rec.args, std::vector<std::string>{"x"});
}

TEST(HostStart, EnvironmentIsVorbiksWithoutSettings)
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "VORBIK_MARK=1 2"};
    HELPERRECORD rec = startHelper({"/N"}, {}, &env);
    EXPECT_EQ(rec.env, env);
}

TEST(HostStart, EnvironmentIsExactlyTheSettings)
{
    TEMPDIR dir;
    std::string strSettings = dir.path("build.env");
    std::ofstream(strSettings, std::ios::binary) << "A=1\r\n\r\nB=two words\r\nC=$(id)\r\nLAST";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "VORBIK_MARK=1"};
    HELPERRECORD rec = startHelper({"/SF", strSettings, "/N"}, {}, &env);
    EXPECT_EQ(rec.env, (std::vector<std::string>{"A=1", "B=two words", "C=$(id)", "LAST"}));
}

TEST(HostStart, EmptySettingsGiveAnEmptyEnvironment)
{
    TEMPDIR dir;
    std::string strSettings = dir.path("empty.env");
    std::ofstream(strSettings, std::ios::binary) << "";
    HELPERRECORD rec = startHelper({"/SF", strSettings, "/N"}, {});
    EXPECT_TRUE(rec.env.empty());
}

TEST(HostStart, ProgramLeadsItsOwnSessionWithoutTerminal)
{
    HELPERRECORD rec = startHelper({"/N"}, {});
    EXPECT_EQ(rec.sid, rec.pid);
    EXPECT_EQ(rec.pgid, rec.pid);
    EXPECT_FALSE(rec.fHasControllingTerminal);
}

TEST(HostStart, ProgramOutlivesVorbikAndItsTerminal)
{
    // vorbik runs with a terminal of its own as controlling terminal; the
    // terminal hangs up once vorbik has ended and the program runs.
    TEMPDIR dir;
    std::string strFile = dir.path("record");
    TERMINAL terminal;
    std::string strSelf = SelfPath();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        int fdSlave = open(terminal.slave().c_str(), O_RDWR);
        ioctl(fdSlave, TIOCSCTTY, 0);
        dup2(fdSlave, 0);
        dup2(fdSlave, 1);
        dup2(fdSlave, 2);
        setenv("VORBIK_HELPER_LINGER_MS", "1500", 1);
        execl(VORBIK_BINARY, VORBIK_BINARY, "/N", "/PGM", strSelf.c_str(), kHelperWord, strFile.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    HELPERRECORD rec;
    bool fRan = ReadHelperRecord(strFile, &rec);
    terminal.hangUp();
    ASSERT_TRUE(fRan);
    FORKED program;
    program.add(static_cast<pid_t>(rec.pid));
    EXPECT_FALSE(rec.fHasControllingTerminal);
    EXPECT_EQ(rec.sid, rec.pid);
    HELPERRECORD recDone;
    EXPECT_TRUE(ReadHelperRecord(strFile + ".done", &recDone)) << "the program ended with vorbik's terminal";
}

TEST(HostStart, BackgroundStartReadsDevNull)
{
    EXPECT_TRUE(startHelper({"/B", "/N"}, {}, nullptr, true).fStdinDevNull);
    EXPECT_FALSE(startHelper({"/F", "/N"}, {}, nullptr, true).fStdinDevNull);
}

TEST(HostStart, NoDescriptorLeaksIntoTheProgram)
{
    // A descriptor of vorbik's own, open across exec.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 3);
    HELPERRECORD rec = startHelper({"/N"}, {});
    close(fd);
    EXPECT_TRUE(rec.fdsOpen.empty()) << rec.fdsOpen.size() << " descriptors beyond the standard three";
}

TEST(HostStart, CommandProcessorRunsTheLine)
{
    // Without /N the line goes through sh, which expands what the user wrote.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "VORBIK_WORD=expanded"};
    HELPERRECORD rec = startHelper({"/C"}, {"$VORBIK_WORD", "'a b'"}, &env);
    EXPECT_EQ(rec.args, (std::vector<std::string>{"expanded", "a b"}));
}

TEST(HostStart, KeepRunsTheLineThenAShell)
{
    TEMPDIR dir;
    std::string strOut = dir.path("after");
    // The kept shell reads its commands from vorbik's standard input,
    // which is /dev/null here: it ends at once after the line.
    BINARYRUN run = RunBinary({"/K", "echo", "line", ">" + strOut});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(holdsLine(strOut, "line"));
}

void writeScript(const std::string &strPath, const std::string &strText)
{
    std::ofstream(strPath, std::ios::binary) << strText;
    ASSERT_EQ(chmod(strPath.c_str(), 0755), 0);
}

TEST(HostStart, ProgramWithoutInterpreterLineRunsThroughSh)
{
    // As execvp(3) runs it: by its path, and by its name on PATH.
    TEMPDIR dir;
    writeScript(dir.path("plain-script"), "echo \"ran $1\" > \"$2\"\n");
    std::vector<std::string> env = {"PATH=" + dir.path() + ":/usr/bin:/bin"};
    for (const std::string &strName : {dir.path("plain-script"), std::string("plain-script")}) {
        SCOPED_TRACE(strName);
        TEMPDIR dirOut;
        std::string strOut = dirOut.path("out");
        BINARYRUN run = RunBinary({"/N", "/PGM", strName, "with", strOut}, &env);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(holdsLine(strOut, "ran with"));
    }
}

TEST(HostStart, LineThatBeginsWithADashIsTheCommandItself)
{
    // vorbik /PGM -name ... gives the line "/c -name ...": sh runs it and
    // never reads it as options of its own.
    TEMPDIR dir;
    ASSERT_EQ(symlink(SelfPath().c_str(), dir.path("-vorbik-helper").c_str()), 0);
    std::vector<std::string> env = {"PATH=" + dir.path() + ":/usr/bin:/bin"};
    std::string strFile = dir.path("record");
    BINARYRUN run = RunBinary({"/PGM", "-vorbik-helper", kHelperWord, strFile, "x"}, &env);
    EXPECT_EQ(run.status, 0) << run.err;
    HELPERRECORD rec;
    ASSERT_TRUE(ReadHelperRecord(strFile, &rec)) << "sh did not run the line";
    EXPECT_EQ(rec.args, std::vector<std::string>{"x"});
}

// A shell left reading commands would split the keystrokes of the caller's
// terminal with the caller's own shell.
struct TerminalCase {
    const char *pszName;
    std::vector<std::string> args;
};

void PrintTo(const TerminalCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class HostShellOnTerminal : public testing::TestWithParam<TerminalCase> {};

const std::string kShellRefused =
    "vorbik: /bin/sh: a shell left reading commands cannot share this terminal; give it a command, or input that is "
    "not a terminal\r\n";

TEST_P(HostShellOnTerminal, IsRefusedAndNothingStarts)
{
    TEMPDIR dir;
    std::vector<std::string> args = GetParam().args;
    for (std::string &arg : args)
        if (arg == "@")
            arg = dir.path("started");
    RUNOPTIONS options;
    options.stdinKind = Stdin::Terminal;
    BINARYRUN run = RunBinary(args, options);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, kFailure);
    EXPECT_EQ(run.err, kShellRefused);
    usleep(500000);  // time for a line that was started after all to have run, on a loaded host too
    EXPECT_NE(access(dir.path("started").c_str(), F_OK), 0) << "the line ran";
}

const TerminalCase kTerminalCases[] = {
    {"Nothing", {}},
    {"Direct", {"/N"}},
    {"PgmWithoutName", {"/PGM"}},
    {"Title", {"\"title\""}},
    {"Keep", {"/K", "touch", "@"}},
    {"KeepWithWait", {"/WAIT", "/K", "touch", "@"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostShellOnTerminal, testing::ValuesIn(kTerminalCases),
                         [](const testing::TestParamInfo<TerminalCase> &info) { return info.param.pszName; });

TEST(HostShellOnTerminal, DisplayWhereNoServerAnswersChangesNothing)
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "DISPLAY=:4711"};
    RUNOPTIONS options;
    options.penv = &env;
    options.stdinKind = Stdin::Terminal;
    BINARYRUN run = RunBinary({"/WIN"}, options);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, kFailure);
    EXPECT_EQ(run.err, kShellRefused);
    EXPECT_LT(run.seconds, 1.0);
}

TEST(HostShellOnTerminal, ShellWithAnotherInputStarts)
{
    // In the background its input is /dev/null; a line with /C ends it.
    TEMPDIR dir;
    RUNOPTIONS options;
    options.stdinKind = Stdin::Terminal;
    EXPECT_EQ(RunBinary({"/B", "/K", "touch", dir.path("kept")}, options).status, 0);
    EXPECT_TRUE(WaitUntil([&] { return access(dir.path("kept").c_str(), F_OK) == 0; }));
    EXPECT_EQ(RunBinary({"/C", "touch", dir.path("closed")}, options).status, 0);
    EXPECT_TRUE(WaitUntil([&] { return access(dir.path("closed").c_str(), F_OK) == 0; }));
}

struct FailCase {
    const char *pszName;
    std::vector<std::string> args;
    std::string strReason;  // the line after "vorbik: " on standard error
    int status;
};

void PrintTo(const FailCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class HostFailedStart : public testing::TestWithParam<FailCase> {};

TEST_P(HostFailedStart, SaysWhyWithTheShellsStatus)
{
    BINARYRUN run = RunBinary(GetParam().args);
    EXPECT_EQ(run.out, kFailure);
    EXPECT_EQ(run.err, "vorbik: " + GetParam().strReason + "\r\n");
    EXPECT_EQ(run.status, GetParam().status);
}

const FailCase kFailCases[] = {
    {"MissingProgram", {"/N", "vorbik-no-such-program"}, "vorbik-no-such-program: No such file or directory", 127},
    {"MissingProgramWithWait", {"/WAIT", "/N", "vorbik-no-such-program"},
     "vorbik-no-such-program: No such file or directory", 127},
    {"MissingPath", {"/N", "/PGM", "/nonexistent/prog"}, "/nonexistent/prog: No such file or directory", 127},
    {"PathThroughAFile", {"/N", "/PGM", "/dev/null/prog"}, "/dev/null/prog: Not a directory", 127},
    {"NotExecutable", {"/N", "/PGM", "/dev/null"}, "/dev/null: Permission denied", 126},
    {"Folder", {"/N", "/PGM", "/tmp"}, "/tmp: Is a directory", 126},
    {"EmptyName", {"/N", ""}, ": No such file or directory", 127},
};

INSTANTIATE_TEST_SUITE_P(Cases, HostFailedStart, testing::ValuesIn(kFailCases),
                         [](const testing::TestParamInfo<FailCase> &info) { return info.param.pszName; });

TEST(HostFailedStart, WithoutDevNullTheReasonNamesIt)
{
    // A background start whose /dev/null is missing, in a mount namespace of
    // its own with an empty /dev: the failure is /dev/null's, not the
    // program's, and no "not found" for a program that is there.
    constexpr int kSkip = 250;
    RUNOPTIONS options;
    options.fnInChild = [] {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/dev", "tmpfs", 0, nullptr) != 0)
            _exit(kSkip);
    };
    BINARYRUN run = RunBinary({"/B", "/N", "/PGM", "/bin/true"}, options);
    if (run.status == kSkip)
        GTEST_SKIP() << "no mount namespace here (it needs root)";
    EXPECT_EQ(run.out, kFailure);
    EXPECT_EQ(run.err, "vorbik: /dev/null: No such file or directory\r\n");
    EXPECT_EQ(run.status, 2);
}

TEST(HostSession, FailedStartLeavesNoChild)
{
    STARTDATA sd = {};
    sd.Length = STARTDATA_LENGTH;
    char szName[] = "vorbik-no-such-program";
    char szInputs[] = "";
    sd.PgmName = szName;
    sd.PgmInputs = reinterpret_cast<PBYTE>(szInputs);
    ULONG idSession = 0;
    PID pid = 0;
    EXPECT_NE(DosStartSession(&sd, &idSession, &pid), 0u);
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(HostSession, StartGivesTheSixteenBitViewAndTheEnd)
{
    STARTDATA sd = {};
    sd.Length = STARTDATA_LENGTH;
    char szInputs[] = "/c exit 3";
    sd.PgmInputs = reinterpret_cast<PBYTE>(szInputs);
    ULONG idSession = 0;
    PID pid = 0;
    ASSERT_EQ(DosStartSession(&sd, &idSession, &pid), 0u);
    EXPECT_EQ(pid, idSession & 0xFFFF);
    EXPECT_LE(pid, 0xFFFFu);
    RESULTCODES resc = {};
    APIRET rc = ERROR_CHILD_NOT_ENDED;
    WaitUntil([&] { return (rc = DosQueryChildEnd(pid, &resc)) != ERROR_CHILD_NOT_ENDED; });
    ASSERT_EQ(rc, NO_ERROR);
    EXPECT_EQ(resc.codeTerminate, static_cast<ULONG>(TC_EXIT));
    EXPECT_EQ(resc.codeResult, 3u);
}

}  // namespace
