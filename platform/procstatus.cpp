// Lays out process status snapshots, little-endian and packed.
#include "procstatus.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns a list of host processes into one packed snapshot whose address fields count from a base
// the caller chooses. LayOutSnapshot first settles which processes own a 16-bit view, recording
// that in PIDVIEWS, then drops the ones that would stand for another, and only then measures and
// writes. The writer appends records at a moving offset and needs finish() last, since the end
// record and the totals come from there. PIDVIEWS belongs to the caller, so views held in one
// snapshot still bind the next.
constexpr ULONG offSummary = sizeof(_BUFFHEADER);
constexpr ULONG offFirstProcess = offSummary + sizeof(_SUMMARY);

}  // namespace

SnapshotWriter::SnapshotWriter(BYTE *pb, ULONG cb, ULONG ulBase)
    : pb_(pb), cb_(cb), ulBase_(ulBase), offNext_(offFirstProcess)
{
    // The buffer must hold at least the header, the summary and one process record: this and
    // finish() write them without looking at cb_.
    std::memset(pb_, 0, offFirstProcess);
    writeULongLE(pb_ + offsetof(_BUFFHEADER, psumm), ulBase_ + offSummary);
    writeULongLE(pb_ + offsetof(_BUFFHEADER, ppi), ulBase_ + offFirstProcess);
}

ULONG SnapshotWriter::cbProcess(ULONG cThreads)
{
    return sizeof(_PROCESSINFO) + cThreads * sizeof(_THREADINFO);
}

ULONG SnapshotWriter::cbFree() const
{
    // Compared before subtracting, because an unsigned difference would wrap to a huge free size.
    ULONG cbTaken = offNext_ + sizeof(_PROCESSINFO);  // the end record
    return cb_ > cbTaken ? cb_ - cbTaken : 0;
}

bool SnapshotWriter::addProcess(USHORT pid, USHORT pidParent, USHORT idSession, USHORT cThreads)
{
    if (cbProcess(cThreads) > cbFree())
        return false;
    BYTE *pbProcess = pb_ + offNext_;
    std::memset(pbProcess, 0, cbProcess(cThreads));
    ULONG offThreads = offNext_ + sizeof(_PROCESSINFO);
    writeULongLE(pbProcess + offsetof(_PROCESSINFO, ulEndIndicator), 1);
    // An address counted from ulBase_, not a pointer into pb_. With no threads it names the spot
    // where the next record begins, so readers must go by the count.
    writeULongLE(pbProcess + offsetof(_PROCESSINFO, ptiFirst), ulBase_ + offThreads);
    writeUShortLE(pbProcess + offsetof(_PROCESSINFO, pid), pid);
    writeUShortLE(pbProcess + offsetof(_PROCESSINFO, pidParent), pidParent);
    writeUShortLE(pbProcess + offsetof(_PROCESSINFO, idSession), idSession);
    writeUShortLE(pbProcess + offsetof(_PROCESSINFO, usThreadCount), cThreads);
    writeUShortLE(pbProcess + offsetof(_PROCESSINFO, usThreadIdCount), cThreads);
    for (USHORT i = 0; i < cThreads; i++) {
        BYTE *pbThread = pb_ + offThreads + i * sizeof(_THREADINFO);
        // Thread ids are simply numbered from 1; the host's own are not carried over.
        writeUShortLE(pbThread + offsetof(_THREADINFO, tidWithinProcess), static_cast<USHORT>(i + 1));
    }
    offNext_ = offThreads + cThreads * sizeof(_THREADINFO);
    cProcesses_++;
    cThreads_ += cThreads;
    return true;
}

void SnapshotWriter::finish()
{
    std::memset(pb_ + offNext_, 0, sizeof(_PROCESSINFO));
    writeULongLE(pb_ + offNext_ + offsetof(_PROCESSINFO, ulEndIndicator), ulEndOfProcesses);
    writeULongLE(pb_ + offSummary + offsetof(_SUMMARY, ulThreadCount), cThreads_);
    writeULongLE(pb_ + offSummary + offsetof(_SUMMARY, ulProcessCount), cProcesses_);
}

PIDVIEWS::PIDVIEWS() : afReserved_(0x10000, false) {}

// The pointer goes into holders_, so it is good only until the next hold() adds an entry.
const PIDVIEWS::HOLDER *PIDVIEWS::holderOf(long pid) const
{
    for (const HOLDER &holder : holders_)
        if (holder.pid == pid)
            return &holder;
    return nullptr;
}

USHORT PIDVIEWS::viewOf(long pid) const
{
    if (const HOLDER *pholder = holderOf(pid))
        return pholder->view;
    return static_cast<USHORT>(static_cast<unsigned long>(pid) & 0xFFFF);
}

