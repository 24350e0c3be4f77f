// The channel between vorbik and the session wrapper that runs inside a
// session's window: vorbik listens on an abstract AF_UNIX socket, the
// wrapper connects, takes the session from it and, once the session has
// ended, hands back its status. Nothing of the session is ever on a command
// line. A call that fails gives a negative errno value (-EPROTO, say) and
// one that succeeds 0 or a descriptor; none raises SIGPIPE or throws.
//
// The bytes on the connection, every number little-endian:
//
//   request  u32 cbRecords, 1..1 MiB (a longer one is refused on both sides)
//            cbRecords bytes of records, each a tag byte followed by a
//            NUL-terminated string:
//              'P' the file to execute                       exactly once
//              'A' one argument, args[0] first, in order     at least once
//              'D' the working directory, not empty          at most once
//              'F' the empty string: the working directory is at most once,
//                  the descriptor that came with the request's   never beside 'D'
//                  first bytes (SCM_RIGHTS), which the wrapper
//                  enters with fchdir: a folder that was removed
//                  or whose path is too long for a name is
//                  entered all the same
//              'X' the empty string: an exact environment    at most once
//                  follows (none at all when no 'E' follows)
//              'E' one NAME=VALUE entry, in order            only after 'X'
//              'S' a DOS session, run in the DOS emulator    at most once
//                  that 'P' names ('A' its args[0]), on this
//                  screen: none, window or fullscreen
//              'O' the empty string: the DOS program's       at most once,
//                  output is copied to standard output        after 'S'
//              'K' the empty string: a DOS prompt stays      at most once,
//                  after the program                          after 'S'
//              'C' the emulator's configuration              at most once,
//                                                             after 'S'
//              'U' the DOS batch lines that apply the        at most once,
//                  session's settings                         after 'S'
//              'L' the DOS command line of the program       at most once,
//                                                             after 'S'
//            The descriptor comes as the ancillary data of the first
//            sendmsg, with the length; a request with 'F' and no descriptor,
//            or with a descriptor and no 'F', is malformed.
//   status   u32 kind (0: exit, 1: signal), u32 value (the exit code 0..255,
//            or the signal's number 1..127)
#ifndef VORBIK_PLATFORM_HOST_WRAPPER_CHANNEL_H
#define VORBIK_PLATFORM_HOST_WRAPPER_CHANNEL_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

constexpr size_t cbRequestMax = 1024 * 1024;  // the most that a request's records may take

// How long a place has to run the wrapper and vorbik to hand it the
// session: the time that each side waits for the other.
constexpr int msSessionComes = 10000;

// A DOS session: the emulator, which the request's program file names,
// runs one DOS command line with drive C: the wrapper's current folder.
struct SESSIONDOS {
    std::string strScreen = "none";  // none, window or fullscreen
    bool fCapture = false;           // the program's output is copied to standard output
    bool fKeep = false;              // a DOS prompt stays after the program
    std::string strConf;             // the emulator's configuration
    std::string strSetUp;            // the DOS batch lines that apply the settings
    std::string strCommand;          // the DOS command line of the program; empty: none
};

struct SESSIONREQUEST {
    std::string strPath;            // the file to execute
    std::vector<std::string> args;  // its argument vector, args[0] included (never empty)
    bool fEnvironment = false;      // true: env is the program's whole environment
    std::vector<std::string> env;   // NAME=VALUE entries, in order
    std::string strDir;             // the working directory; empty: stay where started
    bool fDos = false;              // true: a DOS session in the emulator that strPath names
    SESSIONDOS dos = {};
    int fdDir = -1;                 // the working directory as an open descriptor, in place of
                                    // strDir; -1: none. The sender keeps it; the receiver owns it.
};

// The DOS session that vorbik-session's arguments after "--dos" give: the
// emulator, the screen, capture or screen, keep or end, the configuration,
// the set-up lines and the command line. False when they are not these.
bool DosRequestOf(const std::vector<std::string> &args, SESSIONREQUEST *preq);

struct SESSIONSTATUS {
    bool fSignal;  // a signal ended the program
    int value;     // its exit code, or the signal's number
};

// vorbik's side.

// Listens on a new abstract-namespace socket with a random name
// ("vorbik-" and 32 hex digits); the socket is close-on-exec and
// non-blocking. Gives its descriptor, or -errno. *pstrName is what the
// wrapper is given on its command line (the name without its leading NUL).
int ChannelListen(std::string *pstrName);

// Takes the connections that are pending, without waiting; one whose peer
// runs with another effective user id than this process is closed and
// skipped. Gives the first good connection (close-on-exec), -EAGAIN when
// none is pending, or another -errno.
int ChannelAccept(int fdListen);

// Waits msMax at the most for a good connection, looking between two
// rounds whether what should run the wrapper has ended without it
// (fnEnded). Gives the connection, -ECHILD when it ended, -ETIMEDOUT when
// none came in time, or another -errno.
int ChannelAwait(int fdListen, int msMax, const std::function<bool()> &fnEnded);

// Sends the session; waits a few seconds at most for room on the
// connection. Gives 0, -EINVAL for a request that cannot be sent as it
// stands (no argument, a NUL inside a string, both a folder's name and its
// descriptor), -E2BIG when it is longer
// than cbRequestMax, -ETIMEDOUT, or another -errno. Nothing goes out of a
// request that is refused.
int ChannelSendRequest(int fd, const SESSIONREQUEST &req);

// The hand-over: waits msSessionComes at the most for the wrapper's
// connection (as ChannelAwait), then sends it req. Gives the connection, on
// which the status comes back, with the wrapper's process id in *ppidPeer
// (0: not known); or the failure of ChannelAwait or ChannelSendRequest,
// with no connection left open.
int ChannelHandOver(int fdListen, const SESSIONREQUEST &req, const std::function<bool()> &fnEnded, long *ppidPeer);

enum CHANNELSTATE {
    CHANNEL_RUNNING,  // the wrapper is connected and has sent nothing yet, or part of its status
    CHANNEL_ENDED,    // the status came, and has now been taken from the connection
    CHANNEL_GONE      // the connection closed without a whole, valid status
};

// What the wrapper's end of the connection tells, without waiting; fills
// *pstatus for CHANNEL_ENDED.
CHANNELSTATE ChannelPollStatus(int fd, SESSIONSTATUS *pstatus);

// The wrapper's side.

// Connects to the channel of that name (without its leading NUL); the
// connection is close-on-exec. A listener that runs with another effective
// user id than this process is refused with EPERM: it could hand this
// process any program to run. Gives the descriptor, or -errno.
int ChannelConnect(const char *pszName);

// Takes the session, waiting msWait milliseconds at most for all of it.
// Gives 0, -ETIMEDOUT, -EPROTO for a malformed or oversized request,
// -ECONNRESET when vorbik closed the connection before it was whole, or
// another -errno. *preq is changed only on success; a descriptor that came
// with a request that failed is closed.
int ChannelReceiveRequest(int fd, SESSIONREQUEST *preq, int msWait);

// Hands back the session's status; waits a few seconds at most. Gives 0 or
// -errno (-EPIPE when vorbik has closed its end, which a caller that does
// not always wait may do).
int ChannelSendStatus(int fd, const SESSIONSTATUS &status);

#endif
