// DOS sessions: the plan of a DOS start from a fake host; the real vorbik
// and its wrapper with a stand-in for the emulator, which records what it
// was given; and vorbik running tiny DOS programs in the real emulator,
// without a screen and, on the test desktop, in a window.
#include "host_run.h"
#include "failure.h"
#include "places/place.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// ---- The plan, from a fake host ----

// A host with dosbox and the wrapper installed, whose current folder holds
// the files named here.
struct DOSHOST {
    bool fEmulator = true;
    bool fDisplay = false;
    bool fReadable = true;  // the current folder can be listed
    std::string strFolder = "/home/u/work";
    std::vector<std::string> files = {"hello.com", "RUN.BAT", "Long file name.exe", "sub", "sub/TOOL.EXE", "bin",
                                      "bin/cc.exe"};

    OFFERS offers()
    {
        OFFERS o;
        o.fnFind = [this](const std::string &strName, std::string *pstrPath) {
            if (strName != "dosbox" || !fEmulator)
                return ENOENT;
            *pstrPath = "/usr/bin/dosbox";
            return 0;
        };
        o.fnUp = [this](const std::string &strPlace) { return strPlace == "window" && fDisplay; };
        o.fnWrapper = [] { return std::string("/lib/vorbik-session"); };
        o.fnCurrentFolder = [this] { return strFolder; };
        o.fnListFolder = [this](const std::string &strDir, std::vector<std::string> *pnames) {
            std::string strPrefix = strDir.empty() ? "" : strDir + "/";
            for (const std::string &str : files)
                if (str.compare(0, strPrefix.size(), strPrefix) == 0 &&
                    str.find('/', strPrefix.size()) == std::string::npos)
                    pnames->push_back(str.substr(strPrefix.size()));
            return strDir.empty() ? fReadable : std::find(files.begin(), files.end(), strDir) != files.end();
        };
        return o;
    }
};

struct DOSREQUEST {
    const char *pszName;  // null: the command processor line in pszInputs
    const char *pszInputs;
    USHORT type;
    std::string strSettings;  // entries ended by NUL

    DOSREQUEST(const char *pszNameIn, const char *pszInputsIn, USHORT typeIn = SSF_TYPE_VDM,
               std::string strSettingsIn = "")
        : pszName(pszNameIn), pszInputs(pszInputsIn), type(typeIn), strSettings(std::move(strSettingsIn))
    {
    }
};

struct PLANNED {
    bool fPlanned;
    STARTPLAN plan;
    FAILURE failure;
};

PLANNED planOf(const DOSREQUEST &r, DOSHOST &host)
{
    std::string strName = r.pszName != nullptr ? r.pszName : "";
    std::string strInputs = r.pszInputs, strBlock = r.strSettings + SETTINGS_END_MARK;
    STARTDATA sd = {};
    sd.PgmName = r.pszName != nullptr ? &strName[0] : nullptr;
    sd.PgmInputs = reinterpret_cast<PBYTE>(&strInputs[0]);
    sd.SessionType = r.type;
    sd.Environment = r.strSettings.empty() ? nullptr : reinterpret_cast<PBYTE>(&strBlock[0]);
    PLANNED p;
    p.fPlanned = MakeStartPlan(sd, host.offers(), &p.plan, &p.failure);
    return p;
}

// Inputs that fill a DOS command tail, with the blank that vorbik puts
// after each; a line of an internal command, which has no tail to fill.
const std::string strInputs125Blank = std::string(125, 'x') + " ";
const char *const kInputs125Blank = strInputs125Blank.c_str();
const std::string strCommand125 = "HELLO.COM " + strInputs125Blank;
const char *const kCommand125 = strCommand125.c_str();
const std::string strInputs200(200, 'z');
const char *const kInputs200 = strInputs200.c_str();
const std::string strBatch200 = "call RUN.BAT " + strInputs200;
const char *const kBatch200 = strBatch200.c_str();
const std::string strEcho200 = "/c echo " + std::string(200, 'y');
const char *const kEcho200 = strEcho200.c_str();

struct STARTCASE {
    const char *pszTest;
    DOSREQUEST request;
    bool fDisplay;
    const char *pszScreen;
    const char *pszOutput;  // capture or screen
    const char *pszKeep;
    const char *pszCommand;  // the DOS command line
};

void PrintTo(const STARTCASE &c, std::ostream *os)
{
    *os << c.pszTest;
}

class DosPlanStarts : public testing::TestWithParam<STARTCASE> {};

TEST_P(DosPlanStarts, RunsTheWrapperWithTheDosCommandLine)
{
    const STARTCASE &c = GetParam();
    DOSHOST host;
    host.fDisplay = c.fDisplay;
    PLANNED p = planOf(c.request, host);
    ASSERT_TRUE(p.fPlanned) << p.failure.text();
    EXPECT_STREQ(p.plan.pplace->pszName, "dos");
    EXPECT_EQ(p.plan.strPath, "/lib/vorbik-session");
    // Drive C: is the wrapper's current folder: no name of it is given.
    ASSERT_EQ(p.plan.args.size(), 9u);
    EXPECT_EQ(Args(p.plan.args.begin(), p.plan.args.begin() + 3),
              (Args{"/lib/vorbik-session", "--dos", "/usr/bin/dosbox"}));
    EXPECT_EQ(p.plan.args[3], c.pszScreen);
    EXPECT_EQ(p.plan.args[4], c.pszOutput);
    EXPECT_EQ(p.plan.args[5], c.pszKeep);
    EXPECT_EQ(p.plan.args[8], c.pszCommand);
    EXPECT_TRUE(p.plan.fStdinNull);
    EXPECT_TRUE(p.plan.notices.empty());
}

