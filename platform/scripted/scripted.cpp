// The scripted backend: each service answers from the script and records
// the call. DosSleep returns at once and only counts.
#include "scripted.h"

#include "procstatus.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace scripted {
namespace {

// Plays the platform's session, memory, process and Window List calls from one script. A test
// calls Reset first, since that clears everything, then sets faults, snapshots and switch lists,
// runs the program, and reads back the start record and the recorded calls. A service that can be
// made to fail counts its call through failing, records its arguments even when a fault is due,
// and only then answers. Snapshots and switch lists are chosen by how often their service was
// called, so one extra call in the program shifts the later answers.
SCRIPT *pScript = nullptr;

// Counts the call and tells whether the test set it up to fail.
bool failing(SERVICE svc, APIRET *prc)
{
    SCRIPT &s = Script();
    // Counting comes before the comparison, so the first call is number 1 and ulNth 0, the zeroed
    // state, means no fault. With ulNth 2, calls 1 and 3 pass and call 2 fails; with fOnward, call
    // 3 fails too.
    ULONG n = ++s.acCalls[svc];
    const FAULT &fault = s.aFaults[svc];
    if (fault.ulNth == 0 || n < fault.ulNth || (n > fault.ulNth && !fault.fOnward))
        return false;
    *prc = fault.rc;
    return true;
}

void record(SERVICE svc, ULONG ul0 = 0, ULONG ul1 = 0, ULONG ul2 = 0, ULONG ul3 = 0,
            const SWCNTRL *pswctl = nullptr)
{
    SCRIPT &s = Script();
    // The limit also ends a wait that the script never lets finish: ChildProcess records a sleep
    // and a snapshot in each round.
    if (s.cCalls == cCallsMax)
        std::abort();  // a test that makes this many calls has gone wrong
    CALL &call = s.aCalls[s.cCalls++];
    call.svc = svc;
    call.aul[0] = ul0;
    call.aul[1] = ul1;
    call.aul[2] = ul2;
    call.aul[3] = ul3;
    if (pswctl != nullptr)
        call.swctl = *pswctl;
}

void copyText(TEXTCOPY &copy, const void *pv)
{
    // A null field and an empty one both leave no text, so the flag tells them apart. Text beyond
    // 1023 characters is cut.
    copy.fNull = pv == nullptr;
    if (pv != nullptr) {
        std::strncpy(copy.ach, static_cast<const char *>(pv), cchTextMax - 1);
        copy.ach[cchTextMax - 1] = '\0';
    }
}

// The answer for call iCall: the scripted one, the last one for every later
// call, or the quiet default when none was scripted.
template <class T, size_t N>
const T &nth(const T (&a)[N], ULONG c, ULONG iCall)
{
    // Static storage makes this zeroed and lets the reference outlive the call; for a switch list
    // it reads as one with no entries.
    static T tQuiet;
    if (c == 0)
        return tQuiet;
    // With two scripted answers, iCall 0 gives the first, and 1, 2 and later give the second.
    return a[iCall < c ? iCall : c - 1];
}

}  // namespace

