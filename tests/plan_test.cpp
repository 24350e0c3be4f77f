// The start plan of the host: from a start request and what the host offers
// to the place, the program and its argument vector, without spawning.
#include "failure.h"
#include "places/place.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// A host whose programs are the ones named here, in /usr/bin.
struct HOST {
    // Names outside this list, bar "noexec", are reported as ENOENT by fnFind. A test that assigns
    // a new list replaces all three defaults, so it has to name "prog" again if its request starts
    // it.
    std::vector<std::string> programs = {"prog", "xterm", "urxvt"};
    bool fDisplay = false;
    bool fWrapper = true;
    bool fStdinTerminal = false;
    bool fTmux = false;
    bool fWayland = false;
    std::string strTerminal;
    std::string strWrapper = "/lib/vorbik-session";
    std::vector<std::pair<std::string, std::string>> links;  // a path, and the file it leads to
    // The counters belong to the HOST and not to one plan, so they add up over several planOf
    // calls on the same host. Tests use them to show that a place was not even asked, which the
    // chosen place alone would not reveal.
    int cDisplayAsked = 0;
    int cTmuxAsked = 0;
    int cWaylandAsked = 0;
    Args linesChooser;  // what xdg-terminal-exec --print-cmd writes

    // The callbacks capture this, so the HOST must outlive the OFFERS and a callback sees the
    // fields as they are when it is called. fStdinTerminal is the exception, being copied here;
    // planOf calls offers() anew for each plan, so a test may change that field between two plans.
    OFFERS offers()
    {
        OFFERS o;
        o.fnFind = [this](const std::string &strName, std::string *pstrPath) {
            // This name stands for a file that is there but may not be run. It needs no entry in
            // programs, and it gives the planner an errno other than ENOENT to pass on.
            if (strName == "noexec")
                return EACCES;
            // A bare name and its full path both match: "xterm" and "/usr/bin/xterm" each give
            // "/usr/bin/xterm". When nothing matches, *pstrPath is left as it was and only the
            // return value tells.
            for (const std::string &str : programs)
                if (str == strName || "/usr/bin/" + str == strName) {
                    *pstrPath = "/usr/bin/" + str;
                    return 0;
                }
            return ENOENT;
        };
        o.fnUp = [this](const std::string &strPlace) {
            if (strPlace == "window") {
                cDisplayAsked++;
                return fDisplay;
            }
            if (strPlace == "tmux") {
                cTmuxAsked++;
                return fTmux;
            }
            if (strPlace == "wayland") {
                cWaylandAsked++;
                return fWayland;
            }
            // Any other place asked about counts as not up, and no counter records the question.
            return false;
        };
        // An empty path means that the host has no wrapper.
        o.fnWrapper = [this] { return fWrapper ? strWrapper : std::string(); };
        o.fnResolve = [this](const std::string &strPath) {
            // Only one step is followed: the target of a link is not looked up again, so a test
            // must name the final file itself. A path without a link comes back unchanged.
            for (const auto &link : links)
                if (link.first == strPath)
                    return link.second;
            return strPath;
        };
        // Settings other than VORBIK_TERMINAL read as empty, so the environment of the machine
        // that runs the tests does not reach the plan through this callback.
        o.fnSetting = [this](const std::string &strName) {
            return strName == "VORBIK_TERMINAL" ? strTerminal : std::string();
        };
        o.fnLinesOf = [this](const Args &args) {
            // Only this exact vector gets an answer, so the chooser must first have been found by
            // its full path, which takes "xdg-terminal-exec" in programs. Any other command writes
            // no lines.
            return args == Args{"/usr/bin/xdg-terminal-exec", "--print-cmd"} ? linesChooser : Args();
        };
        o.fStdinTerminal = fStdinTerminal;
        return o;
    }
};

// A start request as the command line gives it.
struct REQUEST {
    const char *pszName;  // null: the command processor
    // Must not be null, because planOf builds a std::string from it without a check; a request
    // without inputs passes "".
    const char *pszInputs;
    const char *pszTitle;
    USHORT type;
    USHORT fgbg;
    USHORT control;
    bool fRelated = false;
    bool fSettings = false;
    std::string strSettings;  // entries ended by NUL, when fSettings

    // The constructor is not explicit, so a braced list in a table or a call becomes a REQUEST:
    // {"prog"} is a foreground, windowable text program without inputs or title. fRelated,
    // fSettings and strSettings are not parameters and have to be set afterwards.
    REQUEST(const char *pszNameIn = nullptr, const char *pszInputsIn = "", const char *pszTitleIn = nullptr,
            USHORT typeIn = SSF_TYPE_WINDOWABLEVIO, USHORT fgbgIn = SSF_FGBG_FORE, USHORT controlIn = 0)
        : pszName(pszNameIn), pszInputs(pszInputsIn), pszTitle(pszTitleIn), type(typeIn), fgbg(fgbgIn),
          control(controlIn)
    {
    }
};

// Both results are kept side by side because a refused start still fills part of the plan: its
// notices are checked even when fPlanned is false.
struct PLANNED {
    bool fPlanned;
    STARTPLAN plan;
    FAILURE failure;
};

