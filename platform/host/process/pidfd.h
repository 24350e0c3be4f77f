// Process descriptors: a process held by a descriptor, so that a signal
// reaches it and no newcomer that has taken its id, and whose end the
// descriptor tells. The calls are the kernel's own (the C library's
// declarations are not in every version); each is async-signal-safe.
#ifndef VORBIK_PLATFORM_HOST_PROCESS_PIDFD_H
#define VORBIK_PLATFORM_HOST_PROCESS_PIDFD_H

#include <sys/types.h>

// A descriptor (close-on-exec, as every process descriptor) that holds
// pid; -1 with errno, on a kernel without them too.
int PidfdOpen(pid_t pid);

// Sends iSignal to the process that fdPid holds; false with errno.
bool PidfdSignal(int fdPid, int iSignal);

// The process that fdPid holds has ended: its descriptor is readable.
bool PidfdEnded(int fdPid);

#endif
