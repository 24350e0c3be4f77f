// The command line, the usage text, the debug dump and the start, run as
// the whole program over the scripted platform.
#include "harness.h"
#include "scripted.h"
#include "startreq.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using scripted::Reset;
using scripted::Script;

// Typed null for the tables below. It stands for a field that the start request leaves as a null
// pointer, which expectText keeps apart from "", a pointer to an empty text.
const char *const kNull = nullptr;

// LF as the text streams write it.
std::string crlf(const std::string &str)
{
    // Pass bare line feeds: a text that already holds CR LF would come out as CR CR LF, because
    // the loop does not look at the character before.
    std::string strOut;
    for (char ch : str) {
        if (ch == '\n')
            strOut += '\r';
        strOut += ch;
    }
    return strOut;
}

// Compared byte for byte with what the program writes, so a changed tab, blank or line end in the
// help fails the Usage tests. It is built by crlf, so the literal keeps plain line feeds.
const std::string kUsage = crlf(
    "VORBIK VERSION 2.2\n"
    "\n"
    "vorbik [\"program title\"] [/BG /C /DOS /F /FS /I /ICON iconfile /INV /K /MAX\n"
    "\t /MIN /PGM POS=x,y,x1,y1 /SF settingsfile /WIN] [command ...]\n"
    "\n"
    "\t/B[G]\t start session in background\n"
    "\t/C\t close session upon completion\n"
    "\t/DOS\t start a dos session\n"
    "\t/F[G]\t start session in foreground\n"
    "\t/FS\t start a full screen session\n"
    "\t/I\t sets SSF_INHERTOPT_SHELL\n"
    "\t/ICON\t uses the specified icon file\n"
    "\t/INV\t start the application invisibly\n"
    "\t/K\t keep the session around after it is finished\n"
    "\t/MAX\t start maximized\n"
    "\t/MIN\t start minimized\n"
    "\t/N\t don't start indirectly through command processor\n"
    "\t/PGM\t the next argument is the program name\n"
    "\t/PM\t start a PM program\n"
    "\t/POS=x,y,x1,y1\t specify window position and size\n"
    "\t/SF\t read the specified dos settings file\n"
    "\t/WIN\t start a windowed session\n"
    "\t/WAIT\t doesn't work\n");

// Written with its CR LF in place, so it must not go through crlf again.
const std::string kFailure = "Session could not be started.\r\n";

// Checks one text of the recorded request and treats null and empty as different results. With
// kNull expected, an empty text fails; with "" expected, a null pointer fails.
void expectText(const scripted::TEXTCOPY &copy, const char *pszExpected, const char *pszField)
{
    // Adds the field's name to a failure, since the same checks serve the title, name, inputs and
    // icon.
    SCOPED_TRACE(pszField);
    if (pszExpected == nullptr) {
        EXPECT_TRUE(copy.fNull);
    } else {
        // Stops before ach is read when there was no text. An ASSERT leaves this function and not
        // the calling test, so the caller goes on to its next field.
        ASSERT_FALSE(copy.fNull);
        EXPECT_EQ(std::string(copy.ach), pszExpected);
    }
}

// The fields no option touches hold the same values in every start.
void expectUntouched(const STARTDATA &sd)
{
    // Fixed size of the request in bytes; it stays 60 even when no title, program or icon is set.
    EXPECT_EQ(sd.Length, 60);
    EXPECT_EQ(sd.TraceOpt, 0);
    EXPECT_EQ(sd.TermQ, nullptr);
    EXPECT_EQ(sd.PgmHandle, 0u);
    EXPECT_EQ(sd.Reserved, 0);
    EXPECT_EQ(sd.ObjectBuffer, nullptr);
    EXPECT_EQ(sd.ObjectBuffLen, 0u);
}

