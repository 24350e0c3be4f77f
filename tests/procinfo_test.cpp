// The walk of a snapshot's process list, over prepared buffers that are
// exactly as long as the snapshot, so that a read past the end is caught.
#include "pidinfo.h"
#include "procstatus.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr ULONG kBase = 0x00400000;
constexpr ULONG kOffFirst = sizeof(_BUFFHEADER) + sizeof(_SUMMARY);

struct ROW {
    USHORT pid, pidParent, cThreads;
};

std::vector<BYTE> snapshot(std::initializer_list<ROW> rows, ULONG ulBase = kBase)
{
    ULONG cb = kOffFirst + sizeof(_PROCESSINFO);
    for (const ROW &row : rows)
        cb += SnapshotWriter::cbProcess(row.cThreads);
    std::vector<BYTE> ab(cb, 0xAB);
    SnapshotWriter writer(ab.data(), cb, ulBase);
    for (const ROW &row : rows)
        EXPECT_TRUE(writer.addProcess(row.pid, row.pidParent, 0, row.cThreads));
    writer.finish();
    return ab;
}

PROCFIND find(const std::vector<BYTE> &ab, PID pid, ULONG *pulOffset = nullptr, ULONG ulBase = kBase)
{
    return findProcessInfo(ab.data(), static_cast<ULONG>(ab.size()), ulBase, pid, pulOffset);
}

// The offset of the record that rows[i] was laid out as.
ULONG offsetOf(std::initializer_list<ROW> rows, size_t i)
{
    ULONG off = kOffFirst;
    for (const ROW &row : rows) {
        if (i-- == 0)
            return off;
        off += SnapshotWriter::cbProcess(row.cThreads);
    }
    return 0;
}

TEST(FindProcessInfo, FirstRecordIsTheEnd)
{
    std::vector<BYTE> ab = snapshot({});
    for (PID pid : {0u, 1u, 3u, 65535u})
        EXPECT_EQ(find(ab, pid), PROC_NOT_FOUND) << pid;
}

TEST(FindProcessInfo, StepsOverThreadRecords)
{
    auto rows = {ROW{1, 0, 3}, ROW{5, 1, 0}, ROW{9, 5, 0}, ROW{12, 9, 7}, ROW{20, 12, 1}};
    std::vector<BYTE> ab = snapshot(rows);
    ULONG off = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        PID pid = rows.begin()[i].pid;
        ASSERT_EQ(find(ab, pid, &off), PROC_FOUND) << pid;
        EXPECT_EQ(off, offsetOf(rows, i));
        EXPECT_EQ(readUShortLE(&ab[off + offsetof(_PROCESSINFO, pidParent)]), rows.begin()[i].pidParent);
    }
    EXPECT_EQ(find(ab, 2), PROC_NOT_FOUND);
}

TEST(FindProcessInfo, FirstOfTwoRecordsWins)
{
    auto rows = {ROW{4, 1, 2}, ROW{7, 1, 0}, ROW{7, 4, 1}};
    std::vector<BYTE> ab = snapshot(rows);
    ULONG off = 0;
    ASSERT_EQ(find(ab, 7, &off), PROC_FOUND);
    EXPECT_EQ(off, offsetOf(rows, 1));
}

TEST(FindProcessInfo, IdsBeyondSixteenBitsAreNeverFound)
{
    std::vector<BYTE> ab = snapshot({ROW{1, 0, 0}, ROW{0xFFFF, 1, 0}});
    EXPECT_EQ(find(ab, 0x10001), PROC_NOT_FOUND);
    EXPECT_EQ(find(ab, 0x1FFFF), PROC_NOT_FOUND);
    EXPECT_EQ(find(ab, 0xFFFF), PROC_FOUND);
}

TEST(FindProcessInfo, OnlyThreeEndsTheList)
{
    auto rows = {ROW{1, 0, 0}, ROW{2, 1, 1}, ROW{3, 1, 0}, ROW{4, 1, 0}, ROW{5, 1, 0}};
    std::vector<BYTE> ab = snapshot(rows);
    const ULONG aulIndicators[] = {0, 1, 2, 4, 0xFFFFFFFF};
    for (size_t i = 0; i < rows.size(); i++)
        writeULongLE(&ab[offsetOf(rows, i)], aulIndicators[i]);
    EXPECT_EQ(find(ab, 5), PROC_FOUND);
    EXPECT_EQ(find(ab, 6), PROC_NOT_FOUND);
}

TEST(FindProcessInfo, EndRecordIsKnownByItsFirstFourBytes)
{
    std::vector<BYTE> ab = snapshot({ROW{1, 0, 0}});
    // Only the indicator of the end record is looked at: the rest may be
    // anything, and may even lie beyond the buffer.
    for (ULONG off = kOffFirst + sizeof(_PROCESSINFO) + 4; off < ab.size(); off++)
        ab[off] = 0x5A;
    EXPECT_EQ(find(ab, 2), PROC_NOT_FOUND);
    ab.resize(kOffFirst + sizeof(_PROCESSINFO) + 4);
    EXPECT_EQ(find(ab, 2), PROC_NOT_FOUND);
}