// STARTDATA takes pointers to writable characters, so the literals of the request are first copied
// into local strings. Those buffers end with this call, so the plan handed back must hold copies
// of its own and not pointers into them.
PLANNED planOf(const REQUEST &r, HOST &host)
{
    std::string strName = r.pszName != nullptr ? r.pszName : "";
    std::string strInputs = r.pszInputs;
    std::string strTitle = r.pszTitle != nullptr ? r.pszTitle : "";
    // The entries carry their own NULs and the mark closes the block. With strSettings empty the
    // block is the mark alone, which is a valid environment without entries.
    std::string strBlock = r.strSettings + SETTINGS_END_MARK;
    // Zeroing comes first, so that fields not set below reach the planner as zero or null and not
    // as leftovers of the stack.
    STARTDATA sd = {};
    sd.Length = STARTDATA_LENGTH;
    sd.Related = r.fRelated ? SSF_RELATED_CHILD : SSF_RELATED_INDEPENDENT;
    sd.FgBg = r.fgbg;
    // A null name must stay null: it asks for the command processor, and a pointer to an empty
    // string would be a different request.
    sd.PgmName = r.pszName != nullptr ? &strName[0] : nullptr;
    sd.PgmInputs = reinterpret_cast<PBYTE>(&strInputs[0]);
    sd.PgmTitle = r.pszTitle != nullptr ? &strTitle[0] : nullptr;
    // Null means that the request brings no environment, and the plan then has fEnvironment false.
    // A block with no entries is still an environment, and the two must not be mixed up.
    sd.Environment = r.fSettings ? reinterpret_cast<PBYTE>(&strBlock[0]) : nullptr;
    sd.SessionType = r.type;
    sd.PgmControl = r.control;
    PLANNED p;
    p.fPlanned = MakeStartPlan(sd, host.offers(), &p.plan, &p.failure);
    return p;
}

// pszName is also the last part of the test's name, so within one table it must be unique and made
// of letters and digits only, as GoogleTest demands.
struct DetachedCase {
    const char *pszName;
    REQUEST request;
    std::string strPath;
    Args args;
    bool fStdinNull;
};