const STARTCASE kStartCases[] = {
    {"DirectProgramFoundWithoutCase", {"HELLO.COM", "a b"}, false, "none", "capture", "end", "HELLO.COM a b"},
    {"DirectProgramWithoutExtension", {"hello", ""}, false, "none", "capture", "end", "hello"},
    {"LineThroughTheCommandProcessor", {nullptr, "/c hello x y"}, false, "none", "capture", "end", "hello x y"},
    {"LineWithAnUnpairedQuote", {nullptr, "/c echo \"hi"}, false, "none", "screen", "end", "echo \"hi"},
    {"LineWithItsOwnRedirection", {nullptr, "/c hello > X.TXT"}, false, "none", "screen", "end", "hello > X.TXT"},
    {"InternalCommand", {nullptr, "/c echo hi"}, false, "none", "capture", "end", "echo hi"},
    {"ProgramOfTheEmulatorsDrive", {nullptr, "/c mem /c"}, false, "none", "capture", "end", "mem /c"},
    {"ProgramInAFolder", {"SUB\\TOOL.EXE", "-x"}, false, "none", "capture", "end", "SUB\\TOOL.EXE -x"},
    {"BatchFileIsCalled", {"RUN.BAT", "1"}, false, "none", "screen", "end", "call RUN.BAT 1"},
    {"BatchFileOnTheLine", {nullptr, "/c run 1"}, false, "none", "screen", "end", "call run 1"},
    {"WindowOnADesktop", {"HELLO.COM", "", SSF_TYPE_WINDOWEDVDM}, true, "window", "screen", "end", "HELLO.COM"},
    {"FullScreenOnADesktop", {"HELLO.COM", "", SSF_TYPE_VDM}, true, "fullscreen", "screen", "end", "HELLO.COM"},
    {"PromptOnADesktop", {nullptr, "/k hello"}, true, "fullscreen", "screen", "keep", "hello"},
    {"ProgramOnTheDosPath", {"CC", "", SSF_TYPE_VDM, std::string("PATH=C:\\BIN;Z:\\") + '\0'}, false, "none",
     "capture", "end", "CC"},
    {"InputsThatFillTheTail", {"HELLO.COM", kInputs125Blank}, false, "none", "capture", "end", kCommand125},
    {"LongLineOfAnInternalCommand", {nullptr, kEcho200}, false, "none", "capture", "end", kEcho200 + 3},
    {"LongInputsOfABatchFile", {"RUN.BAT", kInputs200}, false, "none", "screen", "end", kBatch200},
};

INSTANTIATE_TEST_SUITE_P(Cases, DosPlanStarts, testing::ValuesIn(kStartCases),
                         [](const testing::TestParamInfo<STARTCASE> &info) { return info.param.pszTest; });

// Inputs of 126 characters: with the blank before them, one more than a
// DOS command tail holds.
const std::string strInputs126(126, 'x');
const char *const kInputs126 = strInputs126.c_str();
const std::string strLine126 = "/c hello " + strInputs126 + " > OUT.TXT";
const char *const kLine126 = strLine126.c_str();

struct FAILCASE {
    const char *pszTest;
    DOSREQUEST request;
    WHY why;
    const char *pszText;
    bool fEmulator = true;
    const char *pszFolder = "/home/u/work";
    bool fReadable = true;
};

void PrintTo(const FAILCASE &c, std::ostream *os)
{
    *os << c.pszTest;
}

class DosPlanFails : public testing::TestWithParam<FAILCASE> {};

TEST_P(DosPlanFails, SaysWhyBeforeTheEmulatorStarts)
{
    const FAILCASE &c = GetParam();
    DOSHOST host;
    host.fEmulator = c.fEmulator;
    host.strFolder = c.pszFolder;
    host.fReadable = c.fReadable;
    PLANNED p = planOf(c.request, host);
    EXPECT_FALSE(p.fPlanned);
    EXPECT_EQ(p.failure, c.why);
    EXPECT_EQ(p.failure.text(), c.pszText);
}

const FAILCASE kFailCases[] = {
    {"NoEmulator", {"HELLO.COM", ""}, FAULT::NO_PLACE,
     "HELLO.COM: no DOS emulator was found: dosbox (Debian's package dosbox) on PATH, or the one that VORBIK_DOSBOX "
     "names",
     false},
    {"ProgramNotThere", {"NOPE.EXE", ""}, ENOENT, "NOPE.EXE: not in the current folder or on the DOS path"},
    {"LineProgramNotThere", {nullptr, "/c nope x"}, ENOENT, "nope: not in the current folder or on the DOS path"},
    {"LongNameIsNoDosName", {"Long file name.exe", ""}, ENOENT,
     "Long file name.exe: not in the current folder or on the DOS path"},
    {"NotAProgramsExtension", {"RUN.TXT", ""}, ENOENT, "RUN.TXT: not in the current folder or on the DOS path"},
    {"DosPathFolderOnlyFromTheSettings", {"CC", ""}, ENOENT, "CC: not in the current folder or on the DOS path"},
    {"RedirectionInInputs", {"HELLO.COM", "a > b"}, FAULT::SET_UP,
     "HELLO.COM: a DOS program's inputs cannot hold <, >, |, %, an unpaired double quote or a control character: "
     "DOS's command processor would read them as its own"},
    {"VariableInInputs", {"HELLO.COM", "%PATH%"}, FAULT::SET_UP,
     "HELLO.COM: a DOS program's inputs cannot hold <, >, |, %, an unpaired double quote or a control character: "
     "DOS's command processor would read them as its own"},
    {"UnpairedQuoteInInputs", {"HELLO.COM", "\"a"}, FAULT::SET_UP,
     "HELLO.COM: a DOS program's inputs cannot hold <, >, |, %, an unpaired double quote or a control character: "
     "DOS's command processor would read them as its own"},
    {"FolderThatCannotBeRead", {"HELLO.COM", ""}, FAULT::SET_UP,
     "/home/u/locked: the current folder cannot be drive C: of a DOS session: it cannot be read", true,
     "/home/u/locked", false},
    {"FolderThatCannotBeReadNorNamed", {"HELLO.COM", ""}, FAULT::SET_UP,
     "HELLO.COM: the current folder cannot be drive C: of a DOS session: it cannot be read", true, "", false},
    {"InputsLongerThanTheTail", {"HELLO.COM", kInputs126}, FAULT::SET_UP,
     "HELLO.COM: the inputs are longer than a DOS command tail holds (126 characters, with the blank before them)"},
    {"LineLongerThanTheTail", {nullptr, kLine126}, FAULT::SET_UP,
     "hello: the inputs are longer than a DOS command tail holds (126 characters, with the blank before them)"},
    {"PromptWithoutADesktop", {nullptr, "/k hello"}, FAULT::SHARED_TERMINAL,
     "hello: a DOS prompt left reading commands needs a desktop: without one no key reaches it"},
};

