// The wait for a related child, step by step over the scripted platform:
// which calls it makes, with what, and how often.
#include "harness.h"
#include "scripted.h"
#include "startreq.h"

#include <gtest/gtest.h>

namespace {

using namespace scripted;

// Drives ChildProcess against a scripted platform and checks the calls it recorded. A test first
// queues process snapshots, Window List contents and failures, then makes the call, then counts
// calls or reads their arguments. The first snapshot queued serves the search for the window to
// minimise, and the later ones serve the wait, one after each sleep. Script state is shared by the
// whole process, so it has to be reset before a scenario is queued. The last group runs the whole
// program instead and checks the exit status that comes out of the wait.
constexpr PID kOwn = 100, kParent = 10, kGrandparent = 1, kChild = 4711;
constexpr HWND kFrame = 0x500, kOtherFrame = 0x600;

// The chain own -> parent -> grandparent -> 0, and the child while it runs.
void addChainSnapshot(bool fChild = true)
{
    if (fChild)
        AddSnapshot({{kOwn, kParent, 1}, {kParent, kGrandparent, 2}, {kGrandparent, 0, 1}, {kChild, kOwn, 1}});
    else
        AddSnapshot({{kOwn, kParent, 1}, {kParent, kGrandparent, 2}, {kGrandparent, 0, 1}});
}

class ChildWait : public testing::Test {
protected:
    // Reset comes first so that no calls or queued answers remain from an earlier test. The
    // session id 7 is what expectBoundAndWaited later looks for in the bind call.
    void SetUp() override
    {
        Reset();
        ChildSessionID = 7;
    }

    static std::vector<SERVICE> sequence()
    {
        std::vector<SERVICE> svcs;
        for (ULONG i = 0; i < Script().cCalls; i++)
            svcs.push_back(Script().aCalls[i].svc);
        return svcs;
    }

    static ULONG count(SERVICE svc) { return Script().acCalls[svc]; }

    // The number of search rounds: fills of the Window List after the sizing query.
    static ULONG rounds()
    {
        // A query with a null block only asks for the size, so it adds 0; a fill passes a block
        // and adds 1. One sizing query and two fills therefore count as two rounds.
        ULONG c = 0;
        for (const CALL &call : CallsOf(SVC_QUERYSWITCHLIST))
            c += call.aul[1] != 0;
        return c;
    }

    // Checks the posts in order, all to one window; an empty list means that nothing may be
    // posted. The size assertion guards the indexing below, but it leaves only this helper, so the
    // calling test carries on after it fails.
    static void expectPosts(std::initializer_list<ULONG> commands, HWND hwnd = kFrame)
    {
        std::vector<CALL> posts = CallsOf(SVC_POSTMSG);
        ASSERT_EQ(posts.size(), commands.size());
        size_t i = 0;
        for (ULONG command : commands) {
            EXPECT_EQ(posts[i].aul[0], hwnd);
            EXPECT_EQ(posts[i].aul[1], static_cast<ULONG>(WM_SYSCOMMAND));
            EXPECT_EQ(posts[i].aul[2], command);
            EXPECT_EQ(posts[i].aul[3], 0u);
            i++;
        }
    }

    // Checks the part that must happen whatever the search found: one bind of session 7, then
    // cRounds sleeps of 5000 ms. With cRounds 2 the snapshots number three, because one is taken
    // before the first sleep.
    static void expectBoundAndWaited(ULONG cRounds)
    {
        std::vector<CALL> changes = CallsOf(SVC_SETSESSION);
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].aul[0], 7u);
        EXPECT_EQ(changes[0].aul[1], 6u);
        EXPECT_EQ(changes[0].aul[2], static_cast<ULONG>(SET_SESSION_NON_SELECTABLE));
        EXPECT_EQ(changes[0].aul[3], static_cast<ULONG>(SET_SESSION_BOND));
        EXPECT_EQ(count(SVC_SLEEP), cRounds);
        for (const CALL &sleep : CallsOf(SVC_SLEEP))
            EXPECT_EQ(sleep.aul[0], 5000u);
        EXPECT_EQ(count(SVC_QPROCSTATUS), cRounds + 1);  // the search's one and one a round
    }
};

