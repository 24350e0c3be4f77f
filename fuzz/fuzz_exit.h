// Runs the program's code inside a fuzz target: the end of the program
// comes back to the target instead of ending the process.
#ifndef VORBIK_FUZZ_EXIT_H
#define VORBIK_FUZZ_EXIT_H

#include "os2.h"

#include <string>

int vorbikMain(int argc, char *argv[]);

struct ENDING {
    bool fExited;  // the program called exit
    int status;    // its status, or main's result
};

// Runs fn(); exit in it ends fn instead of the process.
ENDING RunCatchingExit(void (*fn)(void *), void *pv);

// A folder of the target's own, holding the settings files a.env and b.env.
const std::string &FixtureDir();

// Puts the program's static storage back as it is at load.
void ResetProgramStorage();

#endif
