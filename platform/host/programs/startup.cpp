// Start-up of the program on a POSIX host: the runtime's text streams are
// in place before main's first line.
#include "runtime.h"

namespace {

struct INSTALLSTREAMS {
    INSTALLSTREAMS() { CrtInstallTextStreams(); }
} installStreams;

}  // namespace

// The program keeps what it allocates until it ends, by design; under
// AddressSanitizer a leak check at the end would report that design.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}
