// The settings file named by /SF: how its bytes become the settings block,
// the block's end mark, and the two failures.
#include "harness.h"
#include "scripted.h"

#include <gtest/gtest.h>

namespace {

using scripted::Reset;
using scripted::Script;

// The length comes from cbEnvironment, so the NULs between entries survive in the string. Taken as
// a C string, "A=1\0B=2\0" would be cut to "A=1".
std::string blockOf(const scripted::STARTRECORD &r)
{
    return std::string(reinterpret_cast<const char *>(r.abEnvironment), r.cbEnvironment);
}

struct BlockCase {
    const char *pszName;
    std::string strFile;
    std::string strBlock;
};

// The test library finds this by the type of its argument, so it has to stay in the namespace of
// BlockCase. With it, a listed or failed case shows its name, not a megabyte of file bytes.
void PrintTo(const BlockCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class SettingsBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(SettingsBlock, HoldsTheEntriesBackToBack)
{
    const BlockCase &c = GetParam();
    Reset();
    std::string strPath = WriteTempFile("settings", c.strFile);
    RUN run = RunVorbik({"/SF", strPath, "prog"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const scripted::STARTRECORD &r = Script().start;
    // Fatal, because the checks below compare bytes that count only if a block was passed at all.
    ASSERT_FALSE(r.fEnvironmentNull);
    EXPECT_EQ(blockOf(r), c.strBlock);
    // The end mark follows the used length.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.abEnvironment) + r.cbEnvironment, 2), "\r\n");
}

// Line i repeats one letter, 'a' to 'z' and round again, so a lost or swapped line shows in the
// comparison. Called with the same counts and "\r\n" or one NUL as the end, it gives a file and
// the block expected from it.
std::string lines(int cLines, size_t cchLine, const std::string &strEnd)
{
    std::string str;
    for (int i = 0; i < cLines; i++)
        str += std::string(cchLine, static_cast<char>('a' + i % 26)) + strEnd;
    return str;
}

// Each expected value with inner NULs carries its length, as a plain literal would end at the
// first one. CR LF and a lone LF both become one NUL, a CR before anything else stays, and text
// without a final line end gets no NUL. In NulDropsRestOfRead the line end goes with the dropped
// "CD", so "AB" and "EF" join. Exactly4096 is 64 entries of 63 letters and a NUL, with the end
// mark then read at offsets 4096 and 4097. NulsUpToTheReadBound is a file of exactly 1048576
// bytes.
const BlockCase kBlockCases[] = {
    {"Empty", "", ""},
    {"EmptyLine", "\r\n", std::string(1, '\0')},
    {"TwoLines", "A=1\r\nB=2\r\n", std::string("A=1\0B=2\0", 8)},
    {"EmptyLineBetween", "A=1\r\n\r\nB=2\r\n", std::string("A=1\0\0B=2\0", 9)},
    {"LineFeedsAlone", "A=1\nB=2\n", std::string("A=1\0B=2\0", 8)},
    {"MixedLineEnds", "A=1\nB=2\r\nC=3\n", std::string("A=1\0B=2\0C=3\0", 12)},
    {"EmptyLinesOfLineFeeds", "\n\nA\n", std::string("\0\0A\0", 4)},
    {"LineOf79WithLineFeed", std::string(79, 'x') + "\nB\n", std::string(79, 'x') + '\0' + "B" + '\0'},
    {"CarriageReturnBeforeText", "A\rB\n", std::string("A\rB\0", 4)},
    {"NoFinalLineEnd", "A=1\r\nB=2", std::string("A=1\0B=2", 7)},
    {"LoneCarriageReturns", "A\rB\r\nC\r", std::string("A\rB\0C\r", 6)},
    {"LineOf78", std::string(78, 'x') + "\r\n", std::string(78, 'x') + '\0'},
    {"LineOf79", std::string(79, 'x') + "\r\n", std::string(79, 'x') + '\0'},
    {"LineOf200", std::string(200, 'y') + "\r\nZ\r\n", std::string(200, 'y') + '\0' + "Z" + '\0'},
    {"NulDropsRestOfRead", std::string("AB\0CD\r\nEF\r\n", 11), std::string("ABEF\0", 5)},
    {"NulFirst", std::string("\0CD\r\nEF\r\n", 9), std::string("EF\0", 3)},
    {"NulInSecondPiece", std::string(79, 'x') + std::string("\0q\r\nE\r\n", 7), std::string(79, 'x') + "E" + '\0'},
    {"Exactly4096", lines(64, 63, "\r\n"), lines(64, 63, std::string(1, '\0'))},
    {"NulsUpToTheReadBound", "A=1\r\n" + std::string((1u << 20) - 5, '\0'), std::string("A=1\0", 4)},
};

// The case names become parts of test names, so they have to be unique within the table and hold
// no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsBlock, testing::ValuesIn(kBlockCases),
                         [](const testing::TestParamInfo<BlockCase> &info) { return info.param.pszName; });

const std::string kTooMany = "ERROR: too many settings\r\n";

struct FailureCase {
    const char *pszName;
    std::vector<std::string> args;  // "@" stands for the path of a file of strFile
    std::string strFile;
    std::string strErr;  // "@" again for the path
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class SettingsFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(SettingsFailure, EndsWithStatusMinusOneAndStartsNothing)
{
    const FailureCase &c = GetParam();
    Reset();
    std::string strPath = WriteTempFile("settings", c.strFile);
    std::vector<std::string> args = c.args;
    for (std::string &arg : args)
        if (arg == "@")
            arg = strPath;
    // Only an argument that is exactly "@/x" is changed. The path before the slash is a regular
    // file, which makes the open fail with "Not a directory", not with absence.
    for (std::string &arg : args)
        if (arg == "@/x")
            arg = strPath + "/x";
    std::string strErr = c.strErr;
    // Replaces the marks one by one until none is left, as NotAFolder has two. It comes to an end
    // only because the path put in holds no '@' itself.
    for (size_t i; (i = strErr.find('@')) != std::string::npos;)
        strErr.replace(i, 1, strPath);
    RUN run = RunVorbik(args);
    // An exit status keeps the low eight bits, so -1 arrives as 255.
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, strErr);
    EXPECT_FALSE(Script().start.fCalled);
}

// OneByteOver is the 4096 bytes that still fit plus one letter, and NulsPastTheReadBound is
// 1048577 bytes, one more than the longest file that is accepted. BeforeQuestion and SecondFails
// fix the order: a bad file ends the run though "/?" follows it or a good file came before it.
const FailureCase kFailureCases[] = {
    {"OneByteOver", {"/SF", "@", "p"}, lines(64, 63, "\r\n") + "Y", kTooMany},
    {"LongReadAtTheLimit", {"/SF", "@", "p"}, lines(64, 63, "\r\n") + std::string(100, 'z') + "\r\n", kTooMany},
    {"FarOver", {"/SF", "@"}, lines(200, 70, "\r\n"), kTooMany},
    {"Missing", {"/SF", "/nonexistent/vorbik.env", "p"}, "", "\r\nFile /nonexistent/vorbik.env cannot be found\r\n"},
    {"EmptyName", {"/SF", "", "p"}, "", "\r\nFile  cannot be found\r\n"},
    {"LastArgument", {"/DEBUG", "/SF"}, "", "\r\nFile (none) cannot be found\r\n"},
    {"BeforeQuestion", {"/SF", "/nonexistent/x", "/?"}, "", "\r\nFile /nonexistent/x cannot be found\r\n"},
    {"SecondFails", {"/SF", "@", "/SF", "/nonexistent/y"}, "A=1\r\n", "\r\nFile /nonexistent/y cannot be found\r\n"},
    // Opens, and cannot be read: nothing of it is taken.
    {"Folder", {"/SF", "/tmp", "p"}, "", "vorbik: /tmp: Is a directory\r\n"},
    {"ReadError", {"/SF", "/proc/self/mem", "p"}, "", "vorbik: /proc/self/mem: Input/output error\r\n"},
    // Cannot be opened for another reason than its absence: the reason too.
    {"NotAFolder", {"/SF", "@/x", "p"}, "", "\r\nFile @/x cannot be found\r\nvorbik: @/x: Not a directory\r\n"},
    // Reads that add nothing still come to an end.
    {"Endless", {"/SF", "/dev/zero", "p"}, "", kTooMany},
    {"NulsPastTheReadBound", {"/SF", "@", "p"}, "A=1\r\n" + std::string((1u << 20) - 4, '\0'), kTooMany},
};

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFailure, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase> &info) { return info.param.pszName; });

TEST(Settings, LaterFileReplacesEarlier)
{
    Reset();
    std::string strFirst = WriteTempFile("one", "A=1\r\n");
    std::string strSecond = WriteTempFile("two", "B=2\r\n");
    // No program is named here, and the start is still expected to take place with the second
    // file's block.
    RUN run = RunVorbik({"/SF", strFirst, "/SF", strSecond});
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(blockOf(Script().start), std::string("B=2\0", 4));
}

}  // namespace
