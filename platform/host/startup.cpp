// Start-up of the program on a POSIX host: the runtime's text streams are
// in place before main's first line.
#include "runtime.h"

namespace {

struct INSTALLSTREAMS {
    INSTALLSTREAMS() { CrtInstallTextStreams(); }
} installStreams;

}  // namespace
