// findProcessInfo: the walk of a snapshot's process list for a process id.
#include "pidinfo.h"

PROCFIND findProcessInfo(const BYTE *pbBuf, ULONG cbBuf, ULONG ulBase, PID pid, ULONG *pulOffset)
{
    if (pbBuf == nullptr || cbBuf < sizeof(_BUFFHEADER))
        return PROC_UNREADABLE;

    // Records that do not overlap: a list with more has no end.
    const ULONG cRecordsMax = cbBuf / sizeof(_PROCESSINFO);
    ULONG ulAddr = readULongLE(pbBuf + offsetof(_BUFFHEADER, ppi));
    for (ULONG cRecords = 0; cRecords <= cRecordsMax; cRecords++) {
        ULONG off = ulAddr - ulBase;  // 32-bit arithmetic, as the addresses are
        // The end record is known by its first four bytes alone.
        if (off > cbBuf || cbBuf - off < sizeof(ULONG))
            return PROC_UNREADABLE;
        const BYTE *pbRecord = pbBuf + off;
        if (readULongLE(pbRecord + offsetof(_PROCESSINFO, ulEndIndicator)) == ulEndOfProcesses)
            return PROC_NOT_FOUND;
        if (cbBuf - off < sizeof(_PROCESSINFO))
            return PROC_UNREADABLE;
        if (static_cast<PID>(readUShortLE(pbRecord + offsetof(_PROCESSINFO, pid))) == pid) {
            if (pulOffset != nullptr)
                *pulOffset = off;
            return PROC_FOUND;
        }
        ULONG ulThreads = readULongLE(pbRecord + offsetof(_PROCESSINFO, ptiFirst));
        ULONG cThreads = readUShortLE(pbRecord + offsetof(_PROCESSINFO, usThreadCount));
        ulAddr = ulThreads + cThreads * static_cast<ULONG>(sizeof(_THREADINFO));
    }
    return PROC_UNREADABLE;
}
