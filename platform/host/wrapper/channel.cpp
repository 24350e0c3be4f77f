// The channel between vorbik and the session wrapper: the abstract socket,
// its connections from the same user only, and the request and status
// records on them (their bytes are laid out in channel.h). Every read is
// bounded in size and in time: the other end is outside input.
#include "channel.h"

#include "process/random.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int msSendBound = 5000;  // how long a send waits for room on the connection
constexpr size_t cbHeader = 4;
constexpr size_t cbStatus = 8;
constexpr uint32_t kindExit = 0;
constexpr uint32_t kindSignal = 1;
constexpr uint32_t valueSignalMax = 127;  // 128 plus the number is still an exit status

const char szNamePrefix[] = "vorbik-";

using CLOCK = std::chrono::steady_clock;

void putU32(unsigned char *pb, uint32_t u)
{
    for (int i = 0; i < 4; i++)
        pb[i] = static_cast<unsigned char>(u >> (8 * i));
}

uint32_t getU32(const unsigned char *pb)
{
    return uint32_t{pb[0]} | uint32_t{pb[1]} << 8 | uint32_t{pb[2]} << 16 | uint32_t{pb[3]} << 24;
}

// The abstract address of a name: a NUL, then the name without its own NUL.
bool addressOf(const char *pszName, sockaddr_un *paddr, socklen_t *pcbAddr)
{
    size_t cchName = strlen(pszName);
    if (cchName == 0 || cchName > sizeof paddr->sun_path - 1)
        return false;
    *paddr = {};
    paddr->sun_family = AF_UNIX;
    memcpy(paddr->sun_path + 1, pszName, cchName);
    *pcbAddr = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + cchName);
    return true;
}

// The effective user id of the process at the other end, as it was when
// it connected or listened; false when it cannot be told.
bool peerIsThisUser(int fd)
{
    struct ucred cred = {};
    socklen_t cbCred = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cbCred) == 0 && cbCred == sizeof cred &&
           cred.uid == geteuid();
}

// Milliseconds left until the deadline, never below 0.
int msLeft(CLOCK::time_point end)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - CLOCK::now()).count();
    return ms <= 0 ? 0 : static_cast<int>(ms);
}

// Waits until fd is ready for the events or the deadline has passed;
// 0, ETIMEDOUT, or the errno value of poll.
int awaitReady(int fd, short events, CLOCK::time_point end)
{
    for (;;) {
        struct pollfd pfd = {fd, events, 0};
        int c = poll(&pfd, 1, msLeft(end));
        if (c > 0)
            return 0;  // ready, or an error or hang-up that the next call reports
        if (c == 0)
            return ETIMEDOUT;
        if (errno != EINTR)
            return errno;
    }
}