TEST(FindProcessInfo, SameBytesAtAnotherBase)
{
    auto rows = {ROW{1, 0, 2}, ROW{8, 1, 0}, ROW{9, 8, 5}};
    for (ULONG ulBase : {0u, 0x10000u, 0x7FFF0000u, 0xFFFFF000u}) {
        SCOPED_TRACE(ulBase);
        std::vector<BYTE> ab = snapshot(rows, ulBase);
        ULONG off = 0;
        ASSERT_EQ(find(ab, 9, &off, ulBase), PROC_FOUND);
        EXPECT_EQ(off, offsetOf(rows, 2));
        EXPECT_EQ(find(ab, 9, &off, ulBase + 0x100), PROC_UNREADABLE);
    }
}

// Buffers that would lead a trusting walk outside them.
TEST(FindProcessInfo, MalformedBuffersAreNeverReadOutside)
{
    auto rows = {ROW{1, 0, 0}, ROW{2, 1, 1}};
    const ULONG offSecond = offsetOf(rows, 1);
    struct MALFORMED {
        const char *pszName;
        void (*mangle)(std::vector<BYTE> &ab, ULONG offSecond);
    } const cases[] = {
        {"FirstAddressBeyondBuffer", [](std::vector<BYTE> &ab, ULONG) {
             writeULongLE(&ab[offsetof(_BUFFHEADER, ppi)], kBase + static_cast<ULONG>(ab.size()));
         }},
        {"FirstAddressBelowBase", [](std::vector<BYTE> &ab, ULONG) {
             writeULongLE(&ab[offsetof(_BUFFHEADER, ppi)], kBase - 4);
         }},
        {"RecordEndsBeyondBuffer", [](std::vector<BYTE> &ab, ULONG) {
             ULONG off = static_cast<ULONG>(ab.size()) - 20;
             writeULongLE(&ab[off], 1);
             writeULongLE(&ab[offsetof(_BUFFHEADER, ppi)], kBase + off);
         }},
        {"EndIndicatorCutByBuffer", [](std::vector<BYTE> &ab, ULONG) {
             writeULongLE(&ab[offsetof(_BUFFHEADER, ppi)], kBase + static_cast<ULONG>(ab.size()) - 2);
         }},
        {"ThreadsLeadOutside", [](std::vector<BYTE> &ab, ULONG offSecond) {
             writeUShortLE(&ab[offSecond + offsetof(_PROCESSINFO, usThreadCount)], 0xFFFF);
         }},
        {"ThreadAddressWraps", [](std::vector<BYTE> &ab, ULONG offSecond) {
             writeULongLE(&ab[offSecond + offsetof(_PROCESSINFO, ptiFirst)], 0xFFFFFFF0);
         }},
        {"RecordLeadsToItself", [](std::vector<BYTE> &ab, ULONG offSecond) {
             writeULongLE(&ab[offSecond + offsetof(_PROCESSINFO, ptiFirst)], kBase + offSecond);
             writeUShortLE(&ab[offSecond + offsetof(_PROCESSINFO, usThreadCount)], 0);
         }},
        {"RecordsLeadInACircle", [](std::vector<BYTE> &ab, ULONG offSecond) {
             writeULongLE(&ab[offSecond + offsetof(_PROCESSINFO, ptiFirst)], kBase + kOffFirst);
             writeUShortLE(&ab[offSecond + offsetof(_PROCESSINFO, usThreadCount)], 0);
         }},
        {"NoEndRecord", [](std::vector<BYTE> &ab, ULONG) {
             writeULongLE(&ab[ab.size() - sizeof(_PROCESSINFO)], 0);
         }},
    };
    for (const MALFORMED &c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<BYTE> ab = snapshot(rows);
        c.mangle(ab, offSecond);
        EXPECT_EQ(find(ab, 77), PROC_UNREADABLE);
    }
    EXPECT_EQ(findProcessInfo(nullptr, 0, kBase, 1, nullptr), PROC_UNREADABLE);
    std::vector<BYTE> abShort(sizeof(_BUFFHEADER) - 1, 0);
    EXPECT_EQ(find(abShort, 1), PROC_UNREADABLE);
}

TEST(FindProcessInfo, ListThatFillsTheWholeBufferWithoutAnEnd)
{
    // As many records as the buffer holds, each one leading on, none the end.
    std::vector<BYTE> ab(cbProcStatusBuffer, 0);
    writeULongLE(&ab[offsetof(_BUFFHEADER, ppi)], kBase + kOffFirst);
    for (ULONG off = kOffFirst; off + sizeof(_PROCESSINFO) <= ab.size(); off += sizeof(_PROCESSINFO)) {
        writeULongLE(&ab[off + offsetof(_PROCESSINFO, ptiFirst)], kBase + off + sizeof(_PROCESSINFO));
        writeUShortLE(&ab[off + offsetof(_PROCESSINFO, pid)], 1);
    }
    EXPECT_EQ(find(ab, 2), PROC_UNREADABLE);
    EXPECT_EQ(find(ab, 1), PROC_FOUND);
}

