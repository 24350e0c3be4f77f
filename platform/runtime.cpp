// The text streams of the platform's C runtime, built on the host's stdio
// with a custom stream for each of stdout and stderr, and DosPutMessage,
// which writes to a handle past every buffer.
#include "runtime.h"

#include "os2.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

enum class Buffering { Undecided, Line, Block };

struct TEXTSTREAM {
    int fd;
    Buffering buffering;
    std::size_t cb;
    char ach[cbStdoutBlock];
};

TEXTSTREAM tsStdout = {1, Buffering::Undecided, 0, {}};
TEXTSTREAM tsStderr = {2, Buffering::Line, 0, {}};

void flushStream(TEXTSTREAM &ts);

// The first write to standard output that fails is said on standard error,
// once: the program never checks a write, and goes on.
void sayFailedOutput(int err)
{
    static bool fSaid = false;
    if (fSaid)
        return;
    fSaid = true;
    fprintf(stderr, "vorbik: standard output: %s\n", strerror(err));
    flushStream(tsStderr);
}

void writeAll(int fd, const char *pch, std::size_t cb)
{
    while (cb > 0) {
        ssize_t cbDone = write(fd, pch, cb);
        if (cbDone < 0 && errno == EINTR)
            continue;
        if (cbDone <= 0) {
            // A failed write is dropped, as the program never checks one.
            if (fd == 1)
                sayFailedOutput(cbDone < 0 ? errno : EIO);
            return;
        }
        pch += cbDone;
        cb -= static_cast<std::size_t>(cbDone);
    }
}

// A write to a pipe whose reader has gone fails with EPIPE instead of
// ending the program. Caught, not ignored, so that every program started
// from here gets SIGPIPE at its default again at its exec, as the caller
// had it; one that the caller ignores stays ignored.
void onBrokenPipe(int) {}

void catchBrokenPipe()
{
    struct sigaction sa = {};
    if (sigaction(SIGPIPE, nullptr, &sa) != 0 || sa.sa_handler == SIG_IGN)
        return;
    sa = {};
    sa.sa_handler = onBrokenPipe;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    (void)sigaction(SIGPIPE, &sa, nullptr);
}

void flushStream(TEXTSTREAM &ts)
{
    writeAll(ts.fd, ts.ach, ts.cb);
    ts.cb = 0;
}

void putByte(TEXTSTREAM &ts, char ch)
{
    // A full block goes out only when more text follows.
    if (ts.cb == sizeof ts.ach)
        flushStream(ts);
    ts.ach[ts.cb++] = ch;
}

ssize_t writeText(void *pvCookie, const char *pch, std::size_t cb)
{
    TEXTSTREAM &ts = *static_cast<TEXTSTREAM *>(pvCookie);
    if (ts.buffering == Buffering::Undecided)
        ts.buffering = isatty(ts.fd) ? Buffering::Line : Buffering::Block;
    for (std::size_t i = 0; i < cb; i++) {
        if (pch[i] != '\n') {
            putByte(ts, pch[i]);
            continue;
        }
        putByte(ts, '\r');
        putByte(ts, '\n');
        if (ts.buffering == Buffering::Line)
            flushStream(ts);
    }
    return static_cast<ssize_t>(cb);
}

FILE *openTextStream(TEXTSTREAM &ts)
{
    cookie_io_functions_t io = {};
    io.write = writeText;
    FILE *fp = fopencookie(&ts, "w", io);
    if (fp == nullptr)
        return nullptr;
    // All buffering is the text stream's own, so that it follows the
    // platform's rules to the byte.
    setvbuf(fp, nullptr, _IONBF, 0);
    return fp;
}

void flushAtExit()
{
    CrtFlushTextStreams();
}

}  // namespace

void CrtInstallTextStreams()
{
    static bool fInstalled = false;
    if (fInstalled)
        return;
    FILE *fpOut = openTextStream(tsStdout);
    FILE *fpErr = openTextStream(tsStderr);
    if (fpOut == nullptr || fpErr == nullptr)
        return;  // the host's own streams stay in use
    fflush(stdout);
    fflush(stderr);
    stdout = fpOut;
    stderr = fpErr;
    catchBrokenPipe();
    // Handlers run before the host closes its files, so the order of the
    // two streams is ours.
    (void)atexit(flushAtExit);
    fInstalled = true;
}

void CrtFlushTextStreams()
{
    flushStream(tsStdout);
    flushStream(tsStderr);
}

APIRET DosPutMessage(HFILE hfile, ULONG cbMsg, PCHAR pBuf)
{
    if (pBuf == nullptr)
        return ERROR_INVALID_PARAMETER;
    writeAll(static_cast<int>(hfile), pBuf, cbMsg);
    return NO_ERROR;
}

ULONG SettingsLength(const BYTE *pbBlock)
{
    ULONG cb = 0;
    while (std::memcmp(pbBlock + cb, SETTINGS_END_MARK, SETTINGS_END_MARK_LENGTH) != 0)
        cb++;
    return cb;
}