// One command line and the whole request expected from it. The rows fill the members by position,
// so a new member must go in at the same place in each row, and a member left out at the end
// becomes zero or null.
struct WalkCase {
    const char *pszName;
    std::vector<std::string> args;
    // Opening quotes are dropped and the text ends at the next quote: ""abc"def gives abc. Quotes
    // with nothing between or after them give null, not an empty title.
    const char *pszTitle;
    // Null when the program goes through the command processor, because its name then stands at
    // the front of the inputs: prog a b becomes "/c prog a b ".
    const char *pszPgmName;
    const char *pszInputs;  // the text at PgmInputs
    // Has no effect in a row whose inputs are null, as the pointer is then not compared.
    bool fWrapped;          // PgmInputs points at szDosPgmInputs, else szPgmInputs (when not null)
    // As the rows show, related is 1 with /WAIT, fgbg is 1 with /B or /BG, and inherit is 1 unless
    // /I clears it. Types are 1 for /FS, 2 for /WIN, 3 for /PM, 4 for /DOS and 7 for /DOS with
    // /WIN. Control collects bits: /POS gives 0x8000 and /MAX gives 2, so both together give
    // 0x8002.
    USHORT usRelated, usFgBg, usInherit, usType, usControl;
    // x, y, width and height, kept to 16 bits: -1 gives 65535, 65536 gives 0 and 65537 gives 1. An
    // empty field among the first three is skipped, so 1,,2,3,4 gives 1 2 3 4. The fourth is the
    // whole rest of the text, so 1,2,3,,4 ends in ",4", which is read as 0.
    USHORT ausPos[4];
    // /ICON takes the next argument whatever it looks like, even /MAX. As the last argument it has
    // nothing to take and leaves null, also when an earlier /ICON had set a file.
    const char *pszIcon;
};