INSTANTIATE_TEST_SUITE_P(Cases, DosPlanFails, testing::ValuesIn(kFailCases),
                         [](const testing::TestParamInfo<FAILCASE> &info) { return info.param.pszTest; });

TEST(DosPlan, SettingsGoToTheConfigurationTheEnvironmentAndOneNotice)
{
    DOSHOST host;
    std::string strSettings;
    for (const char *psz : {"DOS_UMB=OFF", "EMS_MEMORY_LIMIT=0", "XMS_MEMORY_LIMIT=3000", "VIDEO_MODE_RESTRICTION=CGA",
                            "DOS_VERSION=SETVER.EXE,6,22,255", "DOS_BREAK=ON", "GREETING=hi 100% there", "DOS_FILES=40",
                            "NOVALUE"})
        strSettings += std::string(psz) + '\0';
    PLANNED p = planOf({"HELLO.COM", "", SSF_TYPE_VDM, strSettings}, host);
    ASSERT_TRUE(p.fPlanned) << p.failure.text();
    EXPECT_EQ(p.plan.args[6], "[sdl]\nfullscreen=false\n[dosbox]\nmemsize=4\nmachine=cga\n[dos]\numb=false\nems=false\n"
                              "xms=true\n");
    EXPECT_EQ(p.plan.args[7], "@ver set 6 22\r\n@set GREETING=hi 100%%%% there\r\n");
    EXPECT_EQ(p.plan.notices,
              (Args{"vorbik: DOS settings that the DOS emulator cannot apply: DOS_BREAK DOS_FILES NOVALUE"}));
}

TEST(DosPlan, AnyFolderThatCanBeReadIsDriveCAndNoArgumentNamesIt)
{
    // The last: a folder too long for its name to be told.
    for (const char *pszFolder : {"/home/u/a\"b", "/home/u/%NOPE%", "/home/u/p%PATH%q", "/home/u/a\nb", ""}) {
        SCOPED_TRACE(pszFolder);
        DOSHOST host;
        host.strFolder = pszFolder;
        PLANNED p = planOf({"HELLO.COM", "x"}, host);
        ASSERT_TRUE(p.fPlanned) << p.failure.text();
        for (const std::string &str : p.plan.args)
            EXPECT_TRUE(*pszFolder == '\0' || str.find(pszFolder) == std::string::npos) << str;
    }
}

TEST(DosPlan, PercentSignOfASettingIsWrittenForTheBatchReaderAndSet)
{
    DOSHOST host;
    PLANNED p = planOf({"HELLO.COM", "", SSF_TYPE_VDM, std::string("A=x%PATH%y") + '\0' + "B=100%" + '\0'}, host);
    ASSERT_TRUE(p.fPlanned) << p.failure.text();
    EXPECT_EQ(p.plan.args[7], "@set A=x%%%%PATH%%%%y\r\n@set B=100%%%%\r\n");
}

// The emulator's DOS environment holds 1083 bytes, its own 57 among them,
// and no entry of more than 1024 characters.
TEST(DosPlan, SettingsThatTheDosEnvironmentCannotHoldAreRefused)
{
    const std::string strRoom =
        "the emulator's holds 1083 bytes of entries in all, one byte more for each NAME=VALUE (its own PATH, COMSPEC "
        "and BLASTER take 57), and no entry longer than 1024 characters";
    auto entries = [](int c, size_t cchValue, const std::string &strFirst = "") {
        std::string str = strFirst;
        for (int i = 0; i < c; i++)
            str += "V" + std::to_string(10 + i) + "=" + std::string(cchValue, 'v') + '\0';
        return str;
    };
    struct {
        const char *pszCase;
        std::string strSettings;
        const char *pszRefused;  // null: planned
    } aCases[] = {
        {"OneLongValue", "A=" + std::string(1500, 'a') + '\0', "A"},
        {"TwelveOf300", entries(12, 300), "V13"},
        {"EntryOf1024Fits", "A=" + std::string(1022, 'a') + '\0', nullptr},
        {"EntryOf1025IsCut", "A=" + std::string(1023, 'a') + '\0', "A"},
        {"ExactlyFull", entries(9, 96) + "Z=" + std::string(114, 'z') + '\0', nullptr},
        {"OneByteOver", entries(9, 96) + "Z=" + std::string(115, 'z') + '\0', "Z"},
        {"ReplacedPathMakesRoom", entries(9, 96, std::string("PATH=") + '\0') + "Z=" + std::string(123, 'z') + '\0',
         nullptr},
        {"SetAgainReplaces", entries(9, 96) + entries(9, 96), nullptr},
    };
    DOSHOST host;
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszCase);
        PLANNED p = planOf({"HELLO.COM", "", SSF_TYPE_VDM, c.strSettings}, host);
        EXPECT_EQ(p.fPlanned, c.pszRefused == nullptr) << p.failure.text();
        if (c.pszRefused != nullptr) {
            EXPECT_EQ(p.failure.text(), "HELLO.COM: the DOS environment has no room for the DOS setting " +
                                            std::string(c.pszRefused) + ": " + strRoom);
        }
    }
}

