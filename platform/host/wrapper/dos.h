// The DOS session of the session wrapper: the emulator run as its child,
// the DOS program's exit code as the wrapper's own.
#ifndef VORBIK_PLATFORM_HOST_WRAPPER_DOS_H
#define VORBIK_PLATFORM_HOST_WRAPPER_DOS_H

// Runs the DOS session that the arguments after "--dos" give: the
// emulator, the folder that is drive C:, the screen (none, window or
// fullscreen), whether the program's output is captured (capture) or left
// on its screen (screen), whether a DOS prompt stays after it (keep) or the
// session ends with it (end), the emulator's configuration, the DOS batch
// lines that apply the settings, and the DOS command line of the program.
// Gives the program's errorlevel; 128 plus the signal that ended the
// session; 129 when the emulator ended before the program; 2 when the
// session could not be set up; 126 when the emulator cannot be run.
int RunDosSession(int argc, char *argv[]);

#endif