// Sends all of the bytes before the deadline; fdPass, when not -1, goes
// with the first of them (SCM_RIGHTS). The connection may be blocking or
// not: each send only takes what fits.
int sendAll(int fd, const unsigned char *pb, size_t cb, CLOCK::time_point end, int fdPass = -1)
{
    while (cb > 0) {
        struct iovec iov = {const_cast<unsigned char *>(pb), cb};
        struct msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(struct cmsghdr) char achControl[CMSG_SPACE(sizeof(int))] = {};
        if (fdPass >= 0) {
            msg.msg_control = achControl;
            msg.msg_controllen = sizeof achControl;
            struct cmsghdr *pcmsg = CMSG_FIRSTHDR(&msg);
            pcmsg->cmsg_level = SOL_SOCKET;
            pcmsg->cmsg_type = SCM_RIGHTS;
            pcmsg->cmsg_len = CMSG_LEN(sizeof(int));
            memcpy(CMSG_DATA(pcmsg), &fdPass, sizeof fdPass);
        }
        ssize_t cbSent = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (cbSent > 0) {
            pb += cbSent;
            cb -= static_cast<size_t>(cbSent);
            fdPass = -1;  // it went with these bytes
            continue;
        }
        if (cbSent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return errno;
        if (int err = awaitReady(fd, POLLOUT, end); err != 0)
            return err;
    }
    return 0;
}

// Receives exactly cb bytes before the deadline; ECONNRESET when the other
// end closes first. With pfdPassed, a descriptor that comes with them is
// put there (the first one; any other is closed) and EPROTO is given when
// the ancillary data was cut.
int receiveAll(int fd, unsigned char *pb, size_t cb, CLOCK::time_point end, int *pfdPassed = nullptr)
{
    while (cb > 0) {
        struct iovec iov = {pb, cb};
        struct msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(struct cmsghdr) char achControl[CMSG_SPACE(4 * sizeof(int))];
        if (pfdPassed != nullptr) {
            msg.msg_control = achControl;
            msg.msg_controllen = sizeof achControl;
        }
        ssize_t cbRead = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (pfdPassed != nullptr && cbRead > 0) {
            for (struct cmsghdr *pcmsg = CMSG_FIRSTHDR(&msg); pcmsg != nullptr; pcmsg = CMSG_NXTHDR(&msg, pcmsg)) {
                if (pcmsg->cmsg_level != SOL_SOCKET || pcmsg->cmsg_type != SCM_RIGHTS)
                    continue;
                size_t cfd = (pcmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < cfd; i++) {
                    int fdGot;
                    memcpy(&fdGot, CMSG_DATA(pcmsg) + i * sizeof(int), sizeof fdGot);
                    if (*pfdPassed < 0)
                        *pfdPassed = fdGot;
                    else
                        close(fdGot);
                }
            }
            if ((msg.msg_flags & MSG_CTRUNC) != 0)
                return EPROTO;
        }
        if (cbRead > 0) {
            pb += cbRead;
            cb -= static_cast<size_t>(cbRead);
            continue;
        }
        if (cbRead == 0)
            return ECONNRESET;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return errno;
        if (int err = awaitReady(fd, POLLIN, end); err != 0)
            return err;
    }
    return 0;
}

void addRecord(std::string *pstr, char chTag, const std::string &str)
{
    pstr->push_back(chTag);
    pstr->append(str);
    pstr->push_back('\0');
}

// The records of a request, after the room for its length; EINVAL for one
// that has no encoding.
int encode(const SESSIONREQUEST &req, std::string *pstr)
{
    if (req.args.empty())
        return EINVAL;
    auto fHasNul = [](const std::string &str) { return str.find('\0') != std::string::npos; };
    pstr->assign(cbHeader, '\0');
    if (fHasNul(req.strPath) || fHasNul(req.strDir))
        return EINVAL;
    addRecord(pstr, 'P', req.strPath);
    for (const std::string &str : req.args) {
        if (fHasNul(str))
            return EINVAL;
        addRecord(pstr, 'A', str);
    }
    if (!req.strDir.empty() && req.fdDir >= 0)
        return EINVAL;
    if (!req.strDir.empty())
        addRecord(pstr, 'D', req.strDir);
    if (req.fdDir >= 0)
        addRecord(pstr, 'F', "");
    if (req.fEnvironment) {
        addRecord(pstr, 'X', "");
        for (const std::string &str : req.env) {
            if (fHasNul(str))
                return EINVAL;
            addRecord(pstr, 'E', str);
        }
    }
    if (req.fDos) {
        const SESSIONDOS &dos = req.dos;
        if (fHasNul(dos.strScreen) || fHasNul(dos.strConf) || fHasNul(dos.strSetUp) || fHasNul(dos.strCommand))
            return EINVAL;
        addRecord(pstr, 'S', dos.strScreen);
        if (dos.fCapture)
            addRecord(pstr, 'O', "");
        if (dos.fKeep)
            addRecord(pstr, 'K', "");
        addRecord(pstr, 'C', dos.strConf);
        if (!dos.strSetUp.empty())
            addRecord(pstr, 'U', dos.strSetUp);
        if (!dos.strCommand.empty())
            addRecord(pstr, 'L', dos.strCommand);
    }
    return 0;
}

// Reads the records of a request; EPROTO for anything that is not a whole,
// well-formed one. *pfFolderPassed: an 'F' record came.
int decode(const char *pch, size_t cb, SESSIONREQUEST *preq, bool *pfFolderPassed)
{
    bool fPath = false, fDir = false, fFolderPassed = false;
    std::string strDosSeen;  // the DOS records taken so far
    size_t ich = 0;
    while (ich < cb) {
        char chTag = pch[ich++];
        const char *pchNul = static_cast<const char *>(memchr(pch + ich, '\0', cb - ich));
        if (pchNul == nullptr)
            return EPROTO;  // a record without its end, or a tag alone
        std::string str(pch + ich, pchNul);
        ich = static_cast<size_t>(pchNul - pch) + 1;
        switch (chTag) {
        case 'P':
            if (fPath)
                return EPROTO;
            fPath = true;
            preq->strPath = std::move(str);
            break;
        case 'A':
            preq->args.push_back(std::move(str));
            break;
        case 'D':
            if (fDir || str.empty())
                return EPROTO;
            fDir = true;
            preq->strDir = std::move(str);
            break;
        case 'F':
            if (fDir || !str.empty())
                return EPROTO;
            fDir = true;
            fFolderPassed = true;
            break;
        case 'X':
            if (preq->fEnvironment || !str.empty())
                return EPROTO;
            preq->fEnvironment = true;
            break;
        case 'E':
            if (!preq->fEnvironment)
                return EPROTO;
            preq->env.push_back(std::move(str));
            break;
        case 'S':
            if (preq->fDos || (str != "none" && str != "window" && str != "fullscreen"))
                return EPROTO;
            preq->fDos = true;
            preq->dos.strScreen = std::move(str);
            break;
        case 'O':
        case 'K':
        case 'C':
        case 'U':
        case 'L':
            if (!preq->fDos || strDosSeen.find(chTag) != std::string::npos ||
                ((chTag == 'O' || chTag == 'K') && !str.empty()))
                return EPROTO;
            strDosSeen += chTag;
            if (chTag == 'O')
                preq->dos.fCapture = true;
            else if (chTag == 'K')
                preq->dos.fKeep = true;
            else
                (chTag == 'C' ? preq->dos.strConf : chTag == 'U' ? preq->dos.strSetUp : preq->dos.strCommand) =
                    std::move(str);
            break;
        default:
            return EPROTO;
        }
    }
    *pfFolderPassed = fFolderPassed;
    return fPath && !preq->args.empty() ? 0 : EPROTO;
}

// Takes a whole request, with the descriptor that came with it in
// *pfdPassed (-1: none), and fills *preq on success; an errno value.
int receiveRequest(int fd, SESSIONREQUEST *preq, CLOCK::time_point end, int *pfdPassed)
{
    unsigned char abHeader[cbHeader];
    if (int err = receiveAll(fd, abHeader, sizeof abHeader, end, pfdPassed); err != 0)
        return err;
    uint32_t cbRecords = getU32(abHeader);
    if (cbRecords == 0 || cbRecords > cbRequestMax)
        return EPROTO;  // refused before any of it is read
    try {
        std::vector<char> records(cbRecords);
        if (int err = receiveAll(fd, reinterpret_cast<unsigned char *>(records.data()), records.size(), end,
                                 pfdPassed);
            err != 0)
            return err;
        SESSIONREQUEST req;
        bool fFolderPassed = false;
        if (int err = decode(records.data(), records.size(), &req, &fFolderPassed); err != 0)
            return err;
        if (fFolderPassed != (*pfdPassed >= 0))
            return EPROTO;  // a folder named and not passed, or passed and not named
        req.fdDir = *pfdPassed;
        *preq = std::move(req);
        return 0;
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    }
}

}  // namespace