SCRIPT &Script()
{
    if (pScript == nullptr) {
        // A shared mapping keeps a forked child's writes visible to its parent. The first call has
        // to come before the fork, or each process maps a script of its own.
        void *pv = mmap(nullptr, sizeof(SCRIPT), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (pv == MAP_FAILED)
            std::abort();
        pScript = static_cast<SCRIPT *>(pv);
    }
    return *pScript;
}

SCRIPT &Reset()
{
    SCRIPT &s = Script();
    // The mapping itself stays, so references to the script taken earlier remain valid.
    std::memset(&s, 0, sizeof s);
    s.idSession = 7;
    s.pidStarted = 4711;
    s.pib.pib_ulpid = 100;
    s.pib.pib_ulppid = 10;
    s.pib.pib_ultype = PT_WINDOWABLEVIO;
    s.pidHostSelf = 100;
    s.ulBase = ulSnapshotBase;
    // Until a test sets NO_ERROR here, the child's end is unknown: ChildProcess keeps waiting on
    // unreadable snapshots, and the exit status after a wait is 0.
    s.rcChildEnd = ERROR_PID_UNKNOWN;
    return s;
}

void FailOn(SERVICE svc, ULONG ulNth, APIRET rc, bool fOnward)
{
    // Each service has one fault, so a later call replaces it. The nth call is counted from Reset,
    // not from here.
    Script().aFaults[svc] = FAULT{ulNth, fOnward, rc};
}

void AddSnapshot(std::initializer_list<PROCROW> rows, USHORT rc)
{
    SCRIPT &s = Script();
    ULONG i = s.cSnapshots;
    if (i == cSnapshotsMax)
        std::abort();
    SNAPSHOT &snap = s.aSnapshots[i];
    std::vector<HOSTPROCESS> procs;
    for (const PROCROW &row : rows)
        procs.push_back(HOSTPROCESS{row.pid, row.pidParent, 0, row.cThreads});
    std::vector<STARTEDPROCESS> started;
    if (s.pidHostChild != 0)
        started.push_back(STARTEDPROCESS{s.pidHostChild, s.fChildReaped});
    PIDVIEWS views;
    // The base and host ids are used now, so a test sets them before adding the snapshot. Other
    // layout results are dropped: the service returns the scripted rc.
    if (LayOutSnapshot(snap.ab, sizeof snap.ab, s.ulBase, procs, s.pidHostSelf, started, views) == ERROR_NOT_ENOUGH_MEMORY)
        std::abort();
    snap.rc = rc;
    s.cSnapshots = i + 1;
}

void AddSwitchList(std::initializer_list<SWITCHROW> rows)
{
    SCRIPT &s = Script();
    ULONG i = s.cSwitchLists;
    if (i == cSwitchListsMax || rows.size() > cSwitchEntriesMax)
        std::abort();
    SWITCHLIST &list = s.aSwitchLists[i];
    // The list's count serves as the write index below and has to start at zero; this also ends
    // the one-letter titles.
    std::memset(&list, 0, sizeof list);
    for (const SWITCHROW &row : rows) {
        SWENTRY &entry = list.aEntries[list.cEntries++];
        entry.hswitch = row.hswitch;
        entry.swctl.hwnd = row.hwnd;
        entry.swctl.idProcess = row.idProcess;
        entry.swctl.idSession = 1;
        entry.swctl.uchVisibility = SWL_VISIBLE;
        entry.swctl.fbJump = SWL_JUMPABLE;
        entry.swctl.szSwtitle[0] = 'W';
        entry.swctl.bProgType = 2;
    }
    s.cSwitchLists = i + 1;
}

std::vector<CALL> CallsOf(SERVICE svc)
{
    std::vector<CALL> calls;
    for (ULONG i = 0; i < Script().cCalls; i++)
        if (Script().aCalls[i].svc == svc)
            calls.push_back(Script().aCalls[i]);
    return calls;
}

}  // namespace scripted

using namespace scripted;

APIRET DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid)
{
    APIRET rc = NO_ERROR;
    bool fFail = failing(SVC_STARTSESSION, &rc);
    SCRIPT &s = Script();
    STARTRECORD &r = s.start;
    r.fCalled = true;
    // The structure keeps only pointers, so the texts and settings are copied separately for a
    // test in another process.
    r.sd = *psd;
    copyText(r.title, psd->PgmTitle);
    copyText(r.name, psd->PgmName);
    copyText(r.inputs, psd->PgmInputs);
    copyText(r.termq, psd->TermQ);
    copyText(r.icon, psd->IconFile);
    r.fEnvironmentNull = psd->Environment == nullptr;
    if (psd->Environment != nullptr) {
        r.cbEnvironment = SettingsLength(psd->Environment);
        if (r.cbEnvironment + SETTINGS_END_MARK_LENGTH > sizeof r.abEnvironment)
            std::abort();
        std::memcpy(r.abEnvironment, psd->Environment, r.cbEnvironment + SETTINGS_END_MARK_LENGTH);
    }
    record(SVC_STARTSESSION);
    // A fault set by FailOn wins over rcStart. Either failure leaves both output ids untouched.
    if (fFail)
        return rc;
    if (s.rcStart != NO_ERROR)
        return s.rcStart;
    *pidSession = s.idSession;
    *ppid = s.pidStarted;
    return NO_ERROR;
}

