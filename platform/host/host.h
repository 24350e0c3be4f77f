// The host core: the one 16-bit view of process ids, and the children that
// this process started, their reaping, their status and the related
// child's end with vorbik.
#ifndef VORBIK_PLATFORM_HOST_H
#define VORBIK_PLATFORM_HOST_H

#include "os2.h"
#include "procstatus.h"

#include <sys/types.h>
#include <vector>

// The views of this process's run: every id the layer hands out is one.
PIDVIEWS &HostViews();

inline PID ViewOfPid(pid_t pid)
{
    return HostViews().viewOf(pid);
}

struct STARTEDCHILD {
    pid_t pid;
    bool fReaped = false;  // its process has left the process table
    bool fEnded = false;   // its session has ended
    bool fKnown = false;   // how it ended is known
    bool fSignal = false;  // a signal ended it; else it ended with an exit code
    int value = 0;         // the signal's number, or the exit code
    int fdStatus = -1;     // the wrapper's connection that brings the status; -1: the process's own
};

// The children started by DosStartSession, in order.
const std::vector<STARTEDCHILD> &StartedChildren();

// Holds back the signals that end a related child with vorbik, so that none
// comes between a start and the record of what it started; and lets them
// come again.
void HoldEndingSignals();
void ReleaseEndingSignals();

// Records a started child, while the ending signals are held. A related one
// ends with vorbik when a signal ends vorbik.
void AddStartedChild(pid_t pid, bool fRelated);

// The child's status comes back from its wrapper on fdStatus, which the
// child then owns; it has ended when the wrapper has sent its status or
// has gone.
void StatusFromWrapper(pid_t pid, int fdStatus);

// Reaps, without waiting, each started child that has ended, and reads the
// status of each session whose wrapper has sent it, so that the ends are
// known.
void ReapStartedChildren();

#endif