int ChannelListen(std::string *pstrName)
{
    // 128 random bits: a name that no other process can guess ahead.
    constexpr size_t cbRandom = 16;
    char szName[sizeof szNamePrefix + 2 * cbRandom];
    memcpy(szName, szNamePrefix, sizeof szNamePrefix - 1);
    if (int err = RandomHex(szName + sizeof szNamePrefix - 1, cbRandom); err != 0)
        return err;

    sockaddr_un addr;
    socklen_t cbAddr = 0;
    if (!addressOf(szName, &addr, &cbAddr))
        return -ENAMETOOLONG;  // not at this length
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -errno;
    if (bind(fd, reinterpret_cast<const sockaddr *>(&addr), cbAddr) != 0 || listen(fd, 8) != 0) {
        int err = errno;
        close(fd);
        return -err;
    }
    try {
        pstrName->assign(szName);
    } catch (const std::bad_alloc &) {
        close(fd);
        return -ENOMEM;
    }
    return fd;
}

int ChannelAccept(int fdListen)
{
    for (;;) {
        int fd = accept4(fdListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return errno == EWOULDBLOCK ? -EAGAIN : -errno;
        }
        // The abstract namespace has no permissions: any process of the
        // host can connect, and only this user's wrapper may have the
        // session, which may hold secrets.
        if (peerIsThisUser(fd))
            return fd;
        close(fd);
    }
}

int ChannelAwait(int fdListen, int msMax, const std::function<bool()> &fnEnded)
{
    auto end = CLOCK::now() + std::chrono::milliseconds(msMax);
    for (;;) {
        int fd = ChannelAccept(fdListen);
        if (fd != -EAGAIN)
            return fd;
        if (fnEnded())
            return -ECHILD;
        if (CLOCK::now() >= end)
            return -ETIMEDOUT;
        struct pollfd pfd = {fdListen, POLLIN, 0};
        (void)poll(&pfd, 1, 20);
    }
}