TEST(DosPlan, SettingThatWouldChangeTheDosLineIsRefused)
{
    struct {
        const char *pszEntry;
        const char *pszText;
    } aCases[] = {
        {"A=1\n@del *.*", "HELLO.COM: the DOS setting A holds a control character, which no DOS line can hold"},
        {"A=x>KEEP.TXT", "HELLO.COM: the DOS setting A holds <, > or |, which DOS's command processor would read as "
                         "its own"},
        {"A=x ", "HELLO.COM: the DOS setting A ends with a blank, which DOS's SET command drops"},
    };
    DOSHOST host;
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszEntry);
        PLANNED p = planOf({"HELLO.COM", "", SSF_TYPE_VDM, std::string(c.pszEntry) + '\0'}, host);
        EXPECT_FALSE(p.fPlanned);
        EXPECT_EQ(p.failure.text(), c.pszText);
    }
}

// ---- The real emulator ----

// The test programs, assembled (nasm -f bin) from the source beside each.
// Writes its command tail, without the blank before it, and ends with 7:
//   mov si,81h / movzx cx,byte [80h] / cmp cx,0 / je done / cmp byte [si],' '
//   jne out / inc si / dec cx / out: mov ah,40h / mov bx,1 / mov dx,si / int 21h
//   done: mov ax,4C07h / int 21h
const std::string kHello("\xbe\x81\x00\x0f\xb6\x0e\x80\x00\x83\xf9\x00\x74\x10\x80\x3c\x20\x75\x02\x46\x49\xb4\x40"
                         "\xbb\x01\x00\x89\xf2\xcd\x21\xb8\x07\x4c\xcd\x21",
                         34);
// mov ax,4C03h / int 21h
const std::string kExit3("\xb8\x03\x4c\xcd\x21", 5);
// Waits for a key (mov ah,0 / int 16h), then ends with 3.
const std::string kKey("\xb4\x00\xcd\x16\xb8\x03\x4c\xcd\x21", 9);
// Creates OUT.TXT with "ok" in the current folder and ends with 0:
//   mov ah,3Ch / xor cx,cx / mov dx,name / int 21h / mov bx,ax / mov ah,40h
//   mov cx,2 / mov dx,text / int 21h / mov ah,3Eh / int 21h / mov ax,4C00h / int 21h
//   name: db 'OUT.TXT',0 / text: db 'ok'
const std::string kWrite("\xb4\x3c\x31\xc9\xba\x1e\x01\xcd\x21\x89\xc3\xb4\x40\xb9\x02\x00\xba\x26\x01\xcd\x21\xb4"
                         "\x3e\xcd\x21\xb8\x00\x4c\xcd\x21OUT.TXT\x00ok",
                         40);
// Waits two seconds of BIOS ticks, then ends with 5:
//   mov ah,0 / int 1Ah / mov bx,dx / add bx,36
//   again: mov ah,0 / int 1Ah / cmp dx,bx / jb again / mov ax,4C05h / int 21h
const std::string kSlow("\xb4\x00\xcd\x1a\x89\xd3\x83\xc3\x24\xb4\x00\xcd\x1a\x39\xda\x72\xf8\xb8\x05\x4c\xcd\x21", 22);

void writeFile(const std::string &strPath, const std::string &str)
{
    std::ofstream(strPath, std::ios::binary) << str;
}

