// Starting a process in a new POSIX session of its own, as setsid(1) does.
#ifndef VORBIK_PLATFORM_HOST_SPAWN_H
#define VORBIK_PLATFORM_HOST_SPAWN_H

#include <string>
#include <sys/types.h>
#include <vector>

// Starts strPath with args in a new session and process group, with no
// descriptor of this process but the standard three (standard input from
// /dev/null with fStdinNull), no signal blocked, and SIGCHLD and the signals
// that this process catches at their defaults; one that it ignores stays
// ignored.
// penv null: this process's environment. A file without "#!" runs through
// /bin/sh, as execvp(3) runs it. Gives 0, or the error of the first call
// that failed (the exec's own when the program could not run).
// *pfDevNull, when given, tells a failure that was /dev/null's, not the
// program's.
int SpawnSession(const std::string &strPath, const std::vector<std::string> &args,
                 const std::vector<std::string> *penv, bool fStdinNull, pid_t *ppid, bool *pfDevNull = nullptr);

#endif