// GoogleTest finds this overload through the namespace of its argument and prints the case's name
// when a test fails; without it the parameter would be shown as raw bytes.
void PrintTo(const DetachedCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class PlanDetached : public testing::TestWithParam<DetachedCase> {};

// The default HOST has no display, no tmux and no compositor, so even a windowable text program
// ends up in the detached place. That is the normal course there and not a lack, hence no notice
// is expected.
TEST_P(PlanDetached, RunsTheProgramItselfWithoutAWindow)
{
    HOST host;
    PLANNED p = planOf(GetParam().request, host);
    ASSERT_TRUE(p.fPlanned) << p.failure.text();
    EXPECT_STREQ(p.plan.pplace->pszName, "detached");
    EXPECT_EQ(p.plan.strPath, GetParam().strPath);
    EXPECT_EQ(p.plan.args, GetParam().args);
    EXPECT_EQ(p.plan.fStdinNull, GetParam().fStdinNull);
    EXPECT_FALSE(p.plan.fEnvironment);
    EXPECT_FALSE(p.plan.fStatusFromWrapper);
    EXPECT_TRUE(p.plan.notices.empty());
}

// Inputs are split at spaces: in a "b c" \"d the quotes keep b c together and the escaped quote
// stays a character, which gives a, b c and "d. For /c, the "--" ends the shell's options, so a
// line such as "-x; y" is not read as one. For /k ls, the shell gets "sh" as $0 and "ls" as $1,
// evaluates $1 and then replaces itself with a fresh shell that goes on reading commands.
const DetachedCase kDetachedCases[] = {
    {"ProgramWithInputsSplit", {"prog", "a \"b c\" \\\"d"}, "/usr/bin/prog", {"prog", "a", "b c", "\"d"}, false},
    {"BackgroundReadsDevNull", {"prog", "", nullptr, 2, SSF_FGBG_BACK}, "/usr/bin/prog", {"prog"}, true},
    {"LineForTheShell", {nullptr, "/c -x; y"}, "/bin/sh", {"sh", "-c", "--", "-x; y"}, false},
    {"UpperCaseSwitch", {nullptr, "/C z"}, "/bin/sh", {"sh", "-c", "--", "z"}, false},
    {"LineThenAShell", {nullptr, "/k ls"}, "/bin/sh", {"sh", "-c", "--", "eval \"$1\"; exec /bin/sh", "sh", "ls"}, false},
    {"ShellWithArguments", {nullptr, "x y"}, "/bin/sh", {"sh", "x", "y"}, false},
    {"ShellAlone", {nullptr, ""}, "/bin/sh", {"sh"}, false},
    {"GraphicalProgram", {"prog", "", nullptr, SSF_TYPE_PM}, "/usr/bin/prog", {"prog"}, false},
};

// The lambda takes the name from the case, so a failing test is called after its row and not after
// an index that shifts when rows are added.
INSTANTIATE_TEST_SUITE_P(Cases, PlanDetached, testing::ValuesIn(kDetachedCases),
                         [](const testing::TestParamInfo<DetachedCase> &info) { return info.param.pszName; });

TEST(Plan, SettingsAreTheWholeEnvironmentWithoutEmptyEntries)
{
    HOST host;
    REQUEST r{"prog"};
    r.fSettings = true;
    // The length is given because a string built from the bare pointer would stop at the first NUL
    // and hold only "A=1". The 23 characters are the 22 written ones and the literal's own closing
    // NUL, so there is an empty entry in the middle and another at the end, and both must vanish.
    r.strSettings = std::string("A=1\0\0B=two words\0LAST\0", 23);
    PLANNED p = planOf(r, host);
    ASSERT_TRUE(p.fPlanned);
    EXPECT_TRUE(p.plan.fEnvironment);
    EXPECT_EQ(p.plan.env, (Args{"A=1", "B=two words", "LAST"}));
    // A request with an empty environment must still count as having one: fEnvironment stays true
    // while env has no entries.
    r.strSettings.clear();
    p = planOf(r, host);
    EXPECT_TRUE(p.plan.fEnvironment);
    EXPECT_TRUE(p.plan.env.empty());
}

// why holds either an errno from the search or a FAULT of the planner; strText is the whole
// message, with the program's name or the shell's path in front.
struct FailCase {
    const char *pszName;
    REQUEST request;
    bool fStdinTerminal;
    WHY why;
    std::string strText;
};

void PrintTo(const FailCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class PlanFailure : public testing::TestWithParam<FailCase> {};

TEST_P(PlanFailure, SaysWhyAndStartsNothing)
{
    HOST host;
    host.fStdinTerminal = GetParam().fStdinTerminal;
    PLANNED p = planOf(GetParam().request, host);
    ASSERT_FALSE(p.fPlanned);
    EXPECT_EQ(p.failure, GetParam().why);
    EXPECT_EQ(p.failure.text(), GetParam().strText);
}

// The kFailCases rows copy this string while they are initialised, so it has to be defined above
// them in the same file.
const std::string kShared =
    "/bin/sh: a shell left reading commands cannot share this terminal; give it a command, or input that is not a "
    "terminal";

// In the DOS rows the session type decides: "prog" exists, yet the plan fails because HOST offers
// no dosbox and its VORBIK_DOSBOX setting reads as empty. With a null name the message takes its
// subject from the line, so "/c x" is reported as "x". The shell rows need fStdinTerminal true, as
// the same requests are planned when it is false.
const FailCase kFailCases[] = {
    {"NotFound", {"nosuch"}, false, ENOENT, "nosuch: No such file or directory"},
    {"CannotRun", {"noexec"}, false, EACCES, "noexec: Permission denied"},
    {"Dos", {nullptr, "/c x", nullptr, SSF_TYPE_VDM}, false, FAULT::NO_PLACE,
     "x: no DOS emulator was found: dosbox (Debian's package dosbox) on PATH, or the one that VORBIK_DOSBOX names"},
    {"DosWindowed", {"prog", "", nullptr, SSF_TYPE_WINDOWEDVDM}, false, FAULT::NO_PLACE,
     "prog: no DOS emulator was found: dosbox (Debian's package dosbox) on PATH, or the one that VORBIK_DOSBOX names"},
    {"ShellOnTheCallersTerminal", {nullptr, ""}, true, FAULT::SHARED_TERMINAL, kShared},
    {"KeptShellOnTheCallersTerminal", {nullptr, "/k ls"}, true, FAULT::SHARED_TERMINAL, kShared},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlanFailure, testing::ValuesIn(kFailCases),
                         [](const testing::TestParamInfo<FailCase> &info) { return info.param.pszName; });

// Each call takes away one condition of the refusal: a background session reads the null device, a
// /c line ends after its command, and with input that is not a terminal there is nothing to share.
TEST(Plan, ShellOnTheCallersTerminalStartsInTheBackgroundOrWithAnotherInput)
{
    HOST host;
    host.fStdinTerminal = true;
    EXPECT_TRUE(planOf({nullptr, "", nullptr, 2, SSF_FGBG_BACK}, host).fPlanned);
    EXPECT_TRUE(planOf({nullptr, "/c ls"}, host).fPlanned);
    host.fStdinTerminal = false;
    EXPECT_TRUE(planOf({nullptr, "/k ls"}, host).fPlanned);
}

struct WindowCase {
    const char *pszName;
    REQUEST request;
    std::string strTerminal;  // as VORBIK_TERMINAL names it
    Args argsTerminal;
    // A row that leaves this out gets the three defaults. One that gives it replaces them whole,
    // so the terminal under test has to be listed beside "prog".
    Args programs = {"prog", "xterm", "urxvt"};  // in /usr/bin
    std::vector<std::pair<std::string, std::string>> links = {};
};

void PrintTo(const WindowCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class PlanWindow : public testing::TestWithParam<WindowCase> {};

// The expected terminal is found in this order: the one VORBIK_TERMINAL names, then
// x-terminal-emulator, then the known ones. With x-terminal-emulator linked to urxvt, urxvt wins
// although xterm is there too. With only gnome-terminal and lxterminal present, lxterminal wins,
// because the planner's table sets the order and not the list in programs.
TEST_P(PlanWindow, RunsTheWrapperInATerminalThatTakesWhatItCan)
{
    HOST host;
    host.fDisplay = true;
    host.strTerminal = GetParam().strTerminal;
    host.programs = GetParam().programs;
    host.links = GetParam().links;
    host.fStdinTerminal = true;  // a window's shell shares no terminal
    PLANNED p = planOf(GetParam().request, host);
    ASSERT_TRUE(p.fPlanned) << p.failure.text();
    EXPECT_STREQ(p.plan.pplace->pszName, "window");
    // The program to start and the first argument must be the same full path. Each row therefore
    // needs at least one expected argument.
    EXPECT_EQ(p.plan.strTerminal, GetParam().argsTerminal[0]);
    EXPECT_EQ(p.plan.argsTerminal, GetParam().argsTerminal);
    EXPECT_TRUE(p.plan.fStdinNull);
    EXPECT_TRUE(p.plan.notices.empty());
}

// Must equal the default of HOST::strWrapper, and must be defined above the tables that copy it
// during initialisation.
const std::string kW = "/lib/vorbik-session";

// The expected vectors end with the wrapper and never name the session's program, which stays in
// plan.args. The title falls back from the request's own to the program's name, then to the first
// word of a /c line, then to "sh". Options a terminal lacks are dropped silently: asked for full
// screen and minimised at once, urxvt gets only -iconic, gnome-terminal only --full-screen, and
// lxterminal neither. An unknown terminal gets just -e and the wrapper.
const WindowCase kWindowCases[] = {
    {"TitleOfItsOwn", {"prog", "", "Build"}, "", {"/usr/bin/xterm", "-T", "Build", "-n", "Build", "-e", kW}},
    {"ProgramsName", {"prog"}, "", {"/usr/bin/xterm", "-T", "prog", "-n", "prog", "-e", kW}},
    {"FirstWordOfTheLine", {nullptr, "/c make -j8"}, "", {"/usr/bin/xterm", "-T", "make", "-n", "make", "-e", kW}},
    {"ShellAlone", {nullptr, ""}, "", {"/usr/bin/xterm", "-T", "sh", "-n", "sh", "-e", kW}},
    {"FullScreen", {"prog", "", "t", SSF_TYPE_FULLSCREEN}, "",
     {"/usr/bin/xterm", "-T", "t", "-n", "t", "-fullscreen", "-e", kW}},
    {"Minimised", {"prog", "", "t", 2, 0, SSF_CONTROL_MINIMIZE}, "",
     {"/usr/bin/xterm", "-T", "t", "-n", "t", "-iconic", "-e", kW}},
    {"Invisible", {"prog", "", "t", 2, 0, SSF_CONTROL_INVISIBLE}, "",
     {"/usr/bin/xterm", "-T", "t", "-n", "t", "-iconic", "-e", kW}},
    {"XtermByItsPath", {"prog", "", "t"}, "/usr/bin/xterm", {"/usr/bin/xterm", "-T", "t", "-n", "t", "-e", kW}},
    {"AnotherTerminalTakesOnlyTheProgram", {"prog", "", "t", SSF_TYPE_FULLSCREEN, 0, SSF_CONTROL_MINIMIZE}, "myterm",
     {"/usr/bin/myterm", "-e", kW}, {"prog", "myterm"}},
    // Each known terminal with every option it takes.
    {"Urxvt", {"prog", "", "t", SSF_TYPE_FULLSCREEN, 0, SSF_CONTROL_MINIMIZE}, "urxvt",
     {"/usr/bin/urxvt", "-title", "t", "-n", "t", "-iconic", "-e", kW}},
    {"Konsole", {"prog", "", "t;Command=x", SSF_TYPE_FULLSCREEN, 0, SSF_CONTROL_MINIMIZE}, "konsole",
     {"/usr/bin/konsole", "--separate", "-p", "tabtitle=vorbik", "--fullscreen", "-e", kW}, {"prog", "konsole"}},
    {"Xfce4Terminal", {"prog", "", "t", SSF_TYPE_FULLSCREEN, 0, SSF_CONTROL_MINIMIZE}, "xfce4-terminal",
     {"/usr/bin/xfce4-terminal", "--disable-server", "--dynamic-title-mode=none", "-T", "t", "--fullscreen",
      "--minimize", "-x", kW},
     {"prog", "xfce4-terminal"}},
    {"Lxterminal", {"prog", "", "t", SSF_TYPE_FULLSCREEN, 0, SSF_CONTROL_MINIMIZE}, "lxterminal",
     {"/usr/bin/lxterminal", "--no-remote", "-t", "t", "-e", "'" + kW + "'"}, {"prog", "lxterminal"}},
    {"GnomeTerminal", {"prog", "", "t", SSF_TYPE_FULLSCREEN, 0, SSF_CONTROL_MINIMIZE}, "gnome-terminal",
     {"/usr/bin/gnome-terminal", "--wait", "--full-screen", "--", kW}, {"prog", "gnome-terminal"}},
    // Which terminal: the host's choice, its links followed, before the
    // known ones on PATH, in the table's order.
    {"HostsChoiceFirst", {"prog", "", "t"}, "", {"/usr/bin/urxvt", "-title", "t", "-n", "t", "-e", kW},
     {"prog", "x-terminal-emulator", "xterm", "urxvt"},
     {{"/usr/bin/x-terminal-emulator", "/usr/bin/urxvt"}}},
    {"HostsChoiceThroughADebianWrapper", {"prog", "", "t"}, "",
     {"/usr/bin/gnome-terminal", "--wait", "--", kW},
     {"prog", "x-terminal-emulator", "gnome-terminal.wrapper", "gnome-terminal"},
     {{"/usr/bin/x-terminal-emulator", "/usr/bin/gnome-terminal.wrapper"}}},
    {"HostsChoiceUnknownIsTakenAsItIs", {"prog", "", "t"}, "", {"/usr/bin/x-terminal-emulator", "-e", kW},
     {"prog", "x-terminal-emulator", "xterm", "lxterm"}, {{"/usr/bin/x-terminal-emulator", "/usr/bin/lxterm"}}},
    {"KnownTerminalOnPath", {"prog", "", "t"}, "", {"/usr/bin/lxterminal", "--no-remote", "-t", "t", "-e", "'" + kW + "'"},
     {"prog", "gnome-terminal", "lxterminal"}},
    {"NamedLinkToAKnownOne", {"prog", "", "t"}, "term", {"/usr/bin/xterm", "-T", "t", "-n", "t", "-e", kW},
     {"prog", "term"}, {{"/usr/bin/term", "/usr/bin/xterm"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlanWindow, testing::ValuesIn(kWindowCases),
                         [](const testing::TestParamInfo<WindowCase> &info) { return info.param.pszName; });

TEST(Plan, TerminalThatSplitsItsProgramsStringGetsTheWrapperQuoted)
{
    HOST host;
    host.fDisplay = true;
    host.programs = {"prog", "lxterminal"};
    host.strWrapper = "/opt/it's here/vorbik-session";
    PLANNED p = planOf({"prog"}, host);
    ASSERT_TRUE(p.fPlanned);
    // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
    // is added and the quoting is opened again: it's becomes it'\''s. The surrounding quotes keep
    // the space in "it's here" from splitting the path.
    EXPECT_EQ(p.plan.argsTerminal.back(), "'/opt/it'\\''s here/vorbik-session'");
}

TEST(Plan, WindowsWishesAndTheWrappersSessionComeFromTheRequest)
{
    HOST host;
    host.fDisplay = true;
    REQUEST r{"prog", "a b", "Title", SSF_TYPE_WINDOWABLEVIO, SSF_FGBG_BACK,
              SSF_CONTROL_MAXIMIZE | SSF_CONTROL_SETPOS};
    r.fRelated = true;
    r.fSettings = true;
    // The count of 4 keeps the NUL that ends the entry; a string made from the bare literal would
    // lose it.
    r.strSettings = std::string("A=1\0", 4);
    PLANNED p = planOf(r, host);
    ASSERT_TRUE(p.fPlanned);
    // What runs inside the window is what would run without one.
    EXPECT_EQ(p.plan.strPath, "/usr/bin/prog");
    EXPECT_EQ(p.plan.args, (Args{"prog", "a", "b"}));
    EXPECT_EQ(p.plan.env, Args{"A=1"});
    // The session is a related child here, so its status comes from the wrapper inside the window.
    EXPECT_TRUE(p.plan.fStatusFromWrapper);
    EXPECT_EQ(p.plan.wishes.strTitle, "Title");
    EXPECT_TRUE(p.plan.wishes.fMaximize);
    EXPECT_TRUE(p.plan.wishes.fBackground);
    EXPECT_TRUE(p.plan.wishes.fPosition);
    EXPECT_FALSE(p.plan.wishes.fMinimize || p.plan.wishes.fInvisible || p.plan.wishes.fFullScreen);
    // Only the relation changes, which shows that an independent session in the same window does
    // not take its status from the wrapper.
    r.fRelated = false;
    EXPECT_FALSE(planOf(r, host).plan.fStatusFromWrapper);
}

TEST(Plan, WithoutATerminalOrWrapperTheSessionRunsDetachedAndSaysSo)
{
    // The programs of each row matter as much as its notice. "myterm" is present but neither named
    // nor known, so it is not picked. With a named terminal that cannot be found, the xterm on
    // PATH is not used in its place, since the user's choice is not overruled.
    struct { const char *pszName; std::string strTerminal; bool fWrapper; std::string strNotice; Args programs; } cases[] = {
        {"NoKnownTerminal", "", true,
         "vorbik: no terminal for a session window (x-terminal-emulator, xterm, urxvt, konsole, xfce4-terminal, "
         "lxterminal, gnome-terminal, kitty or alacritty): the session runs without a window",
         {"prog", "myterm"}},
        {"NoTerminal", "vorbik-no-such-terminal", true,
         "vorbik: no terminal for a session window (vorbik-no-such-terminal, that VORBIK_TERMINAL names): the "
         "session runs without a window", {"prog", "xterm"}},
        {"NoWrapper", "", false,
         "vorbik: no session wrapper (vorbik-session, installed with vorbik): the session runs without a window",
         {"prog", "xterm"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszName);
        HOST host;
        host.fDisplay = true;
        host.strTerminal = c.strTerminal;
        host.fWrapper = c.fWrapper;
        host.programs = c.programs;
        PLANNED p = planOf({"prog"}, host);
        ASSERT_TRUE(p.fPlanned);
        EXPECT_STREQ(p.plan.pplace->pszName, "detached");
        // The whole vector is compared, so a second notice would fail the test as surely as a
        // wrong one.
        EXPECT_EQ(p.plan.notices, Args{c.strNotice});
        // Detached, a shell on the caller's terminal is refused, and the
        // notice still says why there is no window.
        host.fStdinTerminal = true;
        p = planOf({nullptr, ""}, host);
        EXPECT_FALSE(p.fPlanned);
        EXPECT_EQ(p.failure, WHY(FAULT::SHARED_TERMINAL));
        // The planner must write the notices into the plan before it refuses the start, or the
        // user would see the refusal without learning why no window came first.
        EXPECT_EQ(p.plan.notices, Args{c.strNotice});
    }
}

TEST(Plan, OnlyATextSessionAsksForTheDisplay)
{
    HOST host;
    host.fDisplay = true;
    EXPECT_STREQ(planOf({"prog", "", nullptr, SSF_TYPE_PM}, host).plan.pplace->pszName, "detached");
    // Zero shows that a graphical program skips the question altogether, and is not merely sent
    // elsewhere after a yes. The text session below then brings the same counter to exactly one.
    EXPECT_EQ(host.cDisplayAsked, 0);
    EXPECT_STREQ(planOf({"prog", "", nullptr, SSF_TYPE_DEFAULT}, host).plan.pplace->pszName, "window");
    EXPECT_EQ(host.cDisplayAsked, 1);
}

// In a tmux pane a text session runs the wrapper in a tmux window, before
// any desktop is asked; the shell there has a terminal of its own.
TEST(Plan, InTmuxATextSessionRunsTheWrapperInAWindow)
{
    HOST host;
    // Being inside tmux is not enough: the plan also needs the tmux program, which the default
    // list lacks.
    host.programs.push_back("tmux");
    host.fTmux = true;
    host.fDisplay = true;
    host.fStdinTerminal = true;
    REQUEST r{nullptr, "", "Title", SSF_TYPE_DEFAULT, SSF_FGBG_FORE, SSF_CONTROL_MINIMIZE};
    r.fRelated = true;
    PLANNED p = planOf(r, host);
    ASSERT_TRUE(p.fPlanned) << p.failure.text();
    EXPECT_STREQ(p.plan.pplace->pszName, "tmux");
    // The tmux program takes the terminal's field here, while argsTerminal stays empty, as checked
    // below; for this place the plan carries the wrapper in strWrapper and the title in wishes
    // instead.
    EXPECT_EQ(p.plan.strTerminal, "/usr/bin/tmux");
    EXPECT_EQ(p.plan.strWrapper, "/lib/vorbik-session");
    EXPECT_EQ(p.plan.args, Args{"sh"});
    EXPECT_EQ(p.plan.wishes.strTitle, "Title");
    EXPECT_TRUE(p.plan.wishes.fMinimize);
    EXPECT_TRUE(p.plan.fStdinNull);
    EXPECT_TRUE(p.plan.fStatusFromWrapper);
    EXPECT_TRUE(p.plan.argsTerminal.empty());
    EXPECT_TRUE(p.plan.notices.empty());
    EXPECT_EQ(host.cDisplayAsked, 0);
    // A graphical program brings its own windows, wherever vorbik runs.
    EXPECT_STREQ(planOf({"prog", "", nullptr, SSF_TYPE_PM}, host).plan.pplace->pszName, "detached");
    // Still one, from the first plan: the graphical program did not ask for tmux either.
    EXPECT_EQ(host.cTmuxAsked, 1);
}

TEST(Plan, InTmuxWithoutTmuxOrWrapperTheNextPlaceTakesItAndSaysSo)
{
    // In both rows tmux itself is up and one thing it needs is missing. The display is offered
    // only in the first, so the session falls to the X window there and to the detached place in
    // the second.
    struct { const char *pszName; bool fProgram; bool fWrapper; bool fDisplay; const char *pszPlace; std::string strNotice; } cases[] = {
        {"NoTmuxProgram", false, true, true, "window",
         "vorbik: no tmux program on PATH: the session does not run in a tmux window"},
        {"NoWrapper", true, false, false, "detached",
         "vorbik: no session wrapper (vorbik-session, installed with vorbik): the session does not run in a tmux "
         "window"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszName);
        HOST host;
        if (c.fProgram)
            host.programs.push_back("tmux");
        host.fTmux = true;
        host.fWrapper = c.fWrapper;
        host.fDisplay = c.fDisplay;
        PLANNED p = planOf({"prog"}, host);
        ASSERT_TRUE(p.fPlanned) << p.failure.text();
        EXPECT_STREQ(p.plan.pplace->pszName, c.pszPlace);
        ASSERT_FALSE(p.plan.notices.empty());
        // Only the first notice is compared, so the check does not depend on what a later place
        // adds. The assertion above keeps the index valid.
        EXPECT_EQ(p.plan.notices[0], c.strNotice);
    }
}

}  // namespace

// On a Wayland desktop a text session runs the wrapper in a terminal whose
// window opens there, with every option of its own that the request asks
// for: nothing else can give that window what it wishes.
struct WaylandCase {
    const char *pszName;
    REQUEST request;
    std::string strTerminal;  // as VORBIK_TERMINAL names it
    bool fDisplay;            // XWayland's X display is there too
    Args argsTerminal;
    Args programs;  // in /usr/bin
    std::vector<std::pair<std::string, std::string>> links = {};
    Args linesChooser = {};
};

// It has to stand in the same namespace as WaylandCase, outside the unnamed one above, for
// GoogleTest to find it.
void PrintTo(const WaylandCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class PlanWayland : public testing::TestWithParam<WaylandCase> {};

// fDisplay varies by row, because an X terminal can be skipped only when the planner knows whether
// there is an X display. The place must be "wayland" in each row, even where X is up as well.
TEST_P(PlanWayland, RunsTheWrapperInAWaylandTerminalWithItsOwnOptions)
{
    const WaylandCase &c = GetParam();
    HOST host;
    host.fWayland = true;
    host.fDisplay = c.fDisplay;
    host.strTerminal = c.strTerminal;
    host.programs = c.programs;
    host.links = c.links;
    host.linesChooser = c.linesChooser;
    host.fStdinTerminal = true;
    PLANNED p = planOf(c.request, host);
    ASSERT_TRUE(p.fPlanned) << p.failure.text();
    EXPECT_STREQ(p.plan.pplace->pszName, "wayland");
    EXPECT_EQ(p.plan.strTerminal, c.argsTerminal[0]);
    EXPECT_EQ(p.plan.argsTerminal, c.argsTerminal);
    EXPECT_TRUE(p.plan.fStdinNull);
    EXPECT_TRUE(p.plan.notices.empty());
    // The X display is asked only to pass over an X terminal.
    if (std::find(c.programs.begin(), c.programs.end(), "xterm") == c.programs.end()) {
        // A row without xterm among its programs gives the planner no X terminal to judge, so a
        // question about the display would be needless.
        EXPECT_EQ(host.cDisplayAsked, 0) << "the X display was asked for a Wayland terminal";
    }
}

constexpr USHORT kWin = SSF_TYPE_WINDOWABLEVIO;

// Unlike the X rows, these expect the request's wishes as options of the terminal, and foot, kitty
// and alacritty also get "vorbik" as their application name. Full screen beats maximised: foot
// gets -F and no -m. A chooser that answers "kitty" leads to kitty's own options, while "myterm"
// with "--single" keeps that argument and has -e and the wrapper added. If it answers xterm
// without an X display, or nothing at all, the search goes on and reaches foot.
const WaylandCase kWaylandCases[] = {
    {"FootMaximised", {"prog", "", "t", kWin, 0, SSF_CONTROL_MAXIMIZE}, "foot", false,
     {"/usr/bin/foot", "-T", "t", "-m", "-a", "vorbik", "-e", kW}, {"prog", "foot"}},
    {"FootFullScreenBeforeMaximised", {"prog", "", "t", SSF_TYPE_FULLSCREEN, 0, SSF_CONTROL_MAXIMIZE}, "foot", true,
     {"/usr/bin/foot", "-T", "t", "-F", "-a", "vorbik", "-e", kW}, {"prog", "foot"}},
    {"KittyMinimised", {"prog", "", "t", kWin, 0, SSF_CONTROL_MINIMIZE}, "kitty", false,
     {"/usr/bin/kitty", "-T", "t", "--start-as=minimized", "--class", "vorbik", "-e", kW}, {"prog", "kitty"}},
    {"AlacrittyMaximised", {"prog", "", "t", kWin, 0, SSF_CONTROL_MAXIMIZE}, "alacritty", false,
     {"/usr/bin/alacritty", "-T", "t", "-o", "window.startup_mode=Maximized", "--class", "vorbik", "-e", kW},
     {"prog", "alacritty"}},
    {"GnomeTerminalTitleAndMaximised", {"prog", "", "t;x", kWin, 0, SSF_CONTROL_MAXIMIZE}, "gnome-terminal", true,
     {"/usr/bin/gnome-terminal", "--wait", "--title", "t;x", "--maximize", "--", kW}, {"prog", "gnome-terminal"}},
    {"Xfce4TerminalMaximised", {"prog", "", "t", kWin, 0, SSF_CONTROL_MAXIMIZE}, "xfce4-terminal", false,
     {"/usr/bin/xfce4-terminal", "--disable-server", "--dynamic-title-mode=none", "-T", "t", "--maximize", "-x", kW},
     {"prog", "xfce4-terminal"}},
    {"AnotherTerminalTakesOnlyTheProgram", {"prog", "", "t", kWin, 0, SSF_CONTROL_MAXIMIZE}, "myterm", true,
     {"/usr/bin/myterm", "-e", kW}, {"prog", "myterm"}},
    // Which terminal: without X, an X terminal of the host's choice is
    // passed over; with X, the host's choice that opens a Wayland window.
    {"WithoutXTheHostsXTerminalIsPassedOver", {"prog", "", "t"}, "", false,
     {"/usr/bin/foot", "-T", "t", "-a", "vorbik", "-e", kW}, {"prog", "x-terminal-emulator", "xterm", "foot"},
     {{"/usr/bin/x-terminal-emulator", "/usr/bin/xterm"}}},
    {"HostsChoiceThroughADebianWrapper", {"prog", "", "t"}, "", true,
     {"/usr/bin/gnome-terminal", "--wait", "--title", "t", "--", kW},
     {"prog", "x-terminal-emulator", "gnome-terminal.wrapper", "gnome-terminal", "foot"},
     {{"/usr/bin/x-terminal-emulator", "/usr/bin/gnome-terminal.wrapper"}}},
    // xdg-terminal-exec's choice comes before x-terminal-emulator's; its
    // own command serves a terminal that vorbik does not know.
    {"ChooserFirst", {"prog", "", "t"}, "", true, {"/usr/bin/kitty", "-T", "t", "--class", "vorbik", "-e", kW},
     {"prog", "xdg-terminal-exec", "x-terminal-emulator", "foot", "kitty"},
     {{"/usr/bin/x-terminal-emulator", "/usr/bin/foot"}}, {"kitty"}},
    {"ChooserOfAnUnknownTerminalWithItsArguments", {"prog", "", "t"}, "", false,
     {"/usr/bin/myterm", "--single", "-e", kW}, {"prog", "xdg-terminal-exec", "myterm", "foot"}, {},
     {"myterm", "--single"}},
    {"ChooserOfAnXTerminalWithoutX", {"prog", "", "t"}, "", false,
     {"/usr/bin/foot", "-T", "t", "-a", "vorbik", "-e", kW}, {"prog", "xdg-terminal-exec", "xterm", "foot"}, {},
     {"xterm"}},
    {"ChooserThatChoosesNothing", {"prog", "", "t"}, "", false,
     {"/usr/bin/foot", "-T", "t", "-a", "vorbik", "-e", kW}, {"prog", "xdg-terminal-exec", "foot"}, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlanWayland, testing::ValuesIn(kWaylandCases),
                         [](const testing::TestParamInfo<WaylandCase> &info) { return info.param.pszName; });

// An X terminal on a Wayland desktop opens its window through XWayland,
// where there is an X display: the X window place takes it, and finds its
// window as on X.
TEST(Plan, OnAWaylandDesktopAnXTerminalGoesToTheXDisplay)
{
    // foot is present in both rows and could open a Wayland window, yet the named or linked xterm
    // must win: the choice of terminal decides the place, not the other way round.
    struct { const char *pszName; std::string strTerminal; Args programs; } cases[] = {
        {"Named", "xterm", {"prog", "xterm", "foot"}},
        {"HostsChoice", "", {"prog", "x-terminal-emulator", "foot"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszName);
        HOST host;
        host.fWayland = true;
        host.fDisplay = true;
        host.strTerminal = c.strTerminal;
        host.programs = c.programs;
        host.links = {{"/usr/bin/x-terminal-emulator", "/usr/bin/xterm"}};
        // The target of the link has to exist as a program too. In the first row this lists xterm
        // twice, which does no harm because fnFind stops at the first match.
        host.programs.push_back("xterm");
        PLANNED p = planOf({"prog", "", "t"}, host);
        ASSERT_TRUE(p.fPlanned) << p.failure.text();
        EXPECT_STREQ(p.plan.pplace->pszName, "window");
        EXPECT_EQ(p.plan.argsTerminal, (Args{"/usr/bin/xterm", "-T", "t", "-n", "t", "-e", kW}));
        EXPECT_TRUE(p.plan.notices.empty());
    }
}

// What is missing is said once, by the place that looked first, and names
// the terminals that could have opened a window there.
TEST(Plan, WithoutAWaylandTerminalTheSessionRunsDetachedAndSaysSoOnce)
{
    // Starts with the bracket that closes the list of terminals opened in each row's text.
    const std::string strRest = "): the session runs without a window";
    // The list in the notice follows what is up. With both X and Wayland it names foot among the
    // rest; without X it leaves out xterm and urxvt, which need one. A terminal named by
    // VORBIK_TERMINAL is the only one mentioned, with what it lacks, even when another in programs
    // would have worked.
    struct { const char *pszName; bool fWayland, fDisplay; std::string strTerminal; bool fWrapper; Args programs;
             std::string strNotice; } cases[] = {
        {"NoTerminalAtAll", true, true, "", true, {"prog"},
         "vorbik: no terminal for a session window (x-terminal-emulator, xterm, urxvt, konsole, xfce4-terminal, "
         "lxterminal, gnome-terminal, foot, kitty or alacritty" + strRest},
        {"NoWaylandTerminalWithoutX", true, false, "", true, {"prog", "xterm"},
         "vorbik: no terminal for a session window (x-terminal-emulator, konsole, xfce4-terminal, lxterminal, "
         "gnome-terminal, foot, kitty or alacritty" + strRest},
        {"NamedXTerminalWithoutX", true, false, "xterm", true, {"prog", "xterm", "foot"},
         "vorbik: no terminal for a session window (xterm, that VORBIK_TERMINAL names, needs an X display" + strRest},
        {"NamedWaylandTerminalOnX", false, true, "foot", true, {"prog", "xterm", "foot"},
         "vorbik: no terminal for a session window (foot, that VORBIK_TERMINAL names, needs a Wayland compositor" +
             strRest},
        {"NoWrapper", true, true, "", false, {"prog", "foot"},
         "vorbik: no session wrapper (vorbik-session, installed with vorbik): the session runs without a window"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pszName);
        HOST host;
        host.fWayland = c.fWayland;
        host.fDisplay = c.fDisplay;
        host.strTerminal = c.strTerminal;
        host.fWrapper = c.fWrapper;
        host.programs = c.programs;
        PLANNED p = planOf({"prog"}, host);
        ASSERT_TRUE(p.fPlanned);
        EXPECT_STREQ(p.plan.pplace->pszName, "detached");
        // With Wayland and X both up, two places fail for the same reason. Comparing the whole
        // vector proves that the second one does not repeat the notice.
        EXPECT_EQ(p.plan.notices, Args{c.strNotice});
    }
}

TEST(Plan, OnAnXDesktopAWaylandTerminalIsPassedOver)
{
    HOST host;
    host.fDisplay = true;
    host.programs = {"prog", "x-terminal-emulator", "foot", "kitty"};
    // The host's own choice leads to foot, which needs a compositor, so both the link and foot
    // itself have to be passed over before kitty is reached.
    host.links = {{"/usr/bin/x-terminal-emulator", "/usr/bin/foot"}};
    PLANNED p = planOf({"prog", "", "t"}, host);
    ASSERT_TRUE(p.fPlanned);
    EXPECT_STREQ(p.plan.pplace->pszName, "window");
    // The same kitty gets "--class vorbik" on Wayland but not here, so the two places must not
    // share one fixed argument list.
    EXPECT_EQ(p.plan.argsTerminal, (Args{"/usr/bin/kitty", "-T", "t", "-e", kW}));
}

TEST(Plan, OnlyATextSessionAsksForTheCompositor)
{
    HOST host;
    host.fWayland = true;
    host.programs = {"prog", "foot"};
    EXPECT_STREQ(planOf({"prog", "", nullptr, SSF_TYPE_PM}, host).plan.pplace->pszName, "detached");
    // The compositor is up, so only the counter can show that the graphical program was sent to
    // the detached place without asking for it.
    EXPECT_EQ(host.cWaylandAsked, 0);
    EXPECT_STREQ(planOf({"prog", "", nullptr, SSF_TYPE_DEFAULT}, host).plan.pplace->pszName, "wayland");
}
