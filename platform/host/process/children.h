// The registry of the children that this process started: their records,
// their reaping, and the status that a session's wrapper brings back.
#ifndef VORBIK_PLATFORM_HOST_PROCESS_CHILDREN_H
#define VORBIK_PLATFORM_HOST_PROCESS_CHILDREN_H

#include <sys/types.h>
#include <vector>

struct STARTEDCHILD {
    pid_t pid;
    bool fReaped = false;  // its process has left the process table
    bool fEnded = false;   // its session has ended
    bool fKnown = false;   // how it ended is known
    bool fSignal = false;  // a signal ended it; else it ended with an exit code
    int value = 0;         // the signal's number, or the exit code
    int fdStatus = -1;     // the wrapper's connection that brings the status; -1: the process's own
    bool fOwnChild = true; // a child of vorbik's; else another's, which ends with its wrapper's channel
    pid_t pidWrapper = -1; // the wrapper that brings the status; -1: none, or not known
};

// The children started by DosStartSession, in order.
const std::vector<STARTEDCHILD> &StartedChildren();

// Holds back the signals that act on a related child's session (those that
// end vorbik, and the stops of a job), so that none comes between a start
// and the record of what it started; and lets them come again.
void HoldEndingSignals();
void ReleaseEndingSignals();

// Records a started child, while those signals are held. A related
// one's whole session ends when a signal ends vorbik (an interrupt, a quit,
// a hang-up or a termination request that vorbik's caller did not tell it
// to ignore): SIGTERM to each of its processes, SIGKILL to those still there
// two seconds later, and vorbik then ends by the same signal. A stop from the
// keyboard stops the session with vorbik, and vorbik's continue continues it.
// A process that is not vorbik's own child (fOwnChild false: a multiplexer
// server's) is never waited for: it has ended when its wrapper's channel
// says so, and without a channel vorbik cannot tell.
void AddStartedChild(pid_t pid, bool fRelated, bool fOwnChild = true);

// The child's status comes back from its wrapper on fdStatus, which the
// child then owns; it has ended when the wrapper has sent its status or
// has gone.
void StatusFromWrapper(pid_t pid, int fdStatus, pid_t pidWrapper = -1);

// Reaps, without waiting, each started child that has ended, and reads the
// status of each session whose wrapper has sent it, so that the ends are
// known.
void ReapStartedChildren();

#endif
