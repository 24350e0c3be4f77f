// Lays out process status snapshots, little-endian and packed.
#include "procstatus.h"

#include <cstring>

namespace {

constexpr ULONG offSummary = sizeof(_BUFFHEADER);
constexpr ULONG offFirstProcess = offSummary + sizeof(_SUMMARY);

}  // namespace

SnapshotWriter::SnapshotWriter(BYTE *pb, ULONG cb, ULONG ulBase)
    : pb_(pb), cb_(cb), ulBase_(ulBase), offNext_(offFirstProcess)
{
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
    writeULongLE(pbProcess + offsetof(_PROCESSINFO, ptiFirst), ulBase_ + offThreads);
    writeUShortLE(pbProcess + offsetof(_PROCESSINFO, pid), pid);
    writeUShortLE(pbProcess + offsetof(_PROCESSINFO, pidParent), pidParent);
    writeUShortLE(pbProcess + offsetof(_PROCESSINFO, idSession), idSession);
    writeUShortLE(pbProcess + offsetof(_PROCESSINFO, usThreadCount), cThreads);
    writeUShortLE(pbProcess + offsetof(_PROCESSINFO, usThreadIdCount), cThreads);
    for (USHORT i = 0; i < cThreads; i++) {
        BYTE *pbThread = pb_ + offThreads + i * sizeof(_THREADINFO);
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