int ChannelSendRequest(int fd, const SESSIONREQUEST &req)
{
    try {
        std::string str;
        if (int err = encode(req, &str); err != 0)
            return -err;
        size_t cbRecords = str.size() - cbHeader;
        if (cbRecords > cbRequestMax)
            return -E2BIG;
        putU32(reinterpret_cast<unsigned char *>(&str[0]), static_cast<uint32_t>(cbRecords));
        return -sendAll(fd, reinterpret_cast<const unsigned char *>(str.data()), str.size(),
                        CLOCK::now() + std::chrono::milliseconds(msSendBound), req.fdDir);
    } catch (const std::bad_alloc &) {
        return -ENOMEM;
    }
}

int ChannelHandOver(int fdListen, const SESSIONREQUEST &req, const std::function<bool()> &fnEnded, long *ppidPeer)
{
    *ppidPeer = 0;
    int fd = ChannelAwait(fdListen, msSessionComes, fnEnded);
    if (fd < 0)
        return fd;
    struct ucred cred = {};
    socklen_t cbCred = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cbCred) == 0 && cbCred == sizeof cred)
        *ppidPeer = cred.pid;
    if (int err = ChannelSendRequest(fd, req); err != 0) {
        close(fd);
        return err;
    }
    return fd;
}

CHANNELSTATE ChannelPollStatus(int fd, SESSIONSTATUS *pstatus)
{
    // A look first, so that part of a status stays on the connection until
    // the rest of it has come.
    unsigned char ab[cbStatus];
    ssize_t cb;
    do
        cb = recv(fd, ab, sizeof ab, MSG_DONTWAIT | MSG_PEEK);
    while (cb < 0 && errno == EINTR);
    if (cb < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? CHANNEL_RUNNING : CHANNEL_GONE;
    if (cb == 0)
        return CHANNEL_GONE;
    if (static_cast<size_t>(cb) < sizeof ab) {
        // Part of it: the rest is still coming, unless the wrapper has
        // closed its end.
        struct pollfd pfd = {fd, POLLIN | POLLRDHUP, 0};
        if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            return CHANNEL_GONE;
        return CHANNEL_RUNNING;
    }
    (void)recv(fd, ab, sizeof ab, MSG_DONTWAIT);  // takes the bytes just seen
    uint32_t kind = getU32(ab), value = getU32(ab + 4);
    if (kind == kindExit && value <= 255)
        *pstatus = SESSIONSTATUS{false, static_cast<int>(value)};
    else if (kind == kindSignal && value >= 1 && value <= valueSignalMax)
        *pstatus = SESSIONSTATUS{true, static_cast<int>(value)};
    else
        return CHANNEL_GONE;
    return CHANNEL_ENDED;
}

int ChannelConnect(const char *pszName)
{
    sockaddr_un addr;
    socklen_t cbAddr = 0;
    if (pszName == nullptr || !addressOf(pszName, &addr, &cbAddr))
        return -EINVAL;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    // A connect to a listener whose backlog is full waits for room; this
    // bounds that wait.
    struct timeval tv = {msSendBound / 1000, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int rc;
    do
        rc = connect(fd, reinterpret_cast<const sockaddr *>(&addr), cbAddr);
    while (rc != 0 && errno == EINTR);
    int err = rc != 0 ? (errno == EAGAIN ? ETIMEDOUT : errno) : peerIsThisUser(fd) ? 0 : EPERM;
    if (err != 0) {
        close(fd);
        return -err;
    }
    return fd;
}

int ChannelReceiveRequest(int fd, SESSIONREQUEST *preq, int msWait)
{
    auto end = CLOCK::now() + std::chrono::milliseconds(msWait < 0 ? 0 : msWait);
    int fdPassed = -1;
    int err = receiveRequest(fd, preq, end, &fdPassed);
    if (err != 0 && fdPassed >= 0)
        close(fdPassed);
    return -err;
}

int ChannelSendStatus(int fd, const SESSIONSTATUS &status)
{
    unsigned char ab[cbStatus];
    putU32(ab, status.fSignal ? kindSignal : kindExit);
    putU32(ab + 4, static_cast<uint32_t>(status.value));
    return -sendAll(fd, ab, sizeof ab, CLOCK::now() + std::chrono::milliseconds(msSendBound));
}

bool DosRequestOf(const std::vector<std::string> &args, SESSIONREQUEST *preq)
{
    if (args.size() != 7 || (args[1] != "none" && args[1] != "window" && args[1] != "fullscreen") ||
        (args[2] != "capture" && args[2] != "screen") || (args[3] != "keep" && args[3] != "end"))
        return false;
    SESSIONREQUEST req;
    req.strPath = args[0];
    req.args = {args[0]};
    req.fDos = true;
    req.dos = SESSIONDOS{args[1], args[2] == "capture", args[3] == "keep", args[4], args[5], args[6]};
    *preq = std::move(req);
    return true;
}
