// tmux, where vorbik runs in one of its panes.
#ifndef VORBIK_PLATFORM_HOST_TMUX_H
#define VORBIK_PLATFORM_HOST_TMUX_H

// vorbik runs in a tmux pane (TMUX and TMUX_PANE are set), its server takes
// a connection, and VORBIK_PLACE does not send sessions to the desktop. A
// server that does not is said once, in one line on standard error.
bool TmuxUp();

#endif
