// Lays out a process status snapshot in the records of include/pidinfo.h:
// the header, a summary, the process records each followed by its thread
// records, and the end record. Both backends build their snapshots with it,
// and both take the host's processes through the same 16-bit view.
#ifndef VORBIK_PLATFORM_PROCSTATUS_H
#define VORBIK_PLATFORM_PROCSTATUS_H

#include "pidinfo.h"

#include <vector>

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

// A process of the host, in host ids.
struct HOSTPROCESS {
    long pid;
    long pidParent;
    long idSession;
    ULONG cThreads;
};

// A process that the program started, in host ids, and whether it has been
// reaped.
struct STARTEDPROCESS {
    long pid;
    bool fEnded;
};

// The one 16-bit view of host process ids that the layer hands out. A
// process's view is its id's low 16 bits, except for the processes the
// program asks about (its own, its ancestors and the ones it started): each
// of those holds a view no other of them has, and no other process may
// stand for one of them. A process whose view is held by another is left
// out wherever processes are shown, and the view of a child that has ended
// stays reserved for it, so that no newcomer revives it.
class PIDVIEWS {
public:
    PIDVIEWS();

    // The view of pid, as every service hands it out.
    USHORT viewOf(long pid) const;

    // Gives pid a view of its own among the held ones, unless it has one.
    USHORT hold(long pid);

    // The held pid has ended and was reaped: its view stays reserved, and
    // a process of that id or view is never shown again.
    void end(long pid);

    // Held and not ended.
    bool fHolds(long pid) const;

    // Must be left out: its view belongs to another process, or it is the
    // id of an ended child.
    bool fStandsIn(long pid) const;

private:
    struct HOLDER {
        long pid;
        USHORT view;
        bool fEnded;
    };
    const HOLDER *holderOf(long pid) const;
    std::vector<HOLDER> holders_;
    std::vector<bool> afReserved_;  // by view
};

// Lays out the snapshot of procs into the cb bytes at pb. The climb from
// pidSelf through procs holds each ancestor's view (it ends at an id that is
// missing, 0, or already seen); a process that would stand for another is
// left out; and a started child that has not ended is in, whether or not
// procs holds it. When not every process fits, thread records go first, then
// the processes the program does not ask about; procs that are not the
// host's whole list (fComplete false) never give thread records. NO_ERROR:
// every process is there. ERROR_BUFFER_OVERFLOW: some were left out, but
// every one the program asks about is there. ERROR_NOT_ENOUGH_MEMORY: not
// even those fit.
USHORT LayOutSnapshot(BYTE *pb, ULONG cb, ULONG ulBase, std::vector<HOSTPROCESS> procs, long pidSelf,
                      const std::vector<STARTEDPROCESS> &started, PIDVIEWS &views, bool fComplete = true);

#endif
