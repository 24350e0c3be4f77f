// What the host backend's services share: the one 16-bit view of process
// ids and the children that this process started.
#ifndef VORBIK_PLATFORM_HOST_H
#define VORBIK_PLATFORM_HOST_H

#include "os2.h"
#include "procstatus.h"

#include <string>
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
    bool fEnded;
    bool fKnown;  // how it ended is known: this process reaped it
    int status;   // as waitpid gave it, when fKnown
    std::string strStatusFile;  // a session window's: where what ran inside leaves its status
};

// The children started by DosStartSession, in order.
std::vector<STARTEDCHILD> &StartedChildren();

// Reaps, without waiting, each started child that has ended, so that it
// leaves the process table and its end is known.
void ReapStartedChildren();

#endif
