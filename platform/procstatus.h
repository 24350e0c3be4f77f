// Lays out a process status snapshot in the records of include/pidinfo.h:
// the header, a summary, the process records each followed by its thread
// records, and the end record. Both backends build their snapshots with it.
#ifndef VORBIK_PLATFORM_PROCSTATUS_H
#define VORBIK_PLATFORM_PROCSTATUS_H

#include "pidinfo.h"

class SnapshotWriter {
public:
    // Lays out into the cb bytes at pb, whose address fields count from ulBase.
    SnapshotWriter(BYTE *pb, ULONG cb, ULONG ulBase);

    // Bytes that a process with cThreads thread records takes.
    static ULONG cbProcess(ULONG cThreads);

    // Bytes still free for process records, with room kept for the end record.
    ULONG cbFree() const;

    // Adds a process record and its thread records; false, and nothing
    // written, when they do not fit.
    bool addProcess(USHORT pid, USHORT pidParent, USHORT idSession, USHORT cThreads);

    // Writes the end record and the summary. The buffer is then complete.
    void finish();

private:
    BYTE *pb_;
    ULONG cb_;
    ULONG ulBase_;
    ULONG offNext_;
    ULONG cProcesses_ = 0;
    ULONG cThreads_ = 0;
};

#endif