APIRET DosQueryStartFailure(PCHAR pchBuf, ULONG cbBuf)
{
    const char *psz = Script().szStartFailure;
    if (*psz == '\0' || pchBuf == nullptr || cbBuf == 0)
        return ERROR_INVALID_PARAMETER;
    // A longer reason is cut to fit: with cbBuf 4, "abcdef" arrives as "abc".
    std::strncpy(pchBuf, psz, cbBuf - 1);
    pchBuf[cbBuf - 1] = '\0';
    return NO_ERROR;
}

APIRET DosSetSession(ULONG idSession, PSTATUSDATA psd)
{
    APIRET rc = NO_ERROR;
    bool fFail = failing(SVC_SETSESSION, &rc);
    record(SVC_SETSESSION, idSession, psd->Length, psd->SelectInd, psd->BondInd);
    return fFail ? rc : NO_ERROR;
}

APIRET DosQueryChildEnd(PID pid, PRESULTCODES pres)
{
    APIRET rc = NO_ERROR;
    bool fFail = failing(SVC_QUERYCHILDEND, &rc);
    record(SVC_QUERYCHILDEND, pid);
    if (fFail)
        return rc;
    if (Script().rcChildEnd == NO_ERROR)
        *pres = Script().rescChild;
    return Script().rcChildEnd;
}

APIRET DosGetInfoBlocks(PTIB *pptib, PPIB *pppib)
{
    static TIB tib;
    APIRET rc = NO_ERROR;
    bool fFail = failing(SVC_GETINFOBLOCKS, &rc);
    record(SVC_GETINFOBLOCKS);
    if (fFail)
        return rc;
    if (pptib != nullptr)
        *pptib = &tib;
    // The caller gets a pointer into the script itself, so changes to its pib show through at
    // once.
    if (pppib != nullptr)
        *pppib = &Script().pib;
    return NO_ERROR;
}