std::vector<std::string> namesIn(const std::string &strFolder)
{
    std::vector<std::string> names;
    if (DIR *pdir = opendir(strFolder.c_str())) {
        while (const dirent *pent = readdir(pdir))
            if (strcmp(pent->d_name, ".") != 0 && strcmp(pent->d_name, "..") != 0)
                names.push_back(pent->d_name);
        closedir(pdir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The processes whose environment holds strText: the wrapper and the
// emulator of a test hold its TMPDIR, which no other process names.
std::vector<pid_t> processesHolding(const std::string &strText)
{
    std::vector<pid_t> pids;
    for (const std::string &strName : namesIn("/proc")) {
        if (strName.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string strEnviron = ReadWhole("/proc/" + strName + "/environ");
        if (strEnviron.find(strText) != std::string::npos && pid_t(std::stol(strName)) != getpid())
            pids.push_back(static_cast<pid_t>(std::stol(strName)));
    }
    return pids;
}

// A process's command line as another user reads it in /proc: as nobody
// when this test runs as root, else as this user, to whom it shows the same.
std::string cmdlineAsAnotherUser(pid_t pid)
{
    const std::string strPath = "/proc/" + std::to_string(pid) + "/cmdline";
    if (getuid() != 0)
        return ReadWhole(strPath);
    int afd[2];
    if (pipe(afd) != 0)
        return "";
    pid_t pidReader = fork();
    if (pidReader == 0) {
        close(afd[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        int fd = open(strPath.c_str(), O_RDONLY);
        char ach[65536];
        ssize_t cb = fd < 0 ? -1 : read(fd, ach, sizeof ach);
        _exit(cb > 0 && write(afd[1], ach, static_cast<size_t>(cb)) == cb ? 0 : 1);
    }
    close(afd[1]);
    std::string str;
    char ach[65536];
    ssize_t cb;
    while ((cb = read(afd[0], ach, sizeof ach)) > 0)
        str.append(ach, static_cast<size_t>(cb));
    close(afd[0]);
    (void)waitpid(pidReader, nullptr, 0);
    return str;
}

struct DOSRUN {
    int status;
    std::string out, err;
    double secondsVorbik;  // until vorbik ended; its output is read to the end, which the
                           // session's wrapper holds too
};

// A folder for the DOS programs, a home and a TMPDIR of its own, and vorbik
// run there without a display.
struct DOSRIG {
    TEMPDIR dir;
    std::string strWork = dir.path("work"), strHome = dir.path("home"), strTemp = dir.path("tmp");
    std::vector<std::string> env;
    std::vector<std::string> steps;  // the folders below the work folder that vorbik runs in, one by one

    DOSRIG()
    {
        for (const std::string &str : {strWork, strHome, strTemp})
            mkdir(str.c_str(), 0700);
        env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + strHome, "TMPDIR=" + strTemp};
    }

    ~DOSRIG()
    {
        // No emulator of a failed test outlives it.
        for (pid_t pid : processesHolding("TMPDIR=" + strTemp))
            kill(pid, SIGKILL);
    }

    // The emulators of the rig's sessions: their home is a private folder
    // in the rig's TMPDIR.
    std::vector<pid_t> emulators() { return processesHolding("HOME=" + strTemp + "/vorbik-dos."); }

    // Runs vorbik in the work folder, or in the folder that steps names
    // below it, and reads its output to the end; fnStarted runs once it has
    // started.
    DOSRUN run(const Args &args, const std::function<void(pid_t)> &fnStarted = nullptr)
    {
        RUNOPTIONS options;
        options.penv = &env;
        options.fReadToEnd = true;
        options.fnStarted = fnStarted;
        options.fnInChild = [this] {
            if (chdir(strWork.c_str()) != 0)
                _exit(127);
            for (const std::string &str : steps)
                if (chdir(str.c_str()) != 0)
                    _exit(127);
            signal(SIGINT, SIG_DFL);
        };
        BINARYRUN run = RunBinary(args, options);
        return DOSRUN{run.status, run.out, run.err, run.seconds};
    }

    // Nothing of the emulator is left: no process, nothing in the home or
    // the TMPDIR.
    void expectNothingLeft()
    {
        EXPECT_TRUE(WaitUntil([&] { return processesHolding("TMPDIR=" + strTemp).empty(); }, 4000));
        EXPECT_EQ(namesIn(strHome), Args{});
        EXPECT_EQ(namesIn(strTemp), Args{});
    }
};

TEST(DosSession, ProgramGivesItsCodeAndItsOutputDirectlyAndThroughTheCommandProcessor)
{
    DOSRIG rig;
    writeFile(rig.strWork + "/HELLO.COM", kHello);
    struct {
        Args args;
        const char *pszOut;
    } aCases[] = {{{"/DOS", "/WAIT", "/N", "HELLO.COM", "a", "b"}, "a b"}, {{"/DOS", "/WAIT", "hello", "x", "y"}, "x y"}};
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszOut);
        DOSRUN run = rig.run(c.args);
        EXPECT_EQ(run.status, 7);
        EXPECT_EQ(run.out, c.pszOut);
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(namesIn(rig.strWork), Args{"HELLO.COM"});
    rig.expectNothingLeft();
}

TEST(DosSession, BatchFileGivesItsLastProgramsCode)
{
    DOSRIG rig;
    writeFile(rig.strWork + "/HELLO.COM", kHello);
    writeFile(rig.strWork + "/EXIT3.COM", kExit3);
    writeFile(rig.strWork + "/RUN.BAT", "@echo off\r\nHELLO.COM one\r\nEXIT3.COM\r\n");
    DOSRUN run = rig.run({"/DOS", "/WAIT", "/N", "RUN.BAT"});
    EXPECT_EQ(run.status, 3);
    rig.expectNothingLeft();
}

// In the background vorbik returns at once; the session's wrapper writes
// the output when the program has ended, and nothing of it is left.
TEST(DosSession, ProgramWritesIntoTheCurrentFolderInTheBackground)
{
    DOSRIG rig;
    writeFile(rig.strWork + "/WRITE.COM", kWrite);
    DOSRUN run = rig.run({"/DOS", "/B", "/N", "WRITE.COM"});
    EXPECT_EQ(run.status, 0);
    EXPECT_LT(run.secondsVorbik, 1.0);
    EXPECT_EQ(namesIn(rig.strWork), (Args{"OUT.TXT", "WRITE.COM"}));
    EXPECT_EQ(ReadWhole(rig.strWork + "/OUT.TXT"), "ok");
    rig.expectNothingLeft();
}

TEST(DosSession, SettingsReachDosAndChangeItsMemory)
{
    DOSRIG rig;
    writeFile(rig.strWork + "/S.ENV", "GREETING=hi there\r\nEMS_MEMORY_LIMIT=0\r\nDOS_UMB=OFF\r\nDOS_BREAK=ON\r\n"
                                      "TOKEN=s3cr3t-Value-42\r\n");
    const std::string strNotice = "vorbik: DOS settings that the DOS emulator cannot apply: DOS_BREAK\r\n";
    // No value of the settings is on the command line of the wrapper or
    // the emulator, which every user can read in /proc.
    std::vector<std::string> cmdlines;
    DOSRUN run = rig.run({"/DOS", "/B", "/SF", "S.ENV", "set"}, [&](pid_t) {
        EXPECT_TRUE(WaitUntil([&] { return !rig.emulators().empty(); }));
        for (pid_t pid : processesHolding("TMPDIR=" + rig.strTemp))
            cmdlines.push_back(cmdlineAsAnotherUser(pid));
    });
    EXPECT_NE(run.out.find("GREETING=hi there\r\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("TOKEN=s3cr3t-Value-42\r\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, strNotice);
    EXPECT_GE(cmdlines.size(), 2u);  // the wrapper and the emulator
    for (const std::string &str : cmdlines) {
        SCOPED_TRACE(str);
        EXPECT_NE(str, "");  // it was read
        for (const char *pszValue : {"hi there", "s3cr3t", "umb=", "ems="})
            EXPECT_EQ(str.find(pszValue), std::string::npos);
    }
    run = rig.run({"/DOS", "/B", "/SF", "S.ENV", "mem"});
    EXPECT_NE(run.out.find("conventional memory"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("expanded memory"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("upper memory"), std::string::npos) << run.out;
    run = rig.run({"/DOS", "/B", "mem"});
    EXPECT_NE(run.out.find("expanded memory"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("upper memory"), std::string::npos) << run.out;
    rig.expectNothingLeft();
}

// A folder below strBase, one step of its name after the other, holding
// HELLO.COM; made and removed step by step, as its whole name may be too
// long for one system call; removed also when the test fails.
struct DEEPFOLDER {
    Args steps;
    std::vector<int> fds;
    bool fMade = false;

    DEEPFOLDER(const std::string &strBase, const Args &stepsIn) : steps(stepsIn)
    {
        fds.push_back(open(strBase.c_str(), O_RDONLY | O_DIRECTORY));
        for (const std::string &str : steps) {
            if (fds.back() < 0 || mkdirat(fds.back(), str.c_str(), 0700) != 0)
                return;
            fds.push_back(openat(fds.back(), str.c_str(), O_RDONLY | O_DIRECTORY));
        }
        int fd = openat(fds.back(), "HELLO.COM", O_WRONLY | O_CREAT, 0600);
        fMade = fd >= 0 && write(fd, kHello.data(), kHello.size()) == ssize_t(kHello.size());
        if (fd >= 0)
            close(fd);
    }

    ~DEEPFOLDER()
    {
        if (fds.back() >= 0)
            (void)unlinkat(fds.back(), "HELLO.COM", 0);
        for (size_t i = fds.size() - 1; i > 0; i--) {
            if (fds[i] >= 0)
                close(fds[i]);
            (void)unlinkat(fds[i - 1], steps[i - 1].c_str(), AT_REMOVEDIR);
        }
        if (fds[0] >= 0)
            close(fds[0]);
    }
};

// Drive C: is the current folder whatever its name: a name that the
// batch reader would expand (where the parent holds another HELLO.COM), a
// double quote, a control character, a name longer than the emulator's
// buffers, and a folder too deep for its name to be told at all.
TEST(DosSession, AnyFolderIsDriveC)
{
    DOSRIG rig;
    writeFile(rig.strWork + "/HELLO.COM", kExit3);
    const std::string strLong(240, 'l'), strStep(200, 'd');
    std::vector<Args> folders = {{"%NOPE%"}, {"p%PATH%q"}, {"a\"b"}, {"tab\there"}, {strLong}};
    folders.emplace_back(23, strStep);  // more than 4 600 characters
    for (const Args &steps : folders) {
        SCOPED_TRACE(steps[0] + " x" + std::to_string(steps.size()));
        DEEPFOLDER folder(rig.strWork, steps);
        ASSERT_TRUE(folder.fMade) << strerror(errno);
        rig.steps = steps;
        DOSRUN run = rig.run({"/DOS", "/WAIT", "/N", "HELLO.COM", "x"});
        EXPECT_EQ(run.status, 7);
        EXPECT_EQ(run.out, "x");
        EXPECT_EQ(run.err, "");
    }
    rig.steps.clear();
    EXPECT_EQ(namesIn(rig.strWork), Args{"HELLO.COM"});
    rig.expectNothingLeft();
}

// A percent sign stays one, and settings that fill the DOS environment to
// its last byte all reach the program; one more is refused.
TEST(DosSession, SettingsReachDosAsWrittenOrAreRefused)
{
    DOSRIG rig;
    std::string strFill;
    for (int i = 10; i < 19; i++)
        strFill += "V" + std::to_string(i) + "=" + std::string(96, 'v') + "\r\n";
    writeFile(rig.strWork + "/S.ENV", "A=x%PATH%y\r\nB=100%\r\n" + strFill + "Z=" + std::string(96, 'z') + "\r\n");
    DOSRUN run = rig.run({"/DOS", "/WAIT", "/SF", "S.ENV", "set"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("\r\nA=x%PATH%y\r\nB=100%\r\n"), std::string::npos) << run.out;
    for (int i = 10; i < 19; i++)
        EXPECT_NE(run.out.find("V" + std::to_string(i) + "=" + std::string(96, 'v') + "\r\n"), std::string::npos);
    EXPECT_NE(run.out.find("Z=" + std::string(96, 'z') + "\r\n"), std::string::npos) << run.out;

    writeFile(rig.strWork + "/S.ENV", "A=x%PATH%y\r\nB=100%\r\n" + strFill + "Z=" + std::string(97, 'z') + "\r\n");
    run = rig.run({"/DOS", "/WAIT", "/SF", "S.ENV", "set"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "Session could not be started.\r\n");
    EXPECT_EQ(run.err, "vorbik: set: the DOS environment has no room for the DOS setting Z: the emulator's holds 1083 "
                       "bytes of entries in all, one byte more for each NAME=VALUE (its own PATH, COMSPEC and BLASTER "
                       "take 57), and no entry longer than 1024 characters\r\n");
    rig.expectNothingLeft();
}

// Inputs that fill the command tail arrive whole; one more character is
// refused before anything starts.
TEST(DosSession, LongInputsArriveWholeOrAreRefused)
{
    DOSRIG rig;
    writeFile(rig.strWork + "/HELLO.COM", kHello);
    DOSRUN run = rig.run({"/DOS", "/WAIT", "/N", "HELLO.COM", std::string(125, 'x')});
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.out, std::string(125, 'x'));
    run = rig.run({"/DOS", "/WAIT", "/N", "HELLO.COM", std::string(126, 'x')});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "Session could not be started.\r\n");
    EXPECT_EQ(run.err, "vorbik: HELLO.COM: the inputs are longer than a DOS command tail holds (126 characters, with "
                       "the blank before them)\r\n");
    run = rig.run({"/DOS", "/WAIT", "hello", std::string(126, 'x')});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "vorbik: hello: the inputs are longer than a DOS command tail holds (126 characters, with "
                       "the blank before them)\r\n");
    rig.expectNothingLeft();
}

// A goto or an exit of the line, or of a batch file that it runs, ends
// only the line; exit gives errorlevel 0. Batch files called from batch
// files return to their callers.
TEST(DosSession, GotoAndExitEndOnlyTheLine)
{
    DOSRIG rig;
    writeFile(rig.strWork + "/HELLO.COM", kHello);
    writeFile(rig.strWork + "/EXIT3.COM", kExit3);
    writeFile(rig.strWork + "/QUIT.BAT", "@echo off\r\nEXIT3.COM\r\nexit\r\n");
    // A batch file that calls another goes on after it.
    writeFile(rig.strWork + "/RUN.BAT", "@echo off\r\ncall INNER.BAT\r\nEXIT3.COM\r\n");
    writeFile(rig.strWork + "/INNER.BAT", "@echo off\r\nHELLO.COM x\r\n");
    struct {
        const char *pszLine;
        int status;
    } aCases[] = {{"goto end", 0}, {"exit", 0}, {"QUIT.BAT", 0}, {"EXIT3", 3}, {"RUN", 3}, {"if 1==1 exit", 0}};
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszLine);
        DOSRUN run = rig.run({"/DOS", "/WAIT", "/C", c.pszLine});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, "");
        EXPECT_LT(run.secondsVorbik, 20.0);
    }
    rig.expectNothingLeft();
}

TEST(DosSession, InterruptWhileWaitingEndsTheEmulatorAndVorbik)
{
    DOSRIG rig;
    writeFile(rig.strWork + "/KEY.COM", kKey);
    DOSRUN run = rig.run({"/DOS", "/WAIT", "/N", "KEY.COM"}, [&](pid_t pid) {
        // The emulator waits for a key that never comes.
        EXPECT_TRUE(WaitUntil([&] { return !rig.emulators().empty(); }));
        usleep(300000);
        kill(pid, SIGINT);
    });
    EXPECT_EQ(run.status, 128 + SIGINT);
    rig.expectNothingLeft();
}

TEST(DosSession, FailedStartsSayWhyAndStartNoEmulator)
{
    DOSRIG rig;
    DOSRUN run = rig.run({"/DOS", "/WAIT", "/N", "NOPE.COM"});
    EXPECT_EQ(run.status, 127);
    EXPECT_EQ(run.out, "Session could not be started.\r\n");
    EXPECT_EQ(run.err, "vorbik: NOPE.COM: not in the current folder or on the DOS path\r\n");
    rig.env[0] = "PATH=" + rig.strHome;
    run = rig.run({"/DOS", "/WAIT", "/N", "NOPE.COM"});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "Session could not be started.\r\n");
    EXPECT_EQ(run.err,
              "vorbik: NOPE.COM: no DOS emulator was found: dosbox (Debian's package dosbox) on PATH, or the one "
              "that VORBIK_DOSBOX names\r\n");
    rig.expectNothingLeft();
}

// ---- A stand-in for the emulator ----

// The bytes of the files under strFolder.
off_t bytesUnder(const std::string &strFolder)
{
    off_t cb = 0;
    for (const std::string &strName : namesIn(strFolder)) {
        struct stat st;
        std::string strPath = strFolder + "/" + strName;
        if (lstat(strPath.c_str(), &st) != 0)
            continue;
        cb += S_ISDIR(st.st_mode) ? bytesUnder(strPath) : st.st_size;
    }
    return cb;
}

// What the emulator writes is kept in memory, its last few KB only: an
// emulator that writes without end fills no disk, and its last words on
// why it ended are said.
TEST(DosStandIn, EmulatorsOutputFillsNoDiskAndItsReasonIsSaid)
{
    DOSRIG rig;
    writeFile(rig.strWork + "/HELLO.COM", kHello);
    const std::string strStandIn = rig.dir.path("standin");
    writeFile(strStandIn, "#!/bin/sh\nhead -c 30000000 /dev/zero\necho\necho 'Exit to error: the stand-in gave up'\n"
                          "sleep 3\n");
    chmod(strStandIn.c_str(), 0700);
    rig.env.push_back("VORBIK_DOSBOX=" + strStandIn);
    off_t cbMost = 0;
    DOSRUN run = rig.run({"/DOS", "/WAIT", "/N", "HELLO.COM"}, [&](pid_t) {
        // Until the stand-in sleeps, after all its output.
        WaitUntil([&] {
            cbMost = std::max(cbMost, bytesUnder(rig.strTemp));
            const std::string strSleep("sleep", 6);  // with its NUL
            for (pid_t pid : rig.emulators())
                if (ReadWhole("/proc/" + std::to_string(pid) + "/cmdline").compare(0, 6, strSleep) == 0)
                    return true;
            return false;
        });
        cbMost = std::max(cbMost, bytesUnder(rig.strTemp));
    });
    EXPECT_LT(cbMost, 65536);
    EXPECT_EQ(run.status, 129);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vorbik-session: the DOS emulator ended before the DOS program did: Exit to error: the "
                       "stand-in gave up\n");
    rig.expectNothingLeft();
}

// Runs the session wrapper itself in strFolder, its output read to the end.
DOSRUN runWrapper(const Args &args, const std::vector<std::string> &env, const std::string &strFolder)
{
    std::vector<std::string> argStrings = args, envStrings = env;
    std::vector<char *> argv, envp;
    for (std::string &str : argStrings)
        argv.push_back(&str[0]);
    for (std::string &str : envStrings)
        envp.push_back(&str[0]);
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int afd[2];
    if (pipe(afd) != 0)
        return DOSRUN{-1, "", "pipe", 0};
    pid_t pid = fork();
    if (pid == 0) {
        int fdNull = open("/dev/null", O_RDONLY);
        if (fdNull < 0 || dup2(fdNull, 0) < 0 || dup2(afd[1], 1) < 0 || chdir(strFolder.c_str()) != 0)
            _exit(127);
        close(afd[0]);
        close(afd[1]);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(afd[1]);
    std::string strOut;
    char ach[4096];
    ssize_t cb;
    while ((cb = read(afd[0], ach, sizeof ach)) > 0)
        strOut.append(ach, static_cast<size_t>(cb));
    close(afd[0]);
    int status = 0;
    (void)waitpid(pid, &status, 0);
    return DOSRUN{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), strOut, "", 0};
}

// Records what it was given and where, and ends as a DOS program that
// wrote "out" and ended with errorlevel 9 would.
const char kStandIn[] = R"SH(#!/bin/sh
{
    [ "$(pwd)" = "$HOME" ] && echo "runs in its private folder"
    for a in "$@"; do printf 'arg: %s\n' "$a"; done
    echo "c -> $(readlink c)"
    echo "drive c: $(ls c/ | tr '\n' ' ')"
    echo "--- dos.conf"; cat dos.conf
    for f in SETUP.BAT LINE.BAT SESSION.BAT; do echo "--- $f"; tr -d '\r' < "e/$f"; done
    echo "--- e"; ls e
} > "$STANDIN_RECORD"
printf 'out' > e/OUT.TXT
printf '\011' > e/EL.TXT
sleep "${STANDIN_SLEEP:-0}"
)SH";

const char kStandInRecord[] = R"REC(runs in its private folder
arg: -conf
arg: dos.conf
arg: -c
arg: mount c c
arg: -c
arg: mount e e
arg: -c
arg: c:
arg: -c
arg: call E:\SETUP.BAT
arg: -c
arg: Z:\COMMAND.COM /INIT E:\SESSION.BAT
arg: -c
arg: if not exist E:\EL.TXT E:\EL.COM
arg: -c
arg: exit
c -> /proc/self/fd/3
drive c: HELLO.COM S.ENV 
--- dos.conf
[sdl]
fullscreen=false
[dosbox]
[dos]
umb=false
--- SETUP.BAT
@set TOKEN=s3cr3t-Value-42
@set PCT=100%%%%
--- LINE.BAT
@echo off
hello x y  > E:\OUT.TXT
--- SESSION.BAT
@echo off
call E:\LINE.BAT
E:\EL.COM
exit
--- e
EL.COM
LINE.BAT
SESSION.BAT
SETUP.BAT
)REC";

