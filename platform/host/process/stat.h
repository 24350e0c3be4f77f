// The one reader of /proc/PID/stat: the fields of a process that vorbik
// uses, parsed without allocation, stdio or locks, so that a signal handler
// may read them too.
#ifndef VORBIK_PLATFORM_HOST_PROCESS_STAT_H
#define VORBIK_PLATFORM_HOST_PROCESS_STAT_H

#include <cstddef>

// The fields of a stat line, by their numbers in proc(5).
struct STATLINE {
    long pid;        // 1
    char chState;    // 3: R, S, D, T, t, Z, X, I...
    long pidParent;  // 4
    long idGroup;    // 5
    long idSession;  // 6
    long cThreads;   // 20
};

// Bytes that a read of a stat file needs for the fields above, whatever
// the fields after them hold.
constexpr size_t cbStatLineRead = 512;

// Parses the cb bytes at pch, a stat line, which need not end in a NUL.
// The command name (field 2) may hold blanks, parentheses and line ends: the
// fields follow the line's last ')'. Each field up to the 20th must be
// whole: a number (a sign allowed) followed by a blank or the line's end; a
// line cut short, or an id or count that no int holds, is refused. False,
// and *pstat unchanged, for a line that is not one.
bool ParseStatLine(const char *pch, size_t cb, STATLINE *pstat);

// Reads the stat file open at fdStat from its start and parses it; false
// when its process is gone or the file is not a stat line.
bool ReadStatLine(int fdStat, STATLINE *pstat);

// Opens the stat file of pid (close-on-exec) below the /proc open at fdProc,
// or below "/proc" itself with fdProc AT_FDCWD; -1 with errno.
int OpenStatFile(int fdProc, long pid);

// The parent of pid as /proc tells it; 0 when it cannot be told.
long ParentOf(long pid);

// The thread that the line tells of (a process's: its leader) has ended: a
// zombie or a dead one.
inline bool StatThreadEnded(const STATLINE &stat)
{
    return stat.chState == 'Z' || stat.chState == 'X';
}

// The process has not ended: its leader runs, or it is a zombie leader
// whose other threads run (the count stays above 1 while they do).
inline bool StatProcessRuns(const STATLINE &stat)
{
    return !StatThreadEnded(stat) || stat.cThreads > 1;
}

#endif