APIRET DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag)
{
    APIRET rc = NO_ERROR;
    bool fFail = failing(SVC_ALLOCMEM, &rc);
    record(SVC_ALLOCMEM, cb, flag);
    if (fFail)
        return rc;
    // Kept until the process ends, as a memory object of the platform is.
    void *pv = std::calloc(1, cb);
    if (pv == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    *ppb = pv;
    return NO_ERROR;
}

APIRET DosSubSetMem(PVOID pbBase, ULONG flag, ULONG cb)
{
    APIRET rc = NO_ERROR;
    bool fFail = failing(SVC_SUBSETMEM, &rc);
    record(SVC_SUBSETMEM, pbBase != nullptr, flag, cb);
    if (fFail)
        return rc;
    // There is one pool for the whole script; setting it again starts handing out from offset 0.
    Script().cbPool = cb;
    Script().cbPoolUsed = 0;
    return NO_ERROR;
}

APIRET DosSubAllocMem(PVOID pbBase, PPVOID ppb, ULONG cb)
{
    APIRET rc = NO_ERROR;
    bool fFail = failing(SVC_SUBALLOCMEM, &rc);
    record(SVC_SUBALLOCMEM, pbBase != nullptr, cb);
    if (fFail)
        return rc;
    SCRIPT &s = Script();
    // Used space never exceeds the pool, so the subtraction cannot wrap. In a fresh pool of 4000
    // bytes, a request for 4004 fails and ChildProcess turns to the heap.
    if (pbBase == nullptr || s.cbPool == 0 || cb == 0 || cb > s.cbPool - s.cbPoolUsed)
        return ERROR_DOSSUB_NOMEM;
    *ppb = static_cast<BYTE *>(pbBase) + s.cbPoolUsed;
    // Blocks start at multiples of 8 from the base: 204 bytes use up 208.
    s.cbPoolUsed += (cb + 7) & ~7u;
    // Rounding may pass the end: 20 bytes from a pool of 20 would count as 24, and the next check
    // would wrap.
    if (s.cbPoolUsed > s.cbPool)
        s.cbPoolUsed = s.cbPool;
    return NO_ERROR;
}

APIRET DosSleep(ULONG msec)
{
    APIRET rc = NO_ERROR;
    bool fFail = failing(SVC_SLEEP, &rc);
    record(SVC_SLEEP, msec);
    return fFail ? rc : NO_ERROR;
}

PVOID16 DosFlatToSel(PVOID pFlat)
{
    return pFlat;
}

USHORT DosQProcStatus(PVOID16 pBuf, USHORT cbBuf)
{
    APIRET rc = NO_ERROR;
    // Read before failing raises it, this is the zero-based index of the call. A failed call uses
    // up its snapshot too.
    ULONG iCall = Script().acCalls[SVC_QPROCSTATUS];
    bool fFail = failing(SVC_QPROCSTATUS, &rc);
    record(SVC_QPROCSTATUS, cbBuf);
    if (fFail)
        return static_cast<USHORT>(rc);
    if (pBuf == nullptr)
        return ERROR_INVALID_PARAMETER;
    // A zeroed buffer would be unreadable to findProcessInfo at the default base, so an empty
    // process list is laid out instead.
    if (Script().cSnapshots == 0)
        AddSnapshot({});
    const SNAPSHOT &snap = nth(Script().aSnapshots, Script().cSnapshots, iCall);
    std::memcpy(pBuf, snap.ab, cbBuf < sizeof snap.ab ? cbBuf : sizeof snap.ab);
    return snap.rc;
}

ULONG DosQProcStatusBase(const void *)
{
    return Script().ulBase;
}

ULONG WinQuerySwitchList(HAB hab, PSWBLOCK pswblk, ULONG usDataLength)
{
    APIRET rc = NO_ERROR;
    SCRIPT &s = Script();
    ULONG iCall = s.acCalls[SVC_QUERYSWITCHLIST];
    bool fFail = failing(SVC_QUERYSWITCHLIST, &rc);
    record(SVC_QUERYSWITCHLIST, hab, pswblk != nullptr, usDataLength);
    if (fFail)
        return 0;
    const SWITCHLIST &list = nth(s.aSwitchLists, s.cSwitchLists, iCall);
    // A sizing call consumes a list as well: ChildProcess sizes from the first and fills from the
    // second, which is how a test changes the list in between.
    if (pswblk == nullptr)
        return list.cEntries;
    if (usDataLength < offsetof(SWBLOCK, aswentry))
        return 0;
    // As many entries as the block holds; the count tells them all.
    ULONG cFit = (usDataLength - static_cast<ULONG>(offsetof(SWBLOCK, aswentry))) / sizeof(SWENTRY);
    ULONG cCopied = list.cEntries < cFit ? list.cEntries : cFit;
    // With five entries and room for three, the count says 5, while three are copied and returned.
    pswblk->cswentry = list.cEntries;
    std::memcpy(pswblk->aswentry, list.aEntries, cCopied * sizeof(SWENTRY));
    return cCopied;
}

ULONG WinQuerySwitchEntry(HSWITCH hswitch, PSWCNTRL pswctl)
{
    APIRET rc = NO_ERROR;
    SCRIPT &s = Script();
    bool fFail = failing(SVC_QUERYSWITCHENTRY, &rc);
    record(SVC_QUERYSWITCHENTRY, hswitch);
    // The entry as the Window List holds it at its latest state. A query
    // that fails may still have written the record: only its result tells.
    ULONG iList = s.acCalls[SVC_QUERYSWITCHLIST] == 0 ? 0 : s.acCalls[SVC_QUERYSWITCHLIST] - 1;
    // After three list calls this is index 2, the list the last one answered from; querying an
    // entry does not move on.
    const SWITCHLIST &list = nth(s.aSwitchLists, s.cSwitchLists, iList);
    for (ULONG i = 0; i < list.cEntries; i++) {
        if (list.aEntries[i].hswitch == hswitch) {
            *pswctl = list.aEntries[i].swctl;
            return fFail ? rc : NO_ERROR;
        }
    }
    return fFail ? rc : ERROR_INVALID_PARAMETER;
}

ULONG WinChangeSwitchEntry(HSWITCH hswitch, PSWCNTRL pswctl)
{
    APIRET rc = NO_ERROR;
    bool fFail = failing(SVC_CHANGESWITCHENTRY, &rc);
    // Only the record is kept; the scripted list stays unchanged, so later queries do not show the
    // new values.
    record(SVC_CHANGESWITCHENTRY, hswitch, 0, 0, 0, pswctl);
    return fFail ? rc : NO_ERROR;
}

BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    APIRET rc = NO_ERROR;
    bool fFail = failing(SVC_POSTMSG, &rc);
    record(SVC_POSTMSG, hwnd, msg, mp1, mp2);
    // Success is nonzero here, so a fault gives 0 and its rc goes unused.
    return fFail ? 0 : 1;
}
