// The stat line's parser and its readers. Everything here is
// async-signal-safe: system calls on descriptors, and plain loops over
// bytes on the stack.
#include "stat.h"

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool isDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// Reads the number at pch[*pi], a sign allowed, and steps past it; false
// when there is no digit. A value that no int holds sets *pfHuge and is
// read on (the line stays in step) but not kept.
bool readNumber(const char *pch, size_t cb, size_t *pi, long *pl, bool *pfHuge)
{
    size_t i = *pi;
    const bool fNegative = i < cb && pch[i] == '-';
    if (fNegative)
        i++;
    const size_t iDigits = i;
    // Past the largest int the digits are only counted, so nothing wraps.
    constexpr unsigned long long ullMax = static_cast<unsigned long long>(INT_MAX) + 1;
    unsigned long long ull = 0;
    for (; i < cb && isDigit(pch[i]); i++)
        if (ull <= ullMax)
            ull = ull * 10 + static_cast<unsigned long long>(pch[i] - '0');
    if (i == iDigits)
        return false;
    *pfHuge = ull > (fNegative ? ullMax : ullMax - 1);
    *pl = *pfHuge ? 0 : fNegative ? -static_cast<long>(ull) : static_cast<long>(ull);
    *pi = i;
    return true;
}

// The path "PID/stat", or "/proc/PID/stat" with fRoot, in the room at psz.
void statPath(long pid, bool fRoot, char *psz, size_t cb)
{
    char achDigits[24];
    size_t cDigits = 0;
    unsigned long ul = pid > 0 ? static_cast<unsigned long>(pid) : 0;
    do {
        achDigits[cDigits++] = static_cast<char>('0' + ul % 10);
        ul /= 10;
    } while (ul != 0 && cDigits < sizeof achDigits);
    size_t i = 0;
    auto put = [&](char ch) {
        if (i + 1 < cb)
            psz[i++] = ch;
    };
    for (const char *pch = fRoot ? "/proc/" : ""; *pch != '\0'; pch++)
        put(*pch);
    while (cDigits > 0)
        put(achDigits[--cDigits]);
    for (const char *pch = "/stat"; *pch != '\0'; pch++)
        put(*pch);
    psz[i] = '\0';
}

}  // namespace

bool ParseStatLine(const char *pch, size_t cb, STATLINE *pstat)
{
    // "PID (NAME) S f4 f5 ... f20 ...": no field after the name holds a ')'.
    size_t iClose = cb;
    while (iClose > 0 && pch[iClose - 1] != ')')
        iClose--;
    if (iClose == 0)
        return false;
    iClose--;

    STATLINE stat = {};
    size_t i = 0;
    bool fHuge = false;
    if (!readNumber(pch, iClose, &i, &stat.pid, &fHuge) || fHuge || stat.pid <= 0 || i + 2 > iClose ||
        pch[i] != ' ' || pch[i + 1] != '(')
        return false;

    i = iClose + 1;
    if (i + 2 > cb || pch[i] != ' ')
        return false;
    const char chState = pch[i + 1];
    if (!((chState >= 'A' && chState <= 'Z') || (chState >= 'a' && chState <= 'z')))
        return false;
    stat.chState = chState;
    i += 2;
    for (int iField = 4; iField <= 20; iField++) {
        if (i >= cb || pch[i] != ' ')
            return false;
        i++;
        long l = 0;
        if (!readNumber(pch, cb, &i, &l, &fHuge))
            return false;
        // Whole only where something follows it: a read that ended in it
        // may have cut it.
        if (i >= cb || (pch[i] != ' ' && pch[i] != '\n'))
            return false;
        long *pl = nullptr;
        switch (iField) {
        case 4:
            pl = &stat.pidParent;
            break;
        case 5:
            pl = &stat.idGroup;
            break;
        case 6:
            pl = &stat.idSession;
            break;
        case 20:
            pl = &stat.cThreads;
            break;
        default:
            break;  // read only to step over it: any size will do
        }
        if (pl != nullptr) {
            if (fHuge)
                return false;
            *pl = l;
        }
    }
    *pstat = stat;
    return true;
}

bool ReadStatLine(int fdStat, STATLINE *pstat)
{
    char ach[cbStatLineRead];
    ssize_t cb = pread(fdStat, ach, sizeof ach, 0);
    return cb > 0 && ParseStatLine(ach, static_cast<size_t>(cb), pstat);
}

int OpenStatFile(int fdProc, long pid)
{
    char szPath[48];
    statPath(pid, fdProc == AT_FDCWD, szPath, sizeof szPath);
    return openat(fdProc, szPath, O_RDONLY | O_CLOEXEC);
}

long ParentOf(long pid)
{
    if (pid <= 0)
        return 0;
    int fd = OpenStatFile(AT_FDCWD, pid);
    if (fd < 0)
        return 0;
    STATLINE stat = {};
    bool fRead = ReadStatLine(fd, &stat);
    close(fd);
    return fRead && stat.pidParent > 0 ? stat.pidParent : 0;
}
