// The sweep of a POSIX session: a signal to each of its processes that /proc
// shows, whatever its process group, and the end of a whole session.
// Async-signal-safe as a whole, as the handlers of vorbik's ending and stop
// signals call it: no allocation, lock or stdio; errno is not kept.
#ifndef VORBIK_PLATFORM_HOST_PROCESS_SWEEP_H
#define VORBIK_PLATFORM_HOST_PROCESS_SWEEP_H

// Signals the session that sid leads (iSignal 0: none, a look at what is
// left of it), with a SIGCONT after the signal with fContinue; gives how
// many of its processes took the signal and have not ended, and with
// pfRefused notes a process that would not take it. Where /proc cannot show
// the session whole, the leader's process group stands for it as well.
int SignalSession(long sid, int iSignal, bool fContinue, bool *pfRefused = nullptr);

// Ends the session that sid leads: a termination request to each of its
// processes, with a continue so that a stopped one sees it; then SIGKILL to
// each one still there two seconds later, until none is left or another
// second has passed. A process that vorbik may not signal is left running
// and never waited for; true when there was one.
bool EndSession(long sid);

#endif
