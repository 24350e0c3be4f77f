// The scripted platform: every service answers what the test set up and
// records what it was asked. The whole script lives in one shared mapping,
// so that a test may run the program in a child process and still read
// back what the program handed over.
#ifndef VORBIK_PLATFORM_SCRIPTED_H
#define VORBIK_PLATFORM_SCRIPTED_H

#include "os2.h"
#include "pidinfo.h"

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace scripted {

enum SERVICE {
    SVC_STARTSESSION,
    SVC_SETSESSION,
    SVC_QUERYCHILDEND,
    SVC_GETINFOBLOCKS,
    SVC_ALLOCMEM,
    SVC_SUBSETMEM,
    SVC_SUBALLOCMEM,
    SVC_SLEEP,
    SVC_QPROCSTATUS,
    SVC_QUERYSWITCHLIST,
    SVC_QUERYSWITCHENTRY,
    SVC_CHANGESWITCHENTRY,
    SVC_POSTMSG,
    SVC_COUNT
};

// A service fails on its nth call (counting from 1), once or from then on.
struct FAULT {
    ULONG ulNth;
    bool fOnward;
    APIRET rc;
};

// One recorded call, in the order the program made them.
struct CALL {
    SERVICE svc;
    ULONG aul[4];   // the numbers passed, in the order of the service's parameters
    SWCNTRL swctl;  // the record passed to WinChangeSwitchEntry
};

constexpr size_t cchTextMax = 1024;
constexpr size_t cbSettingsCopyMax = 8192;
constexpr size_t cSnapshotsMax = 12;
constexpr size_t cSwitchListsMax = 8;
constexpr size_t cSwitchEntriesMax = 64;
constexpr size_t cCallsMax = 256;
constexpr ULONG ulSnapshotBase = 0x00050000;

// A text field of the start request as it was handed over.
struct TEXTCOPY {
    bool fNull;
    char ach[cchTextMax];
};

struct STARTRECORD {
    bool fCalled;
    STARTDATA sd;  // the pointers as they were; they stay valid across fork
    TEXTCOPY title, name, inputs, termq, icon;
    bool fEnvironmentNull;
    ULONG cbEnvironment;  // the bytes before the end mark
    BYTE abEnvironment[cbSettingsCopyMax];
};

struct SNAPSHOT {
    USHORT rc;
    BYTE ab[cbProcStatusBuffer];
};

struct SWITCHLIST {
    ULONG cEntries;
    SWENTRY aEntries[cSwitchEntriesMax];
};

struct SCRIPT {
    // What the services answer.
    APIRET rcStart;
    char szStartFailure[cchTextMax];  // what DosQueryStartFailure gives; empty: none
    ULONG idSession;
    PID pidStarted;
    PIB pib;
    // The host ids under the views: this process, and the started child
    // (0: none), which the snapshots laid out from here on show as reaped
    // when fChildReaped is set.
    long pidHostSelf;
    long pidHostChild;
    bool fChildReaped;
    ULONG cSnapshots;  // the last one answers every later snapshot
    SNAPSHOT aSnapshots[cSnapshotsMax];
    ULONG ulBase;      // what DosQProcStatusBase gives
    ULONG cSwitchLists;  // one for each call of WinQuerySwitchList; the last repeats
    SWITCHLIST aSwitchLists[cSwitchListsMax];
    APIRET rcChildEnd;
    RESULTCODES rescChild;
    FAULT aFaults[SVC_COUNT];

    // What the program asked.
    ULONG acCalls[SVC_COUNT];
    ULONG cCalls;
    CALL aCalls[cCallsMax];
    STARTRECORD start;
    ULONG cbPool;  // the size DosSubSetMem was given
    ULONG cbPoolUsed;
};

// The script, zeroed and set to the answers of a quiet system: a start that
// succeeds, no Window List, no processes, no fault.
SCRIPT &Reset();
SCRIPT &Script();

// Sets the service to fail on its nth call with rc.
void FailOn(SERVICE svc, ULONG ulNth, APIRET rc, bool fOnward = false);

struct PROCROW {
    long pid;
    long pidParent;
    USHORT cThreads;
};

// Lays out the next snapshot from rows of (host id, host parent id,
// threads), through the layer's 16-bit view of this process, its ancestors
// and the started child as the script gives them, and gives its result code
// rc; the snapshot count grows by one.
void AddSnapshot(std::initializer_list<PROCROW> rows, USHORT rc = NO_ERROR);

// Adds the next state of the Window List: entries of (handle, owner
// process, frame window).
struct SWITCHROW {
    HSWITCH hswitch;
    PID idProcess;
    HWND hwnd;
};
void AddSwitchList(std::initializer_list<SWITCHROW> rows);

// The recorded calls of one service, in order.
std::vector<CALL> CallsOf(SERVICE svc);

}  // namespace scripted

#endif