TEST_F(ChildWait, OwnEntryMakesTheWholeSequence)
{
    // Two snapshots are queued: the search reads the one with the child, and the check after the
    // first sleep reads the one without it, which ends the wait after one round.
    addChainSnapshot();
    addChainSnapshot(false);
    AddSwitchList({{31, kOwn, kFrame}});
    ChildProcess(kChild);

    // The order matters as much as the calls: the caller is minimised before the bind and the
    // sleep, a snapshot follows the sleep, and the switch entry is made visible again before the
    // window is restored.
    EXPECT_EQ(sequence(), (std::vector<SERVICE>{SVC_GETINFOBLOCKS, SVC_ALLOCMEM, SVC_SUBSETMEM, SVC_QPROCSTATUS,
                                                SVC_QUERYSWITCHLIST, SVC_SUBALLOCMEM, SVC_QUERYSWITCHLIST,
                                                SVC_QUERYSWITCHENTRY, SVC_POSTMSG, SVC_SETSESSION, SVC_SLEEP,
                                                SVC_QPROCSTATUS, SVC_CHANGESWITCHENTRY, SVC_POSTMSG}));
    const CALL alloc = CallsOf(SVC_ALLOCMEM)[0];
    EXPECT_EQ(alloc.aul[0], 40000u);
    EXPECT_EQ(alloc.aul[1], static_cast<ULONG>(PAG_READ | PAG_WRITE));
    const CALL subset = CallsOf(SVC_SUBSETMEM)[0];
    EXPECT_EQ(subset.aul[1], static_cast<ULONG>(DOSSUB_INIT | DOSSUB_SPARSE_OBJ));
    EXPECT_EQ(subset.aul[2], 4000u);
    const CALL sizing = CallsOf(SVC_QUERYSWITCHLIST)[0];
    EXPECT_EQ(sizing.aul[0], 0u);  // no anchor block
    EXPECT_EQ(sizing.aul[1], 0u);  // no block
    EXPECT_EQ(sizing.aul[2], 0u);
    // The block takes 4 bytes for the count and 100 for an entry, so one entry needs 4 + 1 * 100 =
    // 104. The fill must be given that same size.
    EXPECT_EQ(CallsOf(SVC_SUBALLOCMEM)[0].aul[1], 104u);
    EXPECT_EQ(CallsOf(SVC_QUERYSWITCHLIST)[1].aul[2], 104u);
    EXPECT_EQ(CallsOf(SVC_QPROCSTATUS)[0].aul[0], 32768u);
    expectPosts({SC_MINIMIZE, SC_RESTORE});
    expectBoundAndWaited(1);

    // The entry that matched is shown again, with its own handle and data.
    const CALL change = CallsOf(SVC_CHANGESWITCHENTRY)[0];
    EXPECT_EQ(change.aul[0], 31u);
    EXPECT_EQ(change.swctl.hwnd, kFrame);
    EXPECT_EQ(change.swctl.idProcess, kOwn);
    EXPECT_EQ(change.swctl.idSession, 1u);
    EXPECT_EQ(change.swctl.bProgType, 2u);
    EXPECT_EQ(change.swctl.szSwtitle[0], 'W');
    EXPECT_EQ(change.swctl.uchVisibility, static_cast<ULONG>(SWL_VISIBLE));
    EXPECT_EQ(change.swctl.fbJump, static_cast<ULONG>(SWL_JUMPABLE));
}

// Who owns which entry decides the rounds and the frame.
struct SearchCase {
    const char *pszName;
    std::vector<SWITCHROW> entries;
    ULONG cRounds;
    ULONG cQueries;  // entry queries over all rounds
    bool fMatched;
    HWND hwnd;
};

void PrintTo(const SearchCase &c, std::ostream *os)
{
    *os << c.pszName;
}

// ChildWait is already a googletest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AncestorSearch : public ChildWait, public testing::WithParamInterface<SearchCase> {};

// The single list queued here answers the sizing query and the fill of every round, so the entry
// queries add up over the rounds: two entries with no match in two rounds make four. Without a
// match nothing is posted or shown again, yet the bind and the wait still happen.
TEST_P(AncestorSearch, FindsTheNearestOwner)
{
    const SearchCase &c = GetParam();
    addChainSnapshot();
    addChainSnapshot(false);
    SWITCHLIST &list = Script().aSwitchLists[0];
    for (const SWITCHROW &row : c.entries) {
        SWENTRY &entry = list.aEntries[list.cEntries++];
        entry.hswitch = row.hswitch;
        entry.swctl.idProcess = row.idProcess;
        entry.swctl.hwnd = row.hwnd;
    }
    Script().cSwitchLists = 1;
    ChildProcess(kChild);
    EXPECT_EQ(rounds(), c.cRounds);
    EXPECT_EQ(count(SVC_QUERYSWITCHENTRY), c.cQueries);
    if (c.fMatched) {
        expectPosts({SC_MINIMIZE, SC_RESTORE}, c.hwnd);
        EXPECT_EQ(count(SVC_CHANGESWITCHENTRY), 1u);
    } else {
        expectPosts({});
        EXPECT_EQ(count(SVC_CHANGESWITCHENTRY), 0u);
    }
    expectBoundAndWaited(1);
}

