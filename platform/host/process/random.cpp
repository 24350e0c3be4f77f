// Random names from getrandom(2), a few bytes at a time.
#include "random.h"

#include <cerrno>
#include <sys/random.h>

int RandomHex(char *pszHex, size_t cbRandom)
{
    static const char achHex[] = "0123456789abcdef";
    unsigned char ab[16];
    // Twenty bytes are drawn as 16, then 4.
    for (size_t iDone = 0; iDone < cbRandom;) {
        const size_t cbPiece = cbRandom - iDone < sizeof ab ? cbRandom - iDone : sizeof ab;
        for (size_t cbGot = 0; cbGot < cbPiece;) {
            ssize_t cb = getrandom(ab + cbGot, cbPiece - cbGot, 0);
            // An interrupted call adds nothing to cbGot, so the loop asks again for the same
            // bytes.
            if (cb < 0 && errno != EINTR)
                return -errno;
            if (cb > 0)
                cbGot += static_cast<size_t>(cb);
        }
        for (size_t i = 0; i < cbPiece; i++, iDone++) {
            // The high half comes first: byte 10 at iDone 3 puts '0' at 6 and 'a' at 7.
            pszHex[2 * iDone] = achHex[ab[i] >> 4];
            pszHex[2 * iDone + 1] = achHex[ab[i] & 15];
        }
    }
    pszHex[2 * cbRandom] = '\0';
    return 0;
}
