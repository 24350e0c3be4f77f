// The host tests' entry. Started as "record-helper FILE ...", the binary is
// the small program that the end-to-end tests start through vorbik: it
// writes what it received to FILE and ends.
#include "host_helper.h"

#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char *argv[])
{
    if (argc >= 2 && std::string(argv[1]) == kHelperWord)
        return RunHelper(argc, argv);
    // These tests are of the terminal-only program: no desktop takes part,
    // and no tmux that the tests may have been started in.
    unsetenv("DISPLAY");
    unsetenv("TMUX");
    unsetenv("TMUX_PANE");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
