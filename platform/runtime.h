// The platform's C runtime on a POSIX host: standard output and standard
// error as text streams (each LF reaches the handle as CR LF), standard
// error line by line, standard output line by line on a terminal and in
// 4096-byte blocks on a file or a pipe, and at the end of the program
// standard output flushed before standard error.
#ifndef VORBIK_PLATFORM_RUNTIME_H
#define VORBIK_PLATFORM_RUNTIME_H

#include <cstddef>

// The size of a block of standard output on a file or a pipe.
constexpr std::size_t cbStdoutBlock = 4096;

// Puts the text streams in place of stdout and stderr. How standard output
// is buffered is decided at its first write, from what handle 1 is then.
// A write to a pipe whose reader has gone then fails instead of ending the
// program (SIGPIPE is caught, unless the caller ignores it), and the first
// write to handle 1 that fails is said on standard error, once.
void CrtInstallTextStreams();

// Writes what the two streams still hold: standard output, then standard
// error. The normal end of the program does this by itself.
void CrtFlushTextStreams();

#endif
