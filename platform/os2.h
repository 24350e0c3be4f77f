// The platform as vorbik sees it: the types, records and constants of the
// session manager, the process and memory services and the Window List, and
// the services themselves. Two backends give them meaning: platform/host for
// a POSIX system, platform/scripted for the tests.
#ifndef VORBIK_PLATFORM_OS2_H
#define VORBIK_PLATFORM_OS2_H

#include <cstddef>
#include <cstdint>

// Basic types. Handles are 32-bit values, as on the platform, so that the
// Window List records keep their sizes on every host.
typedef unsigned char UCHAR;
typedef unsigned char BYTE;
typedef char CHAR;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef ULONG BOOL;
typedef CHAR *PCHAR;
typedef CHAR *PSZ;
typedef BYTE *PBYTE;
typedef void *PVOID;
typedef PVOID *PPVOID;
typedef ULONG *PULONG;
typedef ULONG APIRET;
typedef ULONG PID;
typedef PID *PPID;
typedef ULONG TID;
typedef ULONG HFILE;
typedef ULONG HWND;
typedef ULONG HAB;
typedef ULONG HSWITCH;
typedef ULONG HPROGRAM;
typedef ULONG MPARAM;

// A 16:16 address as the 16-bit services take it. A host without segments
// has nothing to convert, so the flat address passes unchanged.
typedef void *PVOID16;

// Return codes.
#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_GEN_FAILURE 31
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_SMG_INVALID_SESSION_ID 369
#define ERROR_SMG_START_FAILED 418
#define ERROR_INVALID_SESSION_TYPE 457
#define ERROR_DOS_NOT_SUPPORTED 465
#define ERROR_PID_UNKNOWN 303
#define ERROR_DOSSUB_NOMEM 311
#define ERROR_CHILD_NOT_ENDED 129
#define ERROR_BAD_EXE_FORMAT 193

// ---------------------------------------------------------------------
// Session manager.

// The start request. The fields keep the platform's order and types; on a
// host with 64-bit pointers the record is larger in memory, but its Length
// still names the platform's size.
typedef struct _STARTDATA {
    USHORT Length;
    USHORT Related;
    USHORT FgBg;
    USHORT TraceOpt;
    PSZ PgmTitle;
    PSZ PgmName;
    PBYTE PgmInputs;
    PBYTE TermQ;
    PBYTE Environment;
    USHORT InheritOpt;
    USHORT SessionType;
    PSZ IconFile;
    ULONG PgmHandle;
    USHORT PgmControl;
    USHORT InitXPos;
    USHORT InitYPos;
    USHORT InitXSize;
    USHORT InitYSize;
    USHORT Reserved;
    PSZ ObjectBuffer;
    ULONG ObjectBuffLen;
} STARTDATA, *PSTARTDATA;

#define STARTDATA_LENGTH 60  // the record through ObjectBuffLen, 32-bit pointers

#define SSF_RELATED_INDEPENDENT 0
#define SSF_RELATED_CHILD 1
#define SSF_FGBG_FORE 0
#define SSF_FGBG_BACK 1
#define SSF_TRACEOPT_NONE 0
#define SSF_INHERTOPT_SHELL 0
#define SSF_INHERTOPT_PARENT 1
#define SSF_TYPE_DEFAULT 0
#define SSF_TYPE_FULLSCREEN 1
#define SSF_TYPE_WINDOWABLEVIO 2
#define SSF_TYPE_PM 3
#define SSF_TYPE_VDM 4
#define SSF_TYPE_WINDOWEDVDM 7
#define SSF_CONTROL_VISIBLE 0x0000
#define SSF_CONTROL_INVISIBLE 0x0001
#define SSF_CONTROL_MAXIMIZE 0x0002
#define SSF_CONTROL_MINIMIZE 0x0004
#define SSF_CONTROL_SETPOS 0x8000

// The settings block that Environment points at: entries ended by NUL,
// back to back, and after the last byte the end mark, a CR LF. The text
// of a settings file never keeps a CR LF (each one becomes the NUL that
// ends an entry), so the first CR LF in the block is always its end.
#define SETTINGS_END_MARK "\r\n"
#define SETTINGS_END_MARK_LENGTH 2

// The used length of a settings block: the bytes before its end mark.
ULONG SettingsLength(const BYTE *pbBlock);

typedef struct _STATUSDATA {
    USHORT Length;
    USHORT SelectInd;
    USHORT BondInd;
} STATUSDATA, *PSTATUSDATA;

#define SET_SESSION_UNCHANGED 0
#define SET_SESSION_SELECTABLE 1
#define SET_SESSION_NON_SELECTABLE 2
#define SET_SESSION_BOND 1
#define SET_SESSION_NO_BOND 2

// Starts the session. NO_ERROR: it runs. ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND: the program cannot be found. ERROR_ACCESS_DENIED:
// it was found and cannot be run. Any other code: another failed start.
APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid);

// Why the last start failed, as one line without its line end: the program
// and the system's reason ("prog: No such file or directory"), cut to fit
// cbBuf bytes with its NUL. ERROR_INVALID_PARAMETER when no start failed.
APIRET DosQueryStartFailure(PCHAR pchBuf, ULONG cbBuf);
APIRET DosSetSession(ULONG idSession, PSTATUSDATA psd);

