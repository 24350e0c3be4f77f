// The start request: the one STARTDATA record that the command line fills
// and the session manager receives, with its two text buffers and the
// variables beside it. All of it lives in static storage for the whole run.
#ifndef VORBIK_STARTREQ_H
#define VORBIK_STARTREQ_H

#include "os2.h"

constexpr ULONG cchInputsMax = 511;       // characters a text buffer holds before its NUL
constexpr ULONG cbSettingsMax = 4096;     // used length a settings block may reach
constexpr ULONG cbSettingsRead = 79;      // bytes one read of a settings file takes at most

extern STARTDATA StartData;
extern CHAR szPgmInputs[cchInputsMax + 1];
extern CHAR szDosPgmInputs[cchInputsMax + 1];
extern BYTE fDebug;
extern ULONG ChildSessionID;
extern PID pidChildPid;
extern PSZ pBootFailure;
extern ULONG cbEnvironment;  // used length of the block at StartData.Environment

// Reads the settings file fname into a new settings block and gives back
// the block and its used length; ends the program on a failure.
PBYTE readEnv(PSZ fname, PULONG pcbUsed);

// Writes the usage text to standard error and ends the program.
[[noreturn]] void usage();

// Waits until the related child pidChildPid has ended.
void ChildProcess(PID pidChildPid);

#endif
