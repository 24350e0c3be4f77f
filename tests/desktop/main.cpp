// The desktop tests' entry; started as "record-helper FILE ...", the binary
// is the program that the tests start through vorbik.
#include "companions.h"
#include "host_helper.h"

#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char *argv[])
{
    if (argc >= 2 && std::string(argv[1]) == kHelperWord)
        return RunHelper(argc, argv);
    // The host's own services that the tests call load the desktop's module
    // from vorbik's folder of the build, not from this binary's.
    CompanionFolder(VORBIK_BINARY_DIR);
    // Sessions go to the desktop, even where the tests run in a tmux pane.
    unsetenv("TMUX");
    unsetenv("TMUX_PANE");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
