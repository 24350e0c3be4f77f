// The related child's session, which ends when a signal ends vorbik and
// stops and continues with it, and the handlers of those signals.
#ifndef VORBIK_PLATFORM_HOST_PROCESS_HANDLERS_H
#define VORBIK_PLATFORM_HOST_PROCESS_HANDLERS_H

#include <sys/types.h>

// The registry of started children tells which session is the related one:
// RelateSession while the session's signals are held (see
// HoldEndingSignals), so that no handler sees its line half made; each other
// call reads or writes one sig_atomic_t, which a handler sees whole.

// Makes pid, vorbik's child that leads a session of its own, the related
// child, and gives the handlers the signals of aiCaughtSignals that vorbik's
// caller did not tell it to ignore: an ending one ends the whole session
// (each of its processes gets SIGTERM, those still there two seconds later
// SIGKILL) and then vorbik by the same signal; a stop stops the session with
// vorbik, and vorbik's continue continues it.
void RelateSession(pid_t pid);

// The session that the related child's wrapper leads, where a terminal's
// server started the wrapper outside the child's own: it ends, stops and
// continues with the child's.
void RelateWrapperSession(pid_t pidWrapper);

// The related child.
pid_t RelatedSession();

// The related child was reaped, or the wrapper's channel said that its
// session ended: its id is no longer the session's, and no handler signals
// it any more. Another id is left as it is.
void ForgetRelatedSession(pid_t pid);
void ForgetRelatedWrapperSession(pid_t pidWrapper);

#endif
