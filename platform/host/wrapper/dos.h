// The DOS session of the session wrapper: the emulator run as its child,
// the DOS program's exit code as the wrapper's own.
#ifndef VORBIK_PLATFORM_HOST_WRAPPER_DOS_H
#define VORBIK_PLATFORM_HOST_WRAPPER_DOS_H

#include <string>

// One DOS session. Drive C: is the wrapper's current folder.
struct DOSSESSION {
    std::string strEmulator;  // the emulator's program file
    std::string strScreen;    // none, window or fullscreen
    bool fCapture = false;    // the program's output is copied to standard output
    bool fKeep = false;       // a DOS prompt stays after the program
    std::string strConf;      // the emulator's configuration
    std::string strSetUp;     // the DOS batch lines that apply the settings
    std::string strCommand;   // the DOS command line of the program; empty: none
};

// Runs the DOS session that the arguments after "--dos" give: the
// emulator, the screen, capture or screen, keep or end, the configuration,
// the set-up lines and the command line (the fields of DOSSESSION).
int RunDosSession(int argc, char *argv[]);

// Runs the session. Gives the program's errorlevel (0 when the line ended
// its command processor by exit); 128 plus the signal that ended the
// session; 129 when the emulator ended before the program; 2 when the
// session could not be set up; 126 when the emulator cannot be run.
int RunDos(const DOSSESSION &ds);

#endif
