// Random names: bytes of the kernel's random source as hex digits, for
// names that no other process can guess ahead (a channel's socket, a mark
// in a multiplexer's output).
#ifndef VORBIK_PLATFORM_HOST_PROCESS_RANDOM_H
#define VORBIK_PLATFORM_HOST_PROCESS_RANDOM_H

#include <cstddef>

// Writes cbRandom random bytes as 2 * cbRandom lower-case hex digits and a
// NUL into pszHex, which has room for them; waits for the kernel's source
// where it is not yet ready. Gives 0, or -errno (what pszHex then holds is
// no name). Allocates nothing and throws nothing.
int RandomHex(char *pszHex, size_t cbRandom);

#endif
