// The DOS session of the session wrapper: the emulator run as its child,
// the DOS program's exit code as the wrapper's own.
#ifndef VORBIK_PLATFORM_HOST_WRAPPER_DOS_H
#define VORBIK_PLATFORM_HOST_WRAPPER_DOS_H

#include "channel.h"

#include <string>

// Runs the DOS session that the arguments after "--dos" give (as
// DosRequestOf reads them).
int RunDosSession(int argc, char *argv[]);

// Runs the DOS session in the emulator strEmulator, with drive C: the
// current folder. Gives the program's errorlevel (0 when the line ended its
// command processor by exit); 128 plus the signal that ended the session;
// 129 when the emulator ended before the program; 2 when the session could
// not be set up; 126 when the emulator cannot be run.
int RunDos(const std::string &strEmulator, const SESSIONDOS &ds);

#endif