USHORT PIDVIEWS::hold(long pid)
{
    if (const HOLDER *pholder = holderOf(pid))
        return pholder->view;
    // The id's own low 16 bits, or the next view no held process has; 0
    // stands for no process at all and is never given.
    USHORT view = static_cast<USHORT>(static_cast<unsigned long>(pid) & 0xFFFF);
    // The 16-bit view wraps from 0xFFFF to 0, which is skipped. With 100 reserved, pid 65636 (low
    // bits 100) gets 101. The count ends the search even when every view is taken.
    for (ULONG cTried = 0; (afReserved_[view] || view == 0) && cTried < 0x10000; cTried++)
        view = static_cast<USHORT>(view + 1);
    holders_.push_back(HOLDER{pid, view, false});
    afReserved_[view] = true;
    return view;
}

// An id that was never held is ignored, so hold() must come first.
void PIDVIEWS::end(long pid)
{
    for (HOLDER &holder : holders_)
        if (holder.pid == pid)
            holder.fEnded = true;
}

bool PIDVIEWS::fHolds(long pid) const
{
    const HOLDER *pholder = holderOf(pid);
    return pholder != nullptr && !pholder->fEnded;
}

bool PIDVIEWS::fStandsIn(long pid) const
{
    if (const HOLDER *pholder = holderOf(pid))
        return pholder->fEnded;
    // With 100 held by pid 100, an unheld pid 65636 maps to 100 too and is left out.
    return afReserved_[static_cast<unsigned long>(pid) & 0xFFFF];
}

USHORT LayOutSnapshot(BYTE *pb, ULONG cb, ULONG ulBase, std::vector<HOSTPROCESS> procs, long pidSelf,
                      const std::vector<STARTEDPROCESS> &started, PIDVIEWS &views, bool fComplete)
{
    // The climb: each step looks its parent up among procs.
    std::vector<long> asked;
    // The check against asked stops a loop of parents from running forever.
    for (long pid = pidSelf; pid > 0 && std::find(asked.begin(), asked.end(), pid) == asked.end();) {
        views.hold(pid);
        asked.push_back(pid);
        auto it = std::find_if(procs.begin(), procs.end(), [pid](const HOSTPROCESS &proc) { return proc.pid == pid; });
        if (it == procs.end())
            break;
        pid = it->pidParent;
    }
    for (const STARTEDPROCESS &child : started) {
        views.hold(child.pid);
        if (child.fEnded)
            views.end(child.pid);
        else
            asked.push_back(child.pid);
    }
    auto fAsked = [&asked](long pid) { return std::find(asked.begin(), asked.end(), pid) != asked.end(); };

    // Must follow every hold() above, since a view reserved later would not yet exclude its
    // double.
    procs.erase(std::remove_if(procs.begin(), procs.end(),
                               [&views](const HOSTPROCESS &proc) { return views.fStandsIn(proc.pid); }),
                procs.end());
    // A child that still runs is there even where the host's list missed it.
    for (const STARTEDPROCESS &child : started) {
        bool fListed = std::any_of(procs.begin(), procs.end(),
                                   [&child](const HOSTPROCESS &proc) { return proc.pid == child.pid; });
        if (!child.fEnded && !fListed)
            procs.push_back(HOSTPROCESS{child.pid, pidSelf, child.pid, 1});
    }

    SnapshotWriter writer(pb, cb, ulBase);
    auto threadsOf = [](const HOSTPROCESS &proc) { return std::min<ULONG>(proc.cThreads, 0xFFFF); };
    // Summed in 64 bits so that a long list cannot wrap and seem to fit.
    unsigned long long cbAll = 0;
    for (const HOSTPROCESS &proc : procs)
        cbAll += SnapshotWriter::cbProcess(threadsOf(proc));
    const bool fThreads = fComplete && cbAll <= writer.cbFree();
    const bool fAll = fThreads || procs.size() * SnapshotWriter::cbProcess(0) <= writer.cbFree();
    if (!fAll) {
        // The processes the program asks about go first, then the others
        // while they fit.
        std::stable_partition(procs.begin(), procs.end(), [&fAsked](const HOSTPROCESS &proc) { return fAsked(proc.pid); });
    }

    // Losing the thread records alone already counts as overflow, even if every process fits.
    USHORT rc = fThreads ? NO_ERROR : ERROR_BUFFER_OVERFLOW;
    for (const HOSTPROCESS &proc : procs) {
        USHORT cThreads = fThreads ? static_cast<USHORT>(threadsOf(proc)) : 0;
        bool fAdded = writer.addProcess(views.viewOf(proc.pid), views.viewOf(proc.pidParent),
                                        views.viewOf(proc.idSession), cThreads);
        if (!fAdded && fAsked(proc.pid))
            rc = ERROR_NOT_ENOUGH_MEMORY;  // not even those fit: the snapshot is no proof
    }
    // Runs after a failed fit as well, so the records always have their end.
    writer.finish();
    return rc;
}
