// ChildProcess: the wait for a related child session. It finds the Window
// List entry of the calling session, minimises that window while the child
// runs, binds the child session, polls the process table every five seconds
// until the child is gone, and restores the window.
#include "pidinfo.h"
#include "startreq.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr ULONG cbMemoryObject = 40000;
constexpr ULONG cbPool = 4000;
constexpr ULONG msPollInterval = 5000;
constexpr PID pidNone = static_cast<PID>(-1);

// Fills the process status buffer with a fresh snapshot, taking the buffer
// from the heap if it has none yet. False when there is nothing to read: no
// buffer, or a snapshot that failed. One that overflowed still holds this
// process, its ancestors and the children it started.
bool takeSnapshot(_BUFFHEADER *&pbh)
{
    if (pbh == nullptr)
        pbh = static_cast<_BUFFHEADER *>(malloc(cbProcStatusBuffer));
    if (pbh == nullptr)
        return false;
    USHORT rc = DosQProcStatus(DosFlatToSel(pbh), static_cast<USHORT>(cbProcStatusBuffer));
    return rc == NO_ERROR || rc == ERROR_BUFFER_OVERFLOW;
}

PROCFIND walk(const _BUFFHEADER *pbh, PID pid, ULONG *pulOffset)
{
    return findProcessInfo(reinterpret_cast<const BYTE *>(pbh), cbProcStatusBuffer,
                           DosQProcStatusBase(pbh), pid, pulOffset);
}

}  // namespace

