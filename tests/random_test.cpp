// Random names: exactly the hex digits asked for and their NUL, over more
// bytes than one piece of the kernel's source, and never the same twice.
#include "process/random.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RandomHex, WritesTheDigitsAndTheirNulOnly)
{
    for (size_t cbRandom : {size_t{0}, size_t{1}, size_t{8}, size_t{16}, size_t{17}, size_t{40}}) {
        SCOPED_TRACE(cbRandom);
        const char chFill = '\xAB';
        std::vector<char> ach(2 * cbRandom + 1 + 8, chFill);
        ASSERT_EQ(RandomHex(ach.data(), cbRandom), 0);
        const std::string str(ach.data());
        EXPECT_EQ(str.size(), 2 * cbRandom);
        EXPECT_EQ(str.find_first_not_of("0123456789abcdef"), std::string::npos) << str;
        for (size_t i = 2 * cbRandom + 1; i < ach.size(); i++)
            EXPECT_EQ(ach[i], chFill) << "written past the NUL at " << i;
    }
    char sz1[33], sz2[33];
    ASSERT_EQ(RandomHex(sz1, 16), 0);
    ASSERT_EQ(RandomHex(sz2, 16), 0);
    EXPECT_STRNE(sz1, sz2);
}

}  // namespace