// vorbik's side and the wrapper's meet without the real emulator: the
// session that vorbik plans and hands over the channel reaches the
// emulator as the wrapper's command-line form gives it, with its settings
// on no process's command line, which every user can read in /proc.
TEST(DosStandIn, SessionReachesTheEmulatorOverTheChannelWithNoSettingOnACommandLine)
{
    DOSRIG rig;
    writeFile(rig.strWork + "/HELLO.COM", kHello);
    writeFile(rig.strWork + "/S.ENV", "TOKEN=s3cr3t-Value-42\r\nDOS_UMB=OFF\r\nPCT=100%\r\n");
    const std::string strStandIn = rig.dir.path("standin"), strRecord = rig.dir.path("record");
    writeFile(strStandIn, kStandIn);
    chmod(strStandIn.c_str(), 0700);
    rig.env.insert(rig.env.end(), {"VORBIK_DOSBOX=" + strStandIn, "STANDIN_RECORD=" + strRecord, "STANDIN_SLEEP=3"});
    std::vector<std::string> cmdlines;
    DOSRUN run = rig.run({"/DOS", "/WAIT", "/SF", "S.ENV", "hello", "x", "y"}, [&](pid_t) {
        // While the stand-in sleeps: the wrapper, the stand-in and its sleep.
        const std::string strSleep("sleep", 6);
        EXPECT_TRUE(WaitUntil([&] {
            for (pid_t pid : rig.emulators())
                if (ReadWhole("/proc/" + std::to_string(pid) + "/cmdline").compare(0, 6, strSleep) == 0)
                    return true;
            return false;
        }));
        for (pid_t pid : processesHolding("TMPDIR=" + rig.strTemp))
            cmdlines.push_back(cmdlineAsAnotherUser(pid));
    });
    EXPECT_EQ(run.status, 9);
    EXPECT_EQ(run.out, "out");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(ReadWhole(strRecord), kStandInRecord);
    EXPECT_GE(cmdlines.size(), 3u);
    for (const std::string &str : cmdlines) {
        SCOPED_TRACE(str);
        EXPECT_NE(str, "");  // it was read
        for (const char *pszValue : {"s3cr3t", "100%", "umb=", "hello x y"})
            EXPECT_EQ(str.find(pszValue), std::string::npos);
    }

    // The same session given on the wrapper's command line.
    ASSERT_EQ(unlink(strRecord.c_str()), 0);
    rig.env.back() = "STANDIN_SLEEP=0";
    DOSRUN direct = runWrapper({VORBIK_SESSION_BINARY, "--dos", strStandIn, "none", "capture", "end",
                                "[sdl]\nfullscreen=false\n[dosbox]\n[dos]\numb=false\n",
                                "@set TOKEN=s3cr3t-Value-42\r\n@set PCT=100%%%%\r\n", "hello x y "},
                               rig.env, rig.strWork);
    EXPECT_EQ(direct.status, 9);
    EXPECT_EQ(direct.out, "out");
    EXPECT_EQ(ReadWhole(strRecord), kStandInRecord);
    rig.expectNothingLeft();
}

