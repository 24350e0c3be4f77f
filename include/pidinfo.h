// The records of the process status buffer that DosQProcStatus fills: a
// header, then the process list (each process record followed by its
// thread records) and the other lists. The records are packed and
// little-endian, and every address field is 4 bytes wide on every system.
#ifndef VORBIK_PIDINFO_H
#define VORBIK_PIDINFO_H

#include "os2.h"

#include <cstddef>

constexpr ULONG cbProcStatusBuffer = 0x8000;
constexpr ULONG ulEndOfProcesses = 3;  // ulEndIndicator of the end record

#pragma pack(push, 1)

// A 32-bit flat address of a record of kind T, as the buffer holds it.
template <class T>
struct FLAT32 {
    BYTE ab[4];
};

struct _BUFFHEADER;
struct _SUMMARY;
struct _PROCESSINFO;
struct _THREADINFO;
struct _SEMINFO;
struct _SHRMEMINFO;
struct _MODINFO;

typedef FLAT32<_BUFFHEADER> PBUFFHEADER;
typedef FLAT32<_SUMMARY> PSUMMARY;
typedef FLAT32<_PROCESSINFO> PPROCESSINFO;
typedef FLAT32<_THREADINFO> PTHREADINFO;
typedef FLAT32<_SEMINFO> PSEMINFO;
typedef FLAT32<_SHRMEMINFO> PSHRMEMINFO;
typedef FLAT32<_MODINFO> PMODINFO;
typedef FLAT32<void> PVOID32;
typedef FLAT32<char> PSZ32;
typedef USHORT SEL;

struct _BUFFHEADER {
    PSUMMARY psumm;
    PPROCESSINFO ppi;
    PSEMINFO psi;
    PVOID32 pDontKnow1;
    PSHRMEMINFO psmi;
    PMODINFO pmi;
    PVOID32 pDontKnow2;
    PVOID32 pDontKnow3;
};

struct _SUMMARY {
    ULONG ulThreadCount;
    ULONG ulProcessCount;
    ULONG ulModuleCount;
};

struct _PROCESSINFO {
    ULONG ulEndIndicator;
    PTHREADINFO ptiFirst;
    USHORT pid;
    USHORT pidParent;
    USHORT usDontKnow2;
    USHORT usDontKnow3;
    USHORT usDontKnow4;
    USHORT usDontKnow5;
    USHORT idSession;
    USHORT usDontKnow6;
    USHORT hModRef;
    USHORT usThreadCount;
    USHORT usSessionType;
    UCHAR achDontKnow7[6];
    USHORT usThreadIdCount;
    USHORT usModCount;
    USHORT usUshortCount;
    USHORT usDontKnow8;
    ULONG ulThreadIdTableAddr;
    ULONG ulModHandleTableAddr;
    ULONG ulUshortTableAddr;
};

struct _THREADINFO {
    UCHAR uchDontKnow1;
    UCHAR uchDontKnow2;
    USHORT usDontKnow3;
    USHORT tidWithinProcess;
    USHORT tidWithinSystem;
    ULONG ulBlockId;
    USHORT usPriority;
    USHORT usDontKnow4;
    USHORT usDontKnow5;
    USHORT usDontKnow6;
    USHORT usDontKnow7;
    USHORT usDontKnow8;
    USHORT usThreadStatus;
    USHORT usDontKnow9;
};

struct _SEMINFO {
    PSEMINFO pNext;
    USHORT idOwningThread;
    USHORT fsFlags;
    UCHAR uchReferenceCount;
    UCHAR uchRequestCount;
    UCHAR achDontKnow1[6];
    USHORT usIndex;
    UCHAR szSemName[1];
};

struct _SHRMEMINFO {
    PSHRMEMINFO pNext;
    USHORT usMemHandle;
    SEL selMem;
    USHORT usReferenceCount;
    UCHAR szMemName[1];
};

struct _MODINFO {
    PMODINFO pNext;
    USHORT hMod;
    USHORT usModType;
    ULONG ulModRefCount;
    ULONG ulSegmentCount;
    ULONG ulDontKnow1;
    PSZ32 szModName;
    USHORT usModRef[1];
};

#pragma pack(pop)

static_assert(sizeof(FLAT32<void>) == 4, "address fields are 4 bytes");
static_assert(sizeof(_BUFFHEADER) == 32, "header");
static_assert(sizeof(_SUMMARY) == 12, "summary");
static_assert(sizeof(_PROCESSINFO) == 56, "process record");
static_assert(sizeof(_THREADINFO) == 28, "thread record");
static_assert(sizeof(_SEMINFO) == 19, "semaphore record");
static_assert(sizeof(_SHRMEMINFO) == 11, "shared memory record");
static_assert(sizeof(_MODINFO) == 26, "module record");
static_assert(offsetof(_BUFFHEADER, ppi) == 4, "ppi");
static_assert(offsetof(_PROCESSINFO, ulEndIndicator) == 0, "ulEndIndicator");
static_assert(offsetof(_PROCESSINFO, ptiFirst) == 4, "ptiFirst");
static_assert(offsetof(_PROCESSINFO, pid) == 8, "pid");
static_assert(offsetof(_PROCESSINFO, pidParent) == 10, "pidParent");
static_assert(offsetof(_PROCESSINFO, idSession) == 20, "idSession");
static_assert(offsetof(_PROCESSINFO, usThreadCount) == 26, "usThreadCount");
static_assert(offsetof(_PROCESSINFO, ulUshortTableAddr) == 52, "ulUshortTableAddr");
static_assert(offsetof(_THREADINFO, tidWithinProcess) == 4, "tidWithinProcess");
static_assert(offsetof(_MODINFO, szModName) == 20, "szModName");

// Little-endian fields, read and written byte by byte.
inline USHORT readUShortLE(const BYTE *pb)
{
    return static_cast<USHORT>(pb[0] | (pb[1] << 8));
}

inline ULONG readULongLE(const BYTE *pb)
{
    return static_cast<ULONG>(pb[0]) | (static_cast<ULONG>(pb[1]) << 8) |
           (static_cast<ULONG>(pb[2]) << 16) | (static_cast<ULONG>(pb[3]) << 24);
}

inline void writeUShortLE(BYTE *pb, USHORT us)
{
    pb[0] = static_cast<BYTE>(us);
    pb[1] = static_cast<BYTE>(us >> 8);
}

inline void writeULongLE(BYTE *pb, ULONG ul)
{
    for (int i = 0; i < 4; i++)
        pb[i] = static_cast<BYTE>(ul >> (8 * i));
}

// What a walk of the process list found.
enum PROCFIND {
    PROC_FOUND,       // the record of the id is at the offset given back
    PROC_NOT_FOUND,   // the end record came before any record of the id
    PROC_UNREADABLE,  // the list leads outside the buffer or has no end
};

// Walks the process list of the cbBuf bytes at pbBuf, whose address fields
// count from ulBase, for the first record of pid. For PROC_FOUND, *pulOffset
// is the record's position in the buffer. Reads nothing outside the buffer.
PROCFIND findProcessInfo(const BYTE *pbBuf, ULONG cbBuf, ULONG ulBase, PID pid, ULONG *pulOffset);

#endif
