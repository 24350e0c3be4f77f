// tmux, where vorbik runs in one of its panes.
#ifndef VORBIK_PLATFORM_HOST_TMUX_H
#define VORBIK_PLATFORM_HOST_TMUX_H

// vorbik runs in a tmux pane (TMUX and TMUX_PANE are set), VORBIK_PLACE
// does not send sessions to the desktop, and no tmux command of this run
// found the server gone or silent for a second; that is said once, in one
// line on standard error.
bool TmuxUp();

#endif
