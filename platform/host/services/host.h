// The host core: the one 16-bit view of process ids, and the children that
// this process started, their reaping, their status, and the related
// child's session, which ends, stops and continues with vorbik (the
// registry's calls are in process/children.h).
#ifndef VORBIK_PLATFORM_HOST_H
#define VORBIK_PLATFORM_HOST_H

#include "os2.h"
#include "procstatus.h"
#include "process/children.h"

#include <sys/types.h>

// The views of this process's run: every id the layer hands out is one.
PIDVIEWS &HostViews();

inline PID ViewOfPid(pid_t pid)
{
    return HostViews().viewOf(pid);
}

#endif
