// Process descriptors through the kernel's own calls.
#include "pidfd.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

int PidfdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

bool PidfdSignal(int fdPid, int iSignal)
{
    return syscall(SYS_pidfd_send_signal, fdPid, iSignal, nullptr, 0) == 0;
}

bool PidfdEnded(int fdPid)
{
    struct pollfd pfd = {fdPid, POLLIN, 0};
    // The zero timeout makes this a look, not a wait; a negative descriptor, as a failed PidfdOpen
    // gives, counts as not ended.
    return fdPid >= 0 && poll(&pfd, 1, 0) > 0;
}