// How a child that the program started has ended. codeTerminate tells the
// way (TC_EXIT: it called exit; TC_KILLPROCESS: a signal ended it) and
// codeResult the exit status or the signal number.
typedef struct _RESULTCODES {
    ULONG codeTerminate;
    ULONG codeResult;
} RESULTCODES, *PRESULTCODES;

#define TC_EXIT 0
#define TC_HARDERROR 1
#define TC_TRAP 2
#define TC_KILLPROCESS 3
#define TC_EXCEPTION 4

// Asks, without waiting, how the started child pid has ended. NO_ERROR with
// the codes filled in when the platform knows; ERROR_CHILD_NOT_ENDED while
// the child runs; ERROR_PID_UNKNOWN when the platform cannot tell.
APIRET DosQueryChildEnd(PID pid, PRESULTCODES pres);

// ---------------------------------------------------------------------
// Messages.

APIRET DosPutMessage(HFILE hfile, ULONG cbMsg, PCHAR pBuf);

// ---------------------------------------------------------------------
// Processes and memory.

typedef struct _TIB2 {
    ULONG tib2_ultid;
    ULONG tib2_ulpri;
    ULONG tib2_version;
    USHORT tib2_usMCCount;
    USHORT tib2_fMCForceFlag;
} TIB2, *PTIB2;

typedef struct _TIB {
    PVOID tib_pexchain;
    PVOID tib_pstack;
    PVOID tib_pstacklimit;
    PTIB2 tib_ptib2;
    ULONG tib_version;
    ULONG tib_ordinal;
} TIB, *PTIB;

typedef struct _PIB {
    ULONG pib_ulpid;
    ULONG pib_ulppid;
    ULONG pib_hmte;
    PCHAR pib_pchcmd;
    PCHAR pib_pchenv;
    ULONG pib_flstatus;
    ULONG pib_ultype;
} PIB, *PPIB;

#define PT_FULLSCREEN 0
#define PT_REALMODE 1
#define PT_WINDOWABLEVIO 2
#define PT_PM 3
#define PT_DETACHED 4

#define PAG_READ 0x0001
#define PAG_WRITE 0x0002
#define PAG_EXECUTE 0x0004
#define PAG_COMMIT 0x0010
#define DOSSUB_INIT 0x0001
#define DOSSUB_GROW 0x0002
#define DOSSUB_SPARSE_OBJ 0x0004

APIRET DosGetInfoBlocks(PTIB *pptib, PPIB *pppib);
APIRET DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag);
APIRET DosSubSetMem(PVOID pbBase, ULONG flag, ULONG cb);
APIRET DosSubAllocMem(PVOID pbBase, PPVOID ppb, ULONG cb);
APIRET DosSleep(ULONG msec);

// The process status snapshot (records in include/pidinfo.h). NO_ERROR: the
// buffer holds every process. ERROR_BUFFER_OVERFLOW: not every process fit;
// thread records and then other processes were left out, but the caller's
// own process, its ancestors and the processes it started are all there.
// Any other code: the buffer cannot be relied on.
PVOID16 DosFlatToSel(PVOID pFlat);
USHORT DosQProcStatus(PVOID16 pBuf, USHORT cbBuf);

// The base that the address fields of a snapshot in pBuf count from: the
// buffer's own flat address on a 32-bit platform, the layer's choice here.
ULONG DosQProcStatusBase(const void *pBuf);

// ---------------------------------------------------------------------
// Window List.

#define MAXNAMEL 60

typedef struct _SWCNTRL {
    HWND hwnd;
    HWND hwndIcon;
    HPROGRAM hprog;
    PID idProcess;
    ULONG idSession;
    ULONG uchVisibility;
    ULONG fbJump;
    CHAR szSwtitle[MAXNAMEL + 4];
    ULONG bProgType;
} SWCNTRL, *PSWCNTRL;

typedef struct _SWENTRY {
    HSWITCH hswitch;
    SWCNTRL swctl;
} SWENTRY, *PSWENTRY;

typedef struct _SWBLOCK {
    ULONG cswentry;
    SWENTRY aswentry[1];
} SWBLOCK, *PSWBLOCK;

static_assert(sizeof(SWCNTRL) == 96, "SWCNTRL keeps the platform's size");
static_assert(sizeof(SWENTRY) == 100, "a Window List entry is 100 bytes");
static_assert(offsetof(SWBLOCK, aswentry) == 4, "the entries follow the count");

#define SWL_INVISIBLE 0x01
#define SWL_GRAYED 0x02
#define SWL_VISIBLE 0x04
#define SWL_NOTJUMPABLE 0x01
#define SWL_JUMPABLE 0x02

#define WM_SYSCOMMAND 0x0021
#define SC_MINIMIZE 0x8002
#define SC_RESTORE 0x8008

ULONG WinQuerySwitchList(HAB hab, PSWBLOCK pswblk, ULONG usDataLength);
ULONG WinQuerySwitchEntry(HSWITCH hswitch, PSWCNTRL pswctl);
ULONG WinChangeSwitchEntry(HSWITCH hswitch, PSWCNTRL pswctl);
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

#endif
