// The one way to start a process: in a new POSIX session of its own, as
// setsid(1) does (a place's session), in this process's group with its output
// on a pipe (a multiplexer's client), or in a process group of its own in the
// terminal's foreground (the program in a session's window).
#ifndef VORBIK_PLATFORM_HOST_PROCESS_SPAWN_H
#define VORBIK_PLATFORM_HOST_PROCESS_SPAWN_H

#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

// Where the child runs.
enum class SPAWNGROUP {
    SESSION,     // a new session and process group, with no controlling terminal
    FOREGROUND,  // this session, a process group of its own, made the foreground of the
                 // terminal on standard input where that is one
    SAME,        // this process's session and group
};

// Everything a start takes: the child gets no descriptor of this process but
// the standard three (and fdKeep where asked), no signal blocked, and at their defaults what
// signals.h says (aiDefaultInChild, and each of aiCaughtSignals that this
// process catches; one that it ignores stays ignored) and sigsDefault.
struct SPAWN {
    std::string strPath;                             // the file to execute
    std::vector<std::string> args;                   // its argument vector, args[0] included
    const std::vector<std::string> *penv = nullptr;  // null: this process's environment
    SPAWNGROUP group = SPAWNGROUP::SESSION;
    bool fStdinNull = false;  // standard input from /dev/null
    int fdOutput = -1;        // standard output and errors go there; -1: this process's
    int fdErrors = -1;        // standard errors go there instead; -1: where the output goes
    sigset_t sigsDefault;     // at their defaults too, ignored or not
    int iParentDeathSignal = 0;  // sent to the child when this process ends (PR_SET_PDEATHSIG); 0: none
    int fdKeep = -1;             // a descriptor that the child keeps open, as fdKeepAs (above 2); -1: none
    int fdKeepAs = -1;
    std::string strDir;          // the child's working folder; empty: this process's

    SPAWN() { sigemptyset(&sigsDefault); }
};

// Starts spawn.strPath. A file without "#!" runs through /bin/sh, as
// execvp(3) runs it. Gives 0 with the child's id in *ppid, or the error of
// the first call that failed (the exec's own when the program could not
// run), with no child left. *pfDevNull, when given, tells a failure that was
// /dev/null's, not the program's.
int Spawn(const SPAWN &spawn, pid_t *ppid, bool *pfDevNull = nullptr);

// Starts a helper program's client (args[0] its path) in this process's
// group, standard input from /dev/null, its output to fdOutput and its
// errors to fdErrors (-1: with the output), and every signal that this
// process catches at its default, ignored or not.
int SpawnClient(const std::vector<std::string> &args, int fdOutput, int fdErrors, pid_t *ppid);

// Starts strPath with args in a new session and process group (standard
// input from /dev/null with fStdinNull): Spawn with SPAWNGROUP::SESSION.
int SpawnSession(const std::string &strPath, const std::vector<std::string> &args,
                 const std::vector<std::string> *penv, bool fStdinNull, pid_t *ppid, bool *pfDevNull = nullptr);

#endif