void ChildProcess(PID pidChildPid)
{
    PTIB pTib = nullptr;
    PPIB pPib = nullptr;
    PBYTE pBase = nullptr;
    PSWBLOCK pswblk = nullptr;
    _BUFFHEADER *pbh = nullptr;
    const HAB hab = 0;  // no anchor block: the program never creates one
    USHORT rc;

    // 1. Own process.
    rc = static_cast<USHORT>(DosGetInfoBlocks(&pTib, &pPib));
    PID pidCurrentPid = pPib != nullptr ? pPib->pib_ulpid : 0;
    PID pidParentPid = pPib != nullptr ? pPib->pib_ulppid : 0;
    ULONG ulCurrentType = pPib != nullptr ? pPib->pib_ultype : PT_DETACHED;

    // 2. Pool for the Window List block.
    rc = static_cast<USHORT>(DosAllocMem(reinterpret_cast<PPVOID>(&pBase), cbMemoryObject, PAG_READ | PAG_WRITE));
    if (rc == NO_ERROR && pBase != nullptr)
        rc = static_cast<USHORT>(DosSubSetMem(pBase, DOSSUB_INIT | DOSSUB_SPARSE_OBJ, cbPool));
    bool fPool = rc == NO_ERROR && pBase != nullptr;

    // 3. One snapshot serves the whole ancestor search.
    bool fSnapshot = takeSnapshot(pbh);

    // 4. The Window List block. A list too large for the pool gets its
    // block from the heap, so that the search works for any size. Without
    // the pool or the buffer there is no search.
    ULONG cbItems = 0;
    ULONG cbBuf = 0;
    if (fPool && pbh != nullptr && pPib != nullptr) {
        cbItems = WinQuerySwitchList(hab, nullptr, 0);
        unsigned long long cbWanted = 100ULL * cbItems + 4;
        if (cbWanted <= 0xFFFFFFFFULL) {
            cbBuf = static_cast<ULONG>(cbWanted);
            rc = static_cast<USHORT>(DosSubAllocMem(pBase, reinterpret_cast<PPVOID>(&pswblk), cbBuf));
            if (rc != NO_ERROR)
                pswblk = static_cast<PSWBLOCK>(malloc(cbBuf));
        }
    }

    // 5. Ancestor search: the nearest of this process and its ancestors
    // that owns a Window List entry.
    PID pidAncestorPid = pidNone;
    HWND hwndAncestorFrame = 0;
    HSWITCH hAncestorSwitch = 0;
    SWCNTRL swAncestorControl = {};
    BYTE abClimbed[0x10000 / 8] = {};  // the ids the climb has passed, one bit each
    while (pswblk != nullptr) {
        // Only the entries that this fill gave: the list may have shrunk
        // since it was sized.
        ULONG cFilled = WinQuerySwitchList(hab, pswblk, cbBuf);
        ULONG cSlots = cFilled < cbItems ? cFilled : cbItems;
        pidAncestorPid = pidNone;
        for (ULONG i = 0; i < cSlots; i++) {
            HSWITCH hswitch = pswblk->aswentry[i].hswitch;
            SWCNTRL swParentControl = {};
            // An entry that cannot be queried belongs to no one.
            if (WinQuerySwitchEntry(hswitch, &swParentControl) != NO_ERROR)
                continue;
            if (swParentControl.idProcess == pidCurrentPid || swParentControl.idProcess == pidParentPid) {
                pidAncestorPid = swParentControl.idProcess;
                hwndAncestorFrame = swParentControl.hwnd;
                hAncestorSwitch = hswitch;
                swAncestorControl = swParentControl;
                break;
            }
        }
        if (pidAncestorPid != pidNone)
            break;

        // Climb one generation. A parent that is not in the snapshot, a
        // snapshot that cannot be read, or a chain that comes back to an id
        // it has passed ends the search without a match.
        ULONG offRecord = 0;
        if (!fSnapshot || walk(pbh, pidParentPid, &offRecord) != PROC_FOUND)
            break;
        abClimbed[pidParentPid / 8] |= static_cast<BYTE>(1u << (pidParentPid % 8));
        pidParentPid = readUShortLE(reinterpret_cast<const BYTE *>(pbh) + offRecord + offsetof(_PROCESSINFO, pidParent));
        if (pidParentPid == 0 || (abClimbed[pidParentPid / 8] & (1u << (pidParentPid % 8))) != 0)
            break;
    }
    bool fMatched = pidAncestorPid != pidNone;

    // 6. Minimise the calling window while the child runs.
    if (ulCurrentType == PT_WINDOWABLEVIO && fMatched)
        (void)WinPostMsg(hwndAncestorFrame, WM_SYSCOMMAND, SC_MINIMIZE, 0);

    // 7. Bind the child session to this one.
    STATUSDATA sdSetSessionData;
    sdSetSessionData.Length = sizeof sdSetSessionData;
    sdSetSessionData.SelectInd = SET_SESSION_NON_SELECTABLE;
    sdSetSessionData.BondInd = SET_SESSION_BOND;
    (void)DosSetSession(ChildSessionID, &sdSetSessionData);

    // 8. Wait while the child's id is in the snapshot. A snapshot that can
    // be read ends the wait when it does not hold the id; one that cannot
    // leaves it to the session manager, which knows whether its child ended.
    bool fGone = false;
    while (!fGone) {
        (void)DosSleep(msPollInterval);
        PROCFIND found = takeSnapshot(pbh) ? walk(pbh, pidChildPid, nullptr) : PROC_UNREADABLE;
        RESULTCODES resc;
        fGone = found == PROC_NOT_FOUND || (found == PROC_UNREADABLE && DosQueryChildEnd(pidChildPid, &resc) == NO_ERROR);
    }

    // 9. Show the entry again and restore the window.
    if (fMatched) {
        swAncestorControl.uchVisibility = SWL_VISIBLE;
        swAncestorControl.fbJump = SWL_JUMPABLE;
        (void)WinChangeSwitchEntry(hAncestorSwitch, &swAncestorControl);
    }
    if (ulCurrentType == PT_WINDOWABLEVIO && fMatched)
        (void)WinPostMsg(hwndAncestorFrame, WM_SYSCOMMAND, SC_RESTORE, 0);

    // 10. The pool and the buffer live until the program ends.
}
