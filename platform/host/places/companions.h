// The files installed with vorbik that it loads or runs when a place needs
// them: found beside an installed vorbik in their folders of its install
// prefix, or beside the program in its build folder.
#ifndef VORBIK_PLATFORM_HOST_COMPANIONS_H
#define VORBIK_PLATFORM_HOST_COMPANIONS_H

#include <string>

enum COMPANION {
    COMPANION_DESKTOP,  // the X desktop's module
    COMPANION_WRAPPER,  // the session wrapper
    COMPANION_TILING,   // the module for sway and i3
    COMPANION_KDE,      // the module for KWin
};

// Where the companion is; empty when it is not there.
std::string CompanionPath(COMPANION companion);

// Looks for the companions in pszFolder first (a program that links the
// host backend outside the build folder's top, such as a test).
void CompanionFolder(const char *pszFolder);

#endif
