// The process and memory services on a POSIX host.
#include "host.h"

#include <cerrno>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// A sub-allocation pool: its size and how much of it is handed out.
struct POOL {
    BYTE *pbBase;
    ULONG cb;
    // Offset of the next free byte. It grows in steps of 8 and never passes cb, so cb - cbUsed
    // cannot wrap.
    ULONG cbUsed;
};
std::vector<POOL> pools;

// Matches the exact base only, not an address inside a pool. The pointer holds until the next
// push_back on pools, which may move them.
POOL *poolAt(PVOID pbBase)
{
    for (POOL &pool : pools)
        if (pool.pbBase == pbBase)
            return &pool;
    return nullptr;
}

}  // namespace

APIRET DosGetInfoBlocks(PTIB *pptib, PPIB *pppib)
{
    // Static, so the pointers handed out stay valid after the return; each call refills the same
    // blocks.
    static TIB2 tib2;
    static TIB tib;
    static PIB pib;
    tib.tib_ptib2 = &tib2;
    tib2.tib2_ultid = 1;
    pib.pib_ulpid = HostViews().hold(getpid());
    pib.pib_ulppid = HostViews().hold(getppid());
    pib.pib_ultype = (isatty(0) || isatty(1)) ? PT_WINDOWABLEVIO : PT_DETACHED;
    if (pptib != nullptr)
        *pptib = &tib;
    if (pppib != nullptr)
        *pppib = &pib;
    return NO_ERROR;
}

APIRET DosAllocMem(PPVOID ppb, ULONG cb, ULONG)
{
    if (ppb == nullptr || cb == 0)
        return ERROR_INVALID_PARAMETER;
    // Pages of an anonymous mapping are committed as they are first touched.
    void *pv = mmap(nullptr, cb, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pv == MAP_FAILED)
        return ERROR_NOT_ENOUGH_MEMORY;
    *ppb = pv;
    return NO_ERROR;
}

APIRET DosSubSetMem(PVOID pbBase, ULONG, ULONG cb)
{
    if (pbBase == nullptr || cb == 0)
        return ERROR_INVALID_PARAMETER;
    // A base set before starts over with nothing used, so its earlier blocks will be handed out
    // again.
    POOL *pPool = poolAt(pbBase);
    if (pPool == nullptr) {
        pools.push_back(POOL{static_cast<BYTE *>(pbBase), cb, 0});
        return NO_ERROR;
    }
    *pPool = POOL{static_cast<BYTE *>(pbBase), cb, 0};
    return NO_ERROR;
}

APIRET DosSubAllocMem(PVOID pbBase, PPVOID ppb, ULONG cb)
{
    POOL *pPool = poolAt(pbBase);
    if (pPool == nullptr || ppb == nullptr || cb == 0)
        return ERROR_INVALID_PARAMETER;
    // Rounds up to a multiple of 8: 13 gives 16. A cb near the top of ULONG wraps to a smaller
    // number, which the next test refuses.
    ULONG cbRounded = (cb + 7) & ~7u;
    if (cbRounded < cb || cbRounded > pPool->cb - pPool->cbUsed)
        return ERROR_DOSSUB_NOMEM;
    *ppb = pPool->pbBase + pPool->cbUsed;
    pPool->cbUsed += cbRounded;
    return NO_ERROR;
}

APIRET DosSleep(ULONG msec)
{
    timespec ts = {static_cast<time_t>(msec / 1000), static_cast<long>(msec % 1000) * 1000000L};
    // A signal cuts the sleep short; nanosleep then leaves the remaining time in ts, and the loop
    // sleeps only that.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
        ;
    return NO_ERROR;
}
