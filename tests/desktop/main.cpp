// The desktop tests' entry; started as "record-helper FILE ...", the binary
// is the program that the tests start through vorbik.
#include "host_helper.h"

#include <gtest/gtest.h>

int main(int argc, char *argv[])
{
    if (argc >= 2 && std::string(argv[1]) == kHelperWord)
        return RunHelper(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