// Round one accepts an entry of the process itself or of its parent, and a climb brings in the
// grandparent. Within a round the position in the block decides, which is why the parent's entry
// in the first slot beats the process's own in the second. The climb stops at the grandparent,
// whose parent is 0.
const SearchCase kSearchCases[] = {
    {"OwnProcess", {{1, 55, kOtherFrame}, {2, kOwn, kFrame}}, 1, 2, true, kFrame},
    {"Parent", {{1, kParent, kFrame}}, 1, 1, true, kFrame},
    {"GrandparentAfterOneClimb", {{1, 55, kOtherFrame}, {2, kGrandparent, kFrame}}, 2, 4, true, kFrame},
    {"FirstInTheBlockWins", {{1, kParent, kFrame}, {2, kOwn, kOtherFrame}}, 1, 1, true, kFrame},
    {"NoOwnerUpToTheTop", {{1, 55, kOtherFrame}, {2, 56, kOtherFrame}}, 2, 4, false, 0},
    {"EmptyWindowList", {}, 2, 0, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, AncestorSearch, testing::ValuesIn(kSearchCases),
                         [](const testing::TestParamInfo<SearchCase> &info) { return info.param.pszName; });

TEST_F(ChildWait, EmptyWindowListTakesTheSmallestBlock)
{
    ChildProcess(kChild);
    // With no entries the block is the 4-byte count alone, and it is still allocated.
    EXPECT_EQ(CallsOf(SVC_SUBALLOCMEM)[0].aul[1], 4u);
    EXPECT_EQ(count(SVC_QUERYSWITCHENTRY), 0u);
}

TEST_F(ChildWait, ChildAlreadyGoneTakesOneSleep)
{
    addChainSnapshot(false);
    ChildProcess(kChild);
    expectBoundAndWaited(1);
}

// The first snapshot goes to the search. The next two hold the id under different parents and keep
// the wait going; the last holds only 4712, so the third round ends it.
TEST_F(ChildWait, AnyProcessWithTheChildsIdKeepsTheWaitGoing)
{
    addChainSnapshot();
    AddSnapshot({{kChild, 999, 0}});                // another parent: still the id
    AddSnapshot({{5, 1, 0}, {kChild, 5, 3}});       // not first in the list
    AddSnapshot({{kChild + 1, 1, 0}});              // gone
    ChildProcess(kChild);
    expectBoundAndWaited(3);
}

TEST_F(ChildWait, NoPostsOutsideAWindowedTextSession)
{
    for (ULONG ulType : {PT_FULLSCREEN, PT_PM, PT_DETACHED}) {
        SCOPED_TRACE(ulType);
        // Each session type needs a fresh script, since the counts below would otherwise include
        // the calls of the types before it. The matched entry is shown again in all three types;
        // only the minimise and restore posts depend on a windowed session.
        Reset();
        Script().pib.pib_ultype = ulType;
        AddSwitchList({{31, kOwn, kFrame}});
        ChildProcess(kChild);
        expectPosts({});
        EXPECT_EQ(count(SVC_CHANGESWITCHENTRY), 1u);
    }
}

// The block was sized for one entry, so the later fill can deliver only the first of its three.
// The process's own entry sits in the second slot and must stay unseen, although it would have
// matched.
TEST_F(ChildWait, EntriesBeyondTheSizingCountAreNeverScanned)
{
    addChainSnapshot();
    addChainSnapshot(false);
    AddSwitchList({{1, 55, kOtherFrame}});  // what the sizing query sees
    AddSwitchList({{1, 55, kOtherFrame}, {2, kOwn, kFrame}, {3, kParent, kFrame}});
    ChildProcess(kChild);
    EXPECT_EQ(count(SVC_QUERYSWITCHENTRY), 2u);  // slot 0 in each of two rounds
    expectPosts({});
}

TEST_F(ChildWait, WindowListLargerThanThePoolIsSearched)
{
    addChainSnapshot();
    addChainSnapshot(false);
    SWITCHLIST &list = Script().aSwitchLists[0];
    // Sixty entries need 4 + 60 * 100 = 6004 bytes, more than the 4000 the pool is set up with but
    // within the 40000 allocated. Only the last entry belongs to the chain, and to the
    // grandparent, so round one passes over all sixty and round two must reach slot 59, whose
    // handle is 1000 + 59 = 1059.
    for (ULONG i = 0; i < 60; i++) {
        list.aEntries[i].hswitch = 1000 + i;
        list.aEntries[i].swctl.idProcess = i == 59 ? kGrandparent : 5000 + i;
        list.aEntries[i].swctl.hwnd = i == 59 ? kFrame : kOtherFrame;
    }
    list.cEntries = 60;
    Script().cSwitchLists = 1;
    ChildProcess(kChild);
    EXPECT_EQ(CallsOf(SVC_QUERYSWITCHLIST)[1].aul[2], 6004u);
    EXPECT_EQ(rounds(), 2u);
    expectPosts({SC_MINIMIZE, SC_RESTORE});
    EXPECT_EQ(CallsOf(SVC_CHANGESWITCHENTRY)[0].aul[0], 1059u);
}

TEST_F(ChildWait, ClimbToAParentNotInTheSnapshotEndsTheSearch)
{
    // Round one knows the process and its parent 10 and matches neither. Climbing needs the parent
    // of 10, which has no row here, so the search stops before the grandparent's entry could
    // match.
    AddSnapshot({{kOwn, kParent, 1}});  // the parent is missing
    addChainSnapshot(false);
    AddSwitchList({{1, kGrandparent, kFrame}});
    ChildProcess(kChild);
    EXPECT_EQ(rounds(), 1u);
    expectPosts({});
    expectBoundAndWaited(1);
}

TEST_F(ChildWait, UnreadableSearchSnapshotEndsTheSearch)
{
    // The rows would be enough to climb to the grandparent and match its entry. The error code
    // must keep them from being used, which leaves one round and no posts.
    AddSnapshot({{kOwn, kParent, 1}, {kParent, kGrandparent, 1}}, ERROR_INVALID_PARAMETER);
    addChainSnapshot(false);
    AddSwitchList({{1, kGrandparent, kFrame}});
    ChildProcess(kChild);
    EXPECT_EQ(rounds(), 1u);
    expectPosts({});
}

// Queue position 0 goes to the search, so positions 1 to 4 answer the four wait rounds. Only the
// last is a readable list without the child; taking a failed or broken one for an empty list would
// end the wait early.
TEST_F(ChildWait, SnapshotsThatProveNothingNeverEndTheWait)
{
    addChainSnapshot();
    AddSnapshot({}, ERROR_INVALID_PARAMETER);  // failed
    AddSnapshot({});                            // cannot be read: see below
    AddSnapshot({}, ERROR_NOT_ENOUGH_MEMORY);   // failed
    AddSnapshot({});                            // whole, without the child
    // The third snapshot's list leads outside the buffer.
    writeULongLE(Script().aSnapshots[2].ab + offsetof(_BUFFHEADER, ppi), ulSnapshotBase + 0x10000);
    ChildProcess(kChild);
    expectBoundAndWaited(4);
}

TEST_F(ChildWait, OverflowedSnapshotStillHoldsTheChild)
{
    // A snapshot that left processes out keeps the children that were
    // started, so the child's absence from it ends the wait.
    addChainSnapshot();
    // This answers the first wait round and the next line the second. An overflow is thus treated
    // unlike the other errors: the list is still read, and a missing child counts as ended.
    AddSnapshot({{kChild, kOwn, 0}}, ERROR_BUFFER_OVERFLOW);
    AddSnapshot({{kOwn, kParent, 0}}, ERROR_BUFFER_OVERFLOW);
    ChildProcess(kChild);
    expectBoundAndWaited(2);
}

TEST_F(ChildWait, FailedSnapshotCallKeepsWaiting)
{
    addChainSnapshot(false);
    // Call 1 is the search's snapshot, so failing call 2 hits the first wait round. The child is
    // absent from the queued snapshot all along, and only the failure costs the second sleep.
    FailOn(SVC_QPROCSTATUS, 2, ERROR_INVALID_PARAMETER);
    ChildProcess(kChild);
    expectBoundAndWaited(2);
}

TEST_F(ChildWait, SnapshotsThatCannotSeeLeaveTheEndToTheSessionManager)
{
    // Every snapshot fails, as one does when /proc shows nothing; the
    // session manager tells that the child still runs, then that it ended.
    AddSnapshot({}, ERROR_GEN_FAILURE);
    // The first answer is forced to say that the child still runs and the later one reports its
    // end, so the wait takes two rounds with one question in each.
    FailOn(SVC_QUERYCHILDEND, 1, ERROR_CHILD_NOT_ENDED);
    Script().rcChildEnd = NO_ERROR;
    ChildProcess(kChild);
    EXPECT_EQ(count(SVC_QUERYCHILDEND), 2u);
    for (const CALL &query : CallsOf(SVC_QUERYCHILDEND))
        EXPECT_EQ(query.aul[0], kChild);
    expectBoundAndWaited(2);
}

TEST_F(ChildWait, SnapshotThatCannotSeeNeverEndsTheWaitOnItsOwn)
{
    AddSnapshot({}, ERROR_GEN_FAILURE);
    AddSnapshot({}, ERROR_GEN_FAILURE);
    AddSnapshot({}, ERROR_GEN_FAILURE);
    AddSnapshot({});  // sees, and the child is gone
    Script().rcChildEnd = ERROR_CHILD_NOT_ENDED;
    ChildProcess(kChild);
    // Rounds one and two have failed snapshots and ask the session manager, which keeps saying
    // that the child runs. Round three has a readable snapshot without the child and ends the wait
    // without asking.
    EXPECT_EQ(count(SVC_QUERYCHILDEND), 2u);
    expectBoundAndWaited(3);
}

TEST_F(ChildWait, NoOtherProcessStandsForTheChild)
{
    // The child's host id has more than 16 bits. Another process shares
    // its low 16 bits; after the child is reaped, a newcomer takes its id.
    // Neither keeps the wait going.
    constexpr long kHostChild = kChild + 2 * 0x10000;
    Script().pidHostChild = kHostChild;
    AddSnapshot({{kOwn, kParent, 1}, {kChild + 0x10000, 1, 1}, {kHostChild, kOwn, 1}});
    AddSnapshot({{kOwn, kParent, 1}, {kChild + 0x10000, 1, 1}, {kHostChild, kOwn, 1}});
    Script().fChildReaped = true;
    AddSnapshot({{kOwn, kParent, 1}, {kChild + 0x10000, 1, 1}, {kHostChild, 77, 1}});
    ChildProcess(kChild);
    expectBoundAndWaited(2);
}

TEST_F(ChildWait, NoOtherProcessStandsForAnAncestor)
{
    // A process with the parent's view, and the grandparent's own entry:
    // the climb goes through the real parent only.
    AddSnapshot({{kOwn, kParent, 1}, {kParent + 0x10000, 555, 1}, {kParent, kGrandparent, 1}, {kGrandparent, 0, 1}});
    addChainSnapshot(false);
    AddSwitchList({{1, 555, kOtherFrame}, {2, kGrandparent, kFrame}});
    ChildProcess(kChild);
    EXPECT_EQ(rounds(), 2u);
    expectPosts({SC_MINIMIZE, SC_RESTORE}, kFrame);
}

TEST_F(ChildWait, ClimbThatComesBackEndsTheSearch)
{
    // own -> parent -> grandparent -> parent -> ...
    AddSnapshot({{kOwn, kParent, 1}, {kParent, kGrandparent, 1}, {kGrandparent, kParent, 1}});
    addChainSnapshot(false);
    AddSwitchList({{1, 55, kOtherFrame}});
    ChildProcess(kChild);
    EXPECT_EQ(rounds(), 2u);
    expectPosts({});
    expectBoundAndWaited(1);
}

// The mirror of the test with too small a block: there is room for three entries but the fill
// reports one. Slots two and three hold nothing from this fill, so reading them would use stale
// data.
TEST_F(ChildWait, OnlyTheEntriesTheFillGaveAreRead)
{
    addChainSnapshot();
    addChainSnapshot(false);
    AddSwitchList({{1, 55, kOtherFrame}, {2, 56, kOtherFrame}, {3, 57, kOtherFrame}});  // the sizing
    AddSwitchList({{1, 55, kOtherFrame}});  // the list has shrunk
    ChildProcess(kChild);
    EXPECT_EQ(count(SVC_QUERYSWITCHENTRY), 2u);  // one entry in each of two rounds
}

TEST_F(ChildWait, EntryWhoseQueryFailedMatchesNothing)
{
    addChainSnapshot();
    addChainSnapshot(false);
    AddSwitchList({{31, kOwn, kFrame}});
    FailOn(SVC_QUERYSWITCHENTRY, 1, ERROR_INVALID_PARAMETER, true);
    ChildProcess(kChild);
    expectPosts({});
    EXPECT_EQ(count(SVC_CHANGESWITCHENTRY), 0u);
}

// Either step of setting up the pool may fail, and both must lead to the same result: no Window
// List query, no posts, but a normal bind and wait. The snapshot ahead of the search is still
// taken, as the count in expectBoundAndWaited requires.
TEST_F(ChildWait, PoolThatCannotBeHadSkipsTheSearch)
{
    for (SERVICE svc : {SVC_ALLOCMEM, SVC_SUBSETMEM}) {
        SCOPED_TRACE(svc);
        Reset();
        addChainSnapshot();
        addChainSnapshot(false);
        AddSwitchList({{31, kOwn, kFrame}});
        FailOn(svc, 1, ERROR_NOT_ENOUGH_MEMORY);
        ChildProcess(kChild);
        EXPECT_EQ(count(SVC_QUERYSWITCHLIST), 0u);
        expectPosts({});
        EXPECT_EQ(count(SVC_CHANGESWITCHENTRY), 0u);
        expectBoundAndWaited(1);
    }
}

// Neither the failed bind nor the failed minimise may cut the sequence short: the wait still takes
// its round, and the restore is posted even though the minimise was refused.
TEST_F(ChildWait, FailedBindStillWaits)
{
    addChainSnapshot();
    addChainSnapshot(false);
    FailOn(SVC_SETSESSION, 1, ERROR_SMG_INVALID_SESSION_ID);
    FailOn(SVC_POSTMSG, 1, 1, true);
    AddSwitchList({{31, kOwn, kFrame}});
    ChildProcess(kChild);
    expectBoundAndWaited(1);
    EXPECT_EQ(count(SVC_POSTMSG), 2u);
}

// The exit status after a wait, through the whole program.
struct StatusCase {
    const char *pszName;
    // What the session manager answers when asked for the child's end; the result codes below are
    // what it hands over with that answer.
    APIRET rcChildEnd;
    RESULTCODES resc;
    int status;
};

void PrintTo(const StatusCase &c, std::ostream *os)
{
    *os << c.pszName;
}

class WaitStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(WaitStatus, IsTheChildsOwn)
{
    const StatusCase &c = GetParam();
    Reset();
    Script().rcChildEnd = c.rcChildEnd;
    Script().rescChild = c.resc;
    RUN run = RunVorbik({"/WAIT", "prog"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // The wait ran for the child and the session that the start gave.
    ASSERT_EQ(CallsOf(SVC_QUERYCHILDEND).size(), 1u);
    EXPECT_EQ(CallsOf(SVC_QUERYCHILDEND)[0].aul[0], Script().pidStarted);
    EXPECT_EQ(CallsOf(SVC_SETSESSION)[0].aul[0], Script().idSession);
    EXPECT_EQ(Script().acCalls[SVC_SLEEP], 1u);
}

// A normal exit passes its code through. A child killed by a signal gives 128 plus the signal
// number, as shells do: 128 + 15 = 143 and 128 + 9 = 137. A child the session manager does not
// know gives 0.
const StatusCase kStatusCases[] = {
    {"Exit3", NO_ERROR, {TC_EXIT, 3}, 3},
    {"Exit0", NO_ERROR, {TC_EXIT, 0}, 0},
    {"Exit255", NO_ERROR, {TC_EXIT, 255}, 255},
    {"Signal15", NO_ERROR, {TC_KILLPROCESS, 15}, 143},
    {"Signal9", NO_ERROR, {TC_KILLPROCESS, 9}, 137},
    {"Unknown", ERROR_PID_UNKNOWN, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, WaitStatus, testing::ValuesIn(kStatusCases),
                         [](const testing::TestParamInfo<StatusCase> &info) { return info.param.pszName; });

// A plain test without a fixture, so it resets the script itself. The info block query is the
// first call the wait makes, so a count of 0 shows that the wait was never entered.
TEST(WaitStatus, NoWaitWithoutWaitOption)
{
    Reset();
    RUN run = RunVorbik({"prog"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Script().acCalls[SVC_GETINFOBLOCKS], 0u);
    EXPECT_EQ(Script().acCalls[SVC_QUERYCHILDEND], 0u);
}

}  // namespace