// GoogleTest finds this by the type of its argument and prints the row's name in messages; without
// it the struct would be shown as raw bytes. It has to stay in the namespace of the struct.
void PrintTo(const WalkCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class Walk : public testing::TestWithParam<WalkCase> {};

// Runs the whole program on the row's arguments, then compares the request that the scripted
// platform recorded. A good start must also be silent on both streams.
TEST_P(Walk, FillsTheStartRequest)
{
    const WalkCase &c = GetParam();
    Reset();
    RUN run = RunVorbik(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const scripted::STARTRECORD &r = Script().start;
    // Ends the test here if no start was asked for, since the fields below would then hold nothing
    // from this run.
    ASSERT_TRUE(r.fCalled);
    expectUntouched(r.sd);
    expectText(r.title, c.pszTitle, "PgmTitle");
    expectText(r.name, c.pszPgmName, "PgmName");
    expectText(r.inputs, c.pszInputs, "PgmInputs");
    expectText(r.icon, c.pszIcon, "IconFile");
    if (c.pszInputs != nullptr) {
        // Compares addresses, not text: expectText has already checked the characters, and this
        // tells which of the two buffers the request points into. Wrapped lines are built in
        // szDosPgmInputs, plain inputs in szPgmInputs.
        EXPECT_EQ(reinterpret_cast<char *>(r.sd.PgmInputs), c.fWrapped ? szDosPgmInputs : szPgmInputs);
    }
    EXPECT_EQ(r.sd.Related, c.usRelated);
    EXPECT_EQ(r.sd.FgBg, c.usFgBg);
    EXPECT_EQ(r.sd.InheritOpt, c.usInherit);
    EXPECT_EQ(r.sd.SessionType, c.usType);
    EXPECT_EQ(r.sd.PgmControl, c.usControl);
    EXPECT_EQ(r.sd.InitXPos, c.ausPos[0]);
    EXPECT_EQ(r.sd.InitYPos, c.ausPos[1]);
    EXPECT_EQ(r.sd.InitXSize, c.ausPos[2]);
    EXPECT_EQ(r.sd.InitYSize, c.ausPos[3]);
    // Holds for the whole table because no row uses /SF; a row that did would need its own
    // expectation here.
    EXPECT_TRUE(r.fEnvironmentNull);
}

// Each argument in the inputs is followed by a blank, the last one too, hence "/c prog a b ". A
// program is wrapped with /c, or /k after /K, unless /N or /PM is given; /PM followed by /DOS
// counts as /DOS and wraps again. An empty name given plainly is still wrapped and leaves two
// blanks in "/c  x ", but a /PGM name of nothing but quotes is not wrapped. In
// PositionOverflowWraps the row of nines is one less than a power of ten that 65536 divides, so
// its low 16 bits are 65535.
const WalkCase kWalkCases[] = {
    // name, args, title, name, inputs, wrapped, related, fgbg, inherit, type, control, pos, icon
    {"NoArguments", {}, kNull, kNull, kNull, false, 0, 0, 1, 0, 0, {0, 0, 0, 0}, kNull},
    {"TypicalRun", {"/WIN", "/K", "dir", "/w"}, kNull, kNull, "/k dir /w ", true, 0, 0, 1, 2, 0, {}, kNull},
    {"ProgramIsWrapped", {"prog", "a", "b"}, kNull, kNull, "/c prog a b ", true, 0, 0, 1, 0, 0, {}, kNull},
    {"ProgramAloneIsWrapped", {"prog"}, kNull, kNull, "/c prog ", true, 0, 0, 1, 0, 0, {}, kNull},
    {"KeepWrapsWithK", {"/K", "prog", "a", "b"}, kNull, kNull, "/k prog a b ", true, 0, 0, 1, 0, 0, {}, kNull},
    {"NoCmdKeepsTheProgram", {"/N", "prog", "a", "b"}, kNull, "prog", "a b ", false, 0, 0, 1, 0, 0, {}, kNull},
    {"KeepWithNoCmdDoesNothing", {"/K", "/N", "prog"}, kNull, "prog", "", false, 0, 0, 1, 0, 0, {}, kNull},
    {"CloseChangesNothing", {"/C", "prog"}, kNull, kNull, "/c prog ", true, 0, 0, 1, 0, 0, {}, kNull},
    {"PmIsNotWrapped", {"/PM", "prog", "x"}, kNull, "prog", "x ", false, 0, 0, 1, 3, 0, {}, kNull},
    {"DosIsWrappedAndWindowed", {"/DOS", "/WIN", "prog"}, kNull, kNull, "/c prog ", true, 0, 0, 1, 7, 0, {}, kNull},
    {"PmThenDosGivesDos", {"/PM", "/DOS", "prog"}, kNull, kNull, "/c prog ", true, 0, 0, 1, 4, 0, {}, kNull},
    {"FullScreen", {"/FS", "prog"}, kNull, kNull, "/c prog ", true, 0, 0, 1, 1, 0, {}, kNull},
    {"WinBeatsFs", {"/FS", "/WIN", "prog"}, kNull, kNull, "/c prog ", true, 0, 0, 1, 2, 0, {}, kNull},
    {"FsLeavesPm", {"/FS", "/PM", "prog"}, kNull, "prog", "", false, 0, 0, 1, 3, 0, {}, kNull},
    {"WinLeavesPm", {"/WIN", "/PM", "prog"}, kNull, "prog", "", false, 0, 0, 1, 3, 0, {}, kNull},
    {"BackgroundThenForeground", {"/B", "/F", "p"}, kNull, kNull, "/c p ", true, 0, 0, 1, 0, 0, {}, kNull},
    {"LongBackground", {"-bg", "p"}, kNull, kNull, "/c p ", true, 0, 1, 1, 0, 0, {}, kNull},
    {"ForegroundThenBackground", {"/FG", "/b", "p"}, kNull, kNull, "/c p ", true, 0, 1, 1, 0, 0, {}, kNull},
    {"InheritFromShell", {"/i", "p"}, kNull, kNull, "/c p ", true, 0, 0, 0, 0, 0, {}, kNull},
    {"WaitInAnyCase", {"-Wait", "p"}, kNull, kNull, "/c p ", true, 1, 0, 1, 0, 0, {}, kNull},
    {"ControlBitsAccumulate", {"/MAX", "/min", "/Inv", "/MAX"}, kNull, kNull, kNull, false, 0, 0, 1, 0, 7, {}, kNull},
    {"Position", {"/POS=10,20,300,200"}, kNull, kNull, kNull, false, 0, 0, 1, 0, 0x8000, {10, 20, 300, 200}, kNull},
    {"PositionLongWord", {"/POSITION=1,2,3,4"}, kNull, kNull, kNull, false, 0, 0, 1, 0, 0x8000, {1, 2, 3, 4}, kNull},
    {"PositionEmptyFieldSkipped", {"/pos=1,,2,3,4"}, kNull, kNull, kNull, false, 0, 0, 1, 0, 0x8000, {1, 2, 3, 4}, kNull},
    {"PositionRestIsFourth", {"/POS=1,2,3,4,5"}, kNull, kNull, kNull, false, 0, 0, 1, 0, 0x8000, {1, 2, 3, 4}, kNull},
    {"PositionCommaBeforeFourth", {"/POS=1,2,3,,4"}, kNull, kNull, kNull, false, 0, 0, 1, 0, 0x8000, {1, 2, 3, 0}, kNull},
    {"PositionLetters", {"/POS=a,b,c,d"}, kNull, kNull, kNull, false, 0, 0, 1, 0, 0x8000, {0, 0, 0, 0}, kNull},
    {"PositionWithoutEquals", {"/POS"}, kNull, kNull, kNull, false, 0, 0, 1, 0, 0x8000, {0, 0, 0, 0}, kNull},
    {"PositionTooFew", {"/POS=5,6"}, kNull, kNull, kNull, false, 0, 0, 1, 0, 0x8000, {5, 6, 0, 0}, kNull},
    {"PositionAfterEquals", {"/POS=7"}, kNull, kNull, kNull, false, 0, 0, 1, 0, 0x8000, {7, 0, 0, 0}, kNull},
    {"PositionModulo", {"/POS=-1,65536,65537, +12x"}, kNull, kNull, kNull, false, 0, 0, 1, 0, 0x8000, {65535, 0, 1, 12}, kNull},
    {"PositionOverflowWraps", {"/POS=99999999999999999999,0,0,0"}, kNull, kNull, kNull, false, 0, 0, 1, 0, 0x8000,
     {65535, 0, 0, 0}, kNull},
    {"PositionWithMax", {"/POS=1,2,3,4", "/MAX"}, kNull, kNull, kNull, false, 0, 0, 1, 0, 0x8002, {1, 2, 3, 4}, kNull},
    {"Title", {"\"My title\"", "p"}, "My title", kNull, "/c p ", true, 0, 0, 1, 0, 0, {}, kNull},
    {"TitleCutAtQuote", {"\"\"abc\"def", "p"}, "abc", kNull, "/c p ", true, 0, 0, 1, 0, 0, {}, kNull},
    {"TitleOfQuotesOnly", {"\"\"\""}, kNull, kNull, kNull, false, 0, 0, 1, 0, 0, {}, kNull},
    {"LaterTitleWins", {"\"one", "\"two\""}, "two", kNull, kNull, false, 0, 0, 1, 0, 0, {}, kNull},
    {"OptionsAfterProgramAreInputs", {"/N", "prog", "/MAX", "\"t\""}, kNull, "prog", "/MAX \"t\" ", false, 0, 0, 1, 0, 0, {}, kNull},
    {"QuotedGroupKeepsBlanks", {"/N", "prog", "a b"}, kNull, "prog", "a b ", false, 0, 0, 1, 0, 0, {}, kNull},
    {"ProgramWithBlanksUnquoted", {"my prog", "x"}, kNull, kNull, "/c my prog x ", true, 0, 0, 1, 0, 0, {}, kNull},
    {"EmptyProgramName", {"", "x"}, kNull, kNull, "/c  x ", true, 0, 0, 1, 0, 0, {}, kNull},
    {"PgmTakesAnyName", {"/N", "/PGM", "-odd", "/x"}, kNull, "-odd", "/x ", false, 0, 0, 1, 0, 0, {}, kNull},
    {"PgmDropsQuotes", {"/N", "/PGM", "\"/quoted\"rest"}, kNull, "/quoted", "", false, 0, 0, 1, 0, 0, {}, kNull},
    {"PgmIsWrapped", {"/PGM", "/x", "y"}, kNull, kNull, "/c /x y ", true, 0, 0, 1, 0, 0, {}, kNull},
    {"PgmOfQuotesOnly", {"/PGM", "\"\"", "y"}, kNull, kNull, "y ", false, 0, 0, 1, 0, 0, {}, kNull},
    {"PgmLast", {"/MAX", "/PGM"}, kNull, kNull, "", false, 0, 0, 1, 0, 2, {}, kNull},
    {"IconTakesNextArgument", {"/ICON", "/MAX", "p"}, kNull, kNull, "/c p ", true, 0, 0, 1, 0, 0, {}, "/MAX"},
    {"LaterIconWins", {"/ICON", "a.ico", "/icon", "b.ico"}, kNull, kNull, kNull, false, 0, 0, 1, 0, 0, {}, "b.ico"},
    {"IconLast", {"/ICON", "a.ico", "/ICON"}, kNull, kNull, kNull, false, 0, 0, 1, 0, 0, {}, kNull},
    {"DebugIsQuietWithoutIt", {"/N", "p"}, kNull, "p", "", false, 0, 0, 1, 0, 0, {}, kNull},
};

// The row's name becomes part of the test's name, so it must be unique in its table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, Walk, testing::ValuesIn(kWalkCases),
                         [](const testing::TestParamInfo<WalkCase> &info) { return info.param.pszName; });

// Command lines that end in the usage text, and where its companion
// message goes.
struct UsageCase {
    const char *pszName;
    std::vector<std::string> args;
    // Messages about an option word go here, and so does the one for an empty option after / or -.
    // The message for a single unknown letter goes to standard error instead.
    std::string strOut;
    // Just the part before the help: the test adds kUsage itself, so rows without a message leave
    // this empty.
    std::string strErrBefore;  // what stands before the usage text on stderr
};

void PrintTo(const UsageCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class Usage : public testing::TestWithParam<UsageCase> {};

// The usage text goes to standard error and the status is 1 even when it was asked for with /?.
// The start must not have been called, whatever arguments follow the one that ended the walk.
TEST_P(Usage, EndsWithStatusOneAndStartsNothing)
{
    const UsageCase &c = GetParam();
    Reset();
    RUN run = RunVorbik(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.strOut);
    EXPECT_EQ(run.err, c.strErrBefore + kUsage);
    EXPECT_FALSE(Script().start.fCalled);
}

// The walk ends at the first bad option: after /x the missing settings file is not looked at, so
// no message about it appears. The byte \xd6 in the last row must come back unchanged, as option
// words are matched without regard to case for ASCII letters alone.
const UsageCase kUsageCases[] = {
    {"Question", {"/?"}, "", ""},
    {"QuestionWithDash", {"-?", "/DOS"}, "", ""},
    {"UnknownLetter", {"/D"}, "", crlf("Unrecognized option: D\n")},
    {"UnknownLetterStopsTheWalk", {"/x", "/SF", "missing"}, "", crlf("Unrecognized option: x\n")},
    {"UnknownWord", {"/WAITING", "p"}, crlf("Unrecognized option: WAITING\n"), ""},
    {"EmptyOption", {"/"}, crlf("Unrecognized option: \n"), ""},
    {"DashAlone", {"-"}, crlf("Unrecognized option: \n"), ""},
    {"ShortPos", {"/PO"}, crlf("Unrecognized option: PO\n"), ""},
    {"NoFoldBeyondAscii", {"/D\xd6S"}, crlf("Unrecognized option: D\xd6S\n"), ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, Usage, testing::ValuesIn(kUsageCases),
                         [](const testing::TestParamInfo<UsageCase> &info) { return info.param.pszName; });

// A plain TEST may share the name Usage, because the rows above run under Cases/Usage. A filter of
// Usage.* therefore picks this test and not the rows.
TEST(Usage, LongOptionMessageOnStdoutFollowsUsageWhenBothArePipes)
{
    // Standard output is a pipe: its message waits for the end of the
    // program, while standard error goes out line by line.
    Reset();
    // The last argument joins both streams into run.out, which is what makes their order visible;
    // the usage text would otherwise be in run.err.
    RUN run = RunVorbik({"/bogus"}, Sink::Pipe, true);
    EXPECT_EQ(run.out, kUsage + crlf("Unrecognized option: bogus\n"));
    // On a terminal standard output is flushed at the line end, so the message is already out when
    // the usage text is written.
    RUN runTerminal = RunVorbik({"/bogus"}, Sink::Terminal, true);
    EXPECT_EQ(runTerminal.out, crlf("Unrecognized option: bogus\n") + kUsage);
}

// Builds the dump expected from /DEBUG. The default numbers and head fit a run with /WIN and
// neither /WAIT nor a title; tests with other options pass their own. The blank after "PgmTitle
// =" and its absence after "PgmName    =" are part of the expected bytes.
std::string dumpOf(const std::string &strInputs, const std::string &strEnvironment = "",
                   const std::string &strNumbers = "InheritOpt = 1\nSessionType= 2\nPgmControl = 0\n",
                   const std::string &strHead = "Related    = 0\nFgBg       = 0\nTraceOpt   = 0\nPgmTitle   = \nPgmName    =\n")
{
    // The environment is joined outside crlf because it is a raw block whose entries end in NUL,
    // and its bytes must reach the comparison unchanged.
    return crlf(strHead + "PgmInputs  =" + strInputs + "\nTermQ      =\nEnvironment= ") + strEnvironment +
           crlf("\n" + strNumbers);
}

TEST(Dump, TypicalRunPrintsTheRequest)
{
    Reset();
    RUN run = RunVorbik({"/DEBUG", "/WIN", "/K", "dir", "/w"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, dumpOf("/k dir /w "));
    EXPECT_EQ(run.err, "");
    // The same output spelled out without dumpOf or crlf, so that a mistake in those helpers
    // cannot pass unnoticed in the tests that rely on them.
    EXPECT_EQ(run.out,
              "Related    = 0\r\nFgBg       = 0\r\nTraceOpt   = 0\r\nPgmTitle   = \r\nPgmName    =\r\n"
              "PgmInputs  =/k dir /w \r\nTermQ      =\r\nEnvironment= \r\nInheritOpt = 1\r\n"
              "SessionType= 2\r\nPgmControl = 0\r\n");
}

// Sets each field that an option can change in the dump. The position itself is not printed; it
// shows through PgmControl, where 0x8000 for /POS plus 2 for /MAX is 32770.
TEST(Dump, EveryFieldShown)
{
    Reset();
    std::string strFile = WriteTempFile("env", "A=1\r\nB=2\r\n");
    RUN run = RunVorbik({"/debug", "/WAIT", "/BG", "\"T\"", "/I", "/PM", "/POS=1,2,3,4", "/MAX", "/SF", strFile, "/N",
                         "prog", "x"});
    // The length 8 is needed: built from the literal alone, the string would end at the first NUL
    // and hold just A=1.
    EXPECT_EQ(run.out, dumpOf("x ", std::string("A=1\0B=2\0", 8), "InheritOpt = 0\nSessionType= 3\nPgmControl = 32770\n",
                              "Related    = 1\nFgBg       = 1\nTraceOpt   = 0\nPgmTitle   = T\nPgmName    =prog\n"));
}

// The values before any option is applied: InheritOpt starts at 1, the other numbers at 0, and the
// texts are empty.
TEST(Dump, DebugAloneShowsTheReset)
{
    Reset();
    RUN run = RunVorbik({"/DEBUG"});
    EXPECT_EQ(run.out, dumpOf("", "", "InheritOpt = 1\nSessionType= 0\nPgmControl = 0\n"));
}

// Lines that end in LF alone must give the same 8 bytes as lines that end in CR LF: each line end
// turns into one NUL.
TEST(Dump, EnvironmentOfLineFeedsShowsEveryEntry)
{
    Reset();
    std::string strFile = WriteTempFile("env", "A=1\nB=2\n");
    RUN run = RunVorbik({"/DEBUG", "/SF", strFile});
    EXPECT_EQ(run.out, dumpOf("", std::string("A=1\0B=2\0", 8), "InheritOpt = 1\nSessionType= 0\nPgmControl = 0\n"));
}

// The last line has no line end, so its entry has no NUL after it. The dump must stop at the 8
// bytes read, A=1, NUL and last, and not run on in search of a terminator.
TEST(Dump, EnvironmentStopsAtUsedLength)
{
    Reset();
    std::string strFile = WriteTempFile("env", "A=1\r\nlast");
    RUN run = RunVorbik({"/DEBUG", "/SF", strFile});
    EXPECT_EQ(run.out, dumpOf("", std::string("A=1\0last", 8), "InheritOpt = 1\nSessionType= 0\nPgmControl = 0\n"));
}

// The failure message goes past the buffer of standard output.
struct OrderCase {
    const char *pszName;
    Sink sink;
    // True where standard output is flushed line by line, so that the dump is out before the
    // message. On a pipe or a file the dump still sits in the buffer and the message overtakes it.
    bool fDumpFirst;
};

void PrintTo(const OrderCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class FailedStart : public testing::TestWithParam<OrderCase> {};

// The same bytes are expected for each sink, and just their order changes. The head is passed in
// full because /WAIT makes Related 1, unlike the default of dumpOf.
TEST_P(FailedStart, MessageAndDumpInTheOrderOfTheBuffering)
{
    Reset();
    // Set after Reset and before the run, the order that the other tests with a scripted failure
    // follow too.
    Script().rcStart = ERROR_SMG_START_FAILED;
    RUN run = RunVorbik({"/DEBUG", "/WAIT", "/WIN", "/K", "dir", "/w"}, GetParam().sink);
    std::string strDump = dumpOf("/k dir /w ", "", "InheritOpt = 1\nSessionType= 2\nPgmControl = 0\n",
                                 "Related    = 1\nFgBg       = 0\nTraceOpt   = 0\nPgmTitle   = \nPgmName    =\n");
    EXPECT_EQ(run.out, GetParam().fDumpFirst ? strDump + kFailure : kFailure + strDump);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 2);
    // No wait after a failed start.
    EXPECT_EQ(Script().acCalls[scripted::SVC_SLEEP], 0u);
    // The counters show that the wait loop was not entered although /WAIT was given.
    EXPECT_EQ(Script().acCalls[scripted::SVC_GETINFOBLOCKS], 0u);
}

const OrderCase kOrderCases[] = {
    {"Pipe", Sink::Pipe, false},
    {"File", Sink::File, false},
    {"Terminal", Sink::Terminal, true},
};

INSTANTIATE_TEST_SUITE_P(Sinks, FailedStart, testing::ValuesIn(kOrderCases),
                         [](const testing::TestParamInfo<OrderCase> &info) { return info.param.pszName; });

TEST(FailedStart, WithoutDebugOnlyTheMessage)
{
    Reset();
    Script().rcStart = 0x10000 | ERROR_SMG_START_FAILED;  // only the low 16 bits count
    RUN run = RunVorbik({"prog"});
    EXPECT_EQ(run.out, kFailure);
    EXPECT_EQ(run.status, 2);
}

// The dump has 118 bytes before the settings block, 4000 in it and 50 after it, 4168 in all. The
// first 4096 leave as a full buffer before the message, and the remaining 72, of which 22 belong
// to the block, follow when the program ends.
TEST(FailedStart, FullBlocksOfALongDumpComeBeforeTheMessage)
{
    // A settings block of 4000 bytes makes a dump of more than 4096.
    std::string strLine(99, 'x');
    std::string strFile;
    std::string strBlock;
    for (int i = 0; i < 40; i++) {
        // Each line is 101 bytes in the file but 100 in the block, because CR LF becomes a single
        // NUL; forty of them make the 4000 bytes.
        strFile += strLine + "\r\n";
        strBlock += strLine + '\0';
    }
    Reset();
    Script().rcStart = ERROR_SMG_START_FAILED;
    std::string strPath = WriteTempFile("env", strFile);
    RUN run = RunVorbik({"/DEBUG", "/SF", strPath}, Sink::File);
    std::string strDump = dumpOf("", strBlock, "InheritOpt = 1\nSessionType= 0\nPgmControl = 0\n");
    // Without this a shorter dump would make substr(4096) throw, or leave no second part to show
    // the order.
    ASSERT_GT(strDump.size(), 4096u);
    EXPECT_EQ(run.out, strDump.substr(0, 4096) + kFailure + strDump.substr(4096));
}

// A failed start says why, after the failure message, and ends as a shell
// ends for a command that it cannot find or run.
struct ReasonCase {
    const char *pszName;
    // Its low 16 bits choose the status, as the row with 0x10000 set shows: it still ends with
    // 127.
    APIRET rcStart;
    // Without the "vorbik: " in front and the line end, which the program adds. It is copied into
    // szStartFailure, so a new reason must fit there with its final NUL.
    const char *pszReason;  // what the platform tells; empty: nothing
    int status;
};

void PrintTo(const ReasonCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class FailedStartReason : public testing::TestWithParam<ReasonCase> {};

// Runs each row twice: first with separate streams, to see that the failure message goes to
// standard output and the reason to standard error, then with both on one handle, to see their
// order.
TEST_P(FailedStartReason, FollowsTheMessageWithTheShellsStatus)
{
    const ReasonCase &c = GetParam();
    Reset();
    Script().rcStart = c.rcStart;
    strcpy(Script().szStartFailure, c.pszReason);
    // When the platform gives no reason, standard error must stay empty; a bare "vorbik: " line
    // would fail.
    std::string strReason = *c.pszReason != '\0' ? crlf(std::string("vorbik: ") + c.pszReason + "\n") : "";
    RUN run = RunVorbik({"/WAIT", "prog"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, kFailure);
    EXPECT_EQ(run.err, strReason);
    // On one handle, the reason comes after the message.
    Reset();
    Script().rcStart = c.rcStart;
    strcpy(Script().szStartFailure, c.pszReason);
    EXPECT_EQ(RunVorbik({"prog"}, Sink::Pipe, true).out, kFailure + strReason);
}

// 127 stands for a file or path that was not found, 126 for one that may not be run, and 2 for the
// other failures here, with or without a reason.
const ReasonCase kReasonCases[] = {
    {"NotFound", ERROR_FILE_NOT_FOUND, "prog: No such file or directory", 127},
    {"PathNotFound", ERROR_PATH_NOT_FOUND, "a/prog: Not a directory", 127},
    {"CannotRun", ERROR_ACCESS_DENIED, "prog: Permission denied", 126},
    {"Other", ERROR_SMG_START_FAILED, "prog: Cannot allocate memory", 2},
    {"Dos", ERROR_DOS_NOT_SUPPORTED, "prog: no DOS session can run on this host", 2},
    {"NotFoundInTheHighBits", 0x10000 | ERROR_FILE_NOT_FOUND, "", 127},
    {"NoReasonGiven", ERROR_INVALID_PARAMETER, "", 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailedStartReason, testing::ValuesIn(kReasonCases),
                         [](const testing::TestParamInfo<ReasonCase> &info) { return info.param.pszName; });

TEST(Start, SuccessIsSilentAndZero)
{
    Reset();
    RUN run = RunVorbik({"/B", "prog", "arg"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // Exactly one start: a second attempt after a success would fail here.
    EXPECT_EQ(Script().acCalls[scripted::SVC_STARTSESSION], 1u);
}

// Inputs are never cut: what does not fit is refused before anything starts.
struct LimitCase {
    const char *pszName;
    std::vector<std::string> args;
    // Accepted rows must be built to give exactly 511 characters, since the test checks that
    // length and not just the success.
    bool fAccepted;
    const char *pszMessage;
};

void PrintTo(const LimitCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class Limits : public testing::TestWithParam<LimitCase> {};

// A refusal has status 1 like the usage errors, but prints its one message without the usage text.
TEST_P(Limits, AcceptsUpTo511AndRefusesMore)
{
    const LimitCase &c = GetParam();
    Reset();
    RUN run = RunVorbik(c.args);
    EXPECT_EQ(run.out, "");
    if (c.fAccepted) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        // Shows that the longest text arrives whole: a cut of even one character would give 510.
        EXPECT_EQ(strlen(Script().start.inputs.ach), 511u);
    } else {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, crlf(c.pszMessage));
        EXPECT_FALSE(Script().start.fCalled);
    }
}

// These strings must stand before kLimitCases, which copies them while the file's objects are
// initialized in order. The blank after each argument counts, so 510 letters make 511 characters
// and 509 leave room for one more besides that blank.
const std::string k509(509, 'a');
const std::string k510(510, 'a');
const char kInputsTooLong[] = "vorbik: the program inputs are longer than 511 characters\n";
const char kLineTooLong[] = "vorbik: the command processor line is longer than 511 characters\n";

// The first four rows use /N, so the inputs themselves meet the limit; the others are wrapped, and
// the finished line does. With 506 letters the inputs are just 507 long and fit, but "/c p "
// brings the line to 512. In InputsOfManyArguments, 510 for the first argument plus 2 for "b " is
// already 512.
const LimitCase kLimitCases[] = {
    {"InputsOf511", {"/N", "p", k510}, true, ""},
    {"InputsOf512", {"/N", "p", k510 + "b"}, false, kInputsTooLong},
    {"InputsOfManyArguments", {"/N", "p", k509, "b", "c"}, false, kInputsTooLong},
    {"PgmInputsOf512", {"/N", "/PGM", "p", k510 + "b"}, false, kInputsTooLong},
    {"LineOf511", {"p", std::string(505, 'a')}, true, ""},  // "/c p " + 505 + " "
    {"LineOf512", {"p", std::string(506, 'a')}, false, kLineTooLong},
    {"LineOfLongName", {std::string(600, 'p')}, false, kLineTooLong},
};

INSTANTIATE_TEST_SUITE_P(Cases, Limits, testing::ValuesIn(kLimitCases),
                         [](const testing::TestParamInfo<LimitCase> &info) { return info.param.pszName; });

}  // namespace
