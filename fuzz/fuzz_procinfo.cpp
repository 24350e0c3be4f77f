// findProcessInfo over arbitrary buffers: the input's first four bytes are
// the base, the next four the id, the rest the buffer, exactly as long as
// it is. The walk never reads outside it, and a record it finds lies whole
// inside it and holds the id.
#include "pidinfo.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pb, size_t cb)
{
    if (cb < 8 || cb - 8 > 2 * cbProcStatusBuffer)
        return -1;
    ULONG ulBase = readULongLE(pb);
    PID pid = readULongLE(pb + 4);
    std::vector<BYTE> ab(pb + 8, pb + cb);
    ULONG off = 0;
    PROCFIND found = findProcessInfo(ab.data(), static_cast<ULONG>(ab.size()), ulBase, pid, &off);
    if (found == PROC_FOUND) {
        if (off + sizeof(_PROCESSINFO) > ab.size() ||
            readUShortLE(&ab[off + offsetof(_PROCESSINFO, pid)]) != pid)
            std::abort();
    } else if (found != PROC_NOT_FOUND && found != PROC_UNREADABLE) {
        std::abort();
    }
    return 0;
}
