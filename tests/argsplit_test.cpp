// The runtime's argument splitting rules.
#include "argsplit.h"

#include <gtest/gtest.h>

namespace {

// Runs one parameterised test over a table of named command lines, comparing the vector that
// SplitArguments returns with the expected one, element by element and in order. PrintTo and the
// suite's name generator both use a row's name, so a failure names its rule, and names must stay
// unique and alphanumeric.
struct SplitCase {
    const char *pszName;
    const char *pszLine;
    std::vector<std::string> args;
};

void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, FollowsTheRules)
{
    EXPECT_EQ(SplitArguments(GetParam().pszLine), GetParam().args);
}

// The literals are escaped twice. ThreeBackslashesQuote is \\\"x once C++ has read it: the first
// two backslashes give one, the third makes the quote literal, so \"x comes out.
const SplitCase kSplitCases[] = {
    {"Empty", "", {}},
    {"BlanksOnly", " \t  ", {}},
    {"Words", "a b", {"a", "b"}},
    {"LeadingAndTrailingBlanksAndTabs", " \t a\t\t b \t", {"a", "b"}},
    {"QuotedBlanks", "\"a b\"\tc", {"a b", "c"}},
    {"QuotedTab", "\"a\tb\"", {"a\tb"}},
    {"QuotesJoinAWord", "ab\"c d\"e", {"abc de"}},
    {"EmptyQuoted", "\"\"", {""}},
    {"EmptyQuotedBetween", "a \"\" b", {"a", "", "b"}},
    {"UnterminatedGroup", "\"a b", {"a b"}},
    {"OneBackslashQuote", "\\\"a", {"\"a"}},
    {"TwoBackslashesQuote", "\\\\\"a b\"", {"\\a b"}},
    {"ThreeBackslashesQuote", "\\\\\\\"x", {"\\\"x"}},
    {"FourBackslashesQuote", "\\\\\\\\\"x y\"", {"\\\\x y"}},
    {"OddRunInsideGroup", "\"a \\\" b\"", {"a \" b"}},
    {"EvenRunEndsGroup", "\"a\\\\\" b", {"a\\", "b"}},
    {"BackslashAlone", "a\\b", {"a\\b"}},
    {"BackslashesElsewhere", "a\\\\b c\\\\", {"a\\\\b", "c\\\\"}},
    {"TrailingBackslash", "dir\\", {"dir\\"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Split, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase> &info) { return info.param.pszName; });

}  // namespace