// ---- In a window on the test desktop ----

std::string displayName()
{
    std::string str;
    std::ifstream(VORBIK_DESKTOP_DIR "/display") >> str;
    return str;
}

TEST(DosWindow, WindowedSessionOpensAWindowAndGivesTheCode)
{
    const std::string strDisplay = displayName();
    ASSERT_FALSE(strDisplay.empty()) << "no desktop: the fixture did not start";
    DOSRIG rig;
    writeFile(rig.strWork + "/SLOW.COM", kSlow);
    rig.env.push_back("DISPLAY=" + strDisplay);
    bool fWindow = false;
    DOSRUN run = rig.run({"/DOS", "/WIN", "/WAIT", "/N", "SLOW.COM"}, [&](pid_t) {
        const std::string strCommand = "DISPLAY=" + strDisplay + " xwininfo -root -tree 2>/dev/null";
        fWindow = WaitUntil([&] {
            std::string strTree;
            if (FILE *pf = popen(strCommand.c_str(), "r")) {
                char ach[4096];
                size_t cb;
                while ((cb = fread(ach, 1, sizeof ach, pf)) > 0)
                    strTree.append(ach, cb);
                pclose(pf);
            }
            return strTree.find("\"DOSBox") != std::string::npos;
        });
    });
    EXPECT_TRUE(fWindow);
    EXPECT_EQ(run.status, 5);
    EXPECT_EQ(run.out, "");
    rig.expectNothingLeft();
}

}  // namespace