TEST(SnapshotWriter, NeverWritesBeyondItsBuffer)
{
    const ULONG cb = kOffFirst + 3 * sizeof(_PROCESSINFO);
    std::vector<BYTE> ab(cb + 16, 0xAB);
    SnapshotWriter writer(ab.data(), cb, kBase);
    EXPECT_TRUE(writer.addProcess(1, 0, 0, 0));
    EXPECT_FALSE(writer.addProcess(2, 1, 0, 1));  // 56 + 28 bytes do not fit beside the end record
    EXPECT_TRUE(writer.addProcess(3, 1, 0, 0));
    EXPECT_FALSE(writer.addProcess(4, 1, 0, 0));
    writer.finish();
    for (ULONG i = cb; i < ab.size(); i++)
        ASSERT_EQ(ab[i], 0xAB) << i;
    std::vector<BYTE> abExact(ab.begin(), ab.begin() + cb);
    EXPECT_EQ(find(abExact, 3), PROC_FOUND);
    EXPECT_EQ(find(abExact, 2), PROC_NOT_FOUND);
}

// The 16-bit view of host ids: the processes the program asks about each
// keep a view of their own, and no other process stands for one of them.
TEST(PidViews, HeldProcessesNeverShareAView)
{
    PIDVIEWS views;
    EXPECT_EQ(views.hold(100), 100);
    USHORT viewChild = views.hold(100 + 0x10000);  // the same low 16 bits as this process
    EXPECT_NE(viewChild, 100);
    EXPECT_EQ(views.viewOf(100 + 0x10000), viewChild);  // the same view everywhere
    EXPECT_EQ(views.hold(100 + 0x10000), viewChild);
    EXPECT_NE(views.hold(0x10000), 0);  // 0 is no process
    EXPECT_FALSE(views.fStandsIn(100));
    EXPECT_FALSE(views.fStandsIn(100 + 0x10000));
    EXPECT_TRUE(views.fStandsIn(100 + 0x20000));    // this process's view, not held
    EXPECT_TRUE(views.fStandsIn(viewChild + 0x30000));  // the child's view, not held
    EXPECT_FALSE(views.fStandsIn(5000));  // a view no held process has
}

TEST(PidViews, EndedChildKeepsItsViewFromNewcomers)
{
    PIDVIEWS views;
    views.hold(4711);
    EXPECT_TRUE(views.fHolds(4711));
    views.end(4711);
    EXPECT_FALSE(views.fHolds(4711));
    EXPECT_TRUE(views.fStandsIn(4711));            // a newcomer with the child's own id
    EXPECT_TRUE(views.fStandsIn(4711 + 0x10000));  // or with its view
}

TEST(PidViews, SnapshotShowsNoStandInAndTheRunningChild)
{
    // This process 100 under 10; the child's host id has more than 16 bits
    // and /proc missed it; two others share views with this process and
    // with the parent.
    std::vector<BYTE> ab(0x8000, 0xAB);
    PIDVIEWS views;
    std::vector<HOSTPROCESS> procs = {{100 + 0x10000, 1, 1, 1}, {100, 10, 1, 1}, {10 + 0x20000, 1, 1, 1}, {10, 1, 1, 1}};
    constexpr long kChild = 4711 + 0x30000;
    EXPECT_EQ(LayOutSnapshot(ab.data(), 0x8000, kBase, procs, 100, {{kChild, false}}, views), NO_ERROR);
    ULONG off = 0;
    ASSERT_EQ(find(ab, 100, &off), PROC_FOUND);
    EXPECT_EQ(readUShortLE(&ab[off + offsetof(_PROCESSINFO, pidParent)]), 10);
    ASSERT_EQ(find(ab, 10, &off), PROC_FOUND);
    EXPECT_EQ(readUShortLE(&ab[off + offsetof(_PROCESSINFO, pidParent)]), 1);
    ASSERT_EQ(find(ab, views.viewOf(kChild), &off), PROC_FOUND);
    EXPECT_EQ(readUShortLE(&ab[off + offsetof(_PROCESSINFO, pidParent)]), 100);
    EXPECT_EQ(readULongLE(&ab[sizeof(_BUFFHEADER) + offsetof(_SUMMARY, ulProcessCount)]), 3u);

    // Reaped, the child is gone, and a newcomer at its id stays out.
    std::vector<HOSTPROCESS> procsAfter = {{100, 10, 1, 1}, {10, 1, 1, 1}, {kChild, 1, 1, 1}};
    EXPECT_EQ(LayOutSnapshot(ab.data(), 0x8000, kBase, procsAfter, 100, {{kChild, true}}, views), NO_ERROR);
    EXPECT_EQ(find(ab, views.viewOf(kChild)), PROC_NOT_FOUND);
}

}  // namespace
