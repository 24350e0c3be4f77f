// sway's IPC (the i3 protocol on SWAYSOCK: "i3-ipc", the payload's length
// and type, the payload): the tree of windows, read for each window's id,
// pid and focus, and the commands that hide, place and focus one. sway
// writes each node's id first and a window's pid after its name and its
// (empty) lists of nodes, so the tree is read without a JSON parser.
#include "sway.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t ulRunCommand = 0;
constexpr uint32_t ulGetOutputs = 3;
constexpr uint32_t ulGetTree = 4;
constexpr int msAnswer = 1000;  // a sway that does not answer within it is not asked again

// One request and its reply; empty when sway did not answer.
std::string ask(uint32_t ulType, const std::string &strPayload)
{
    static bool fSilent = false;
    const char *pszSocket = getenv("SWAYSOCK");
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (fSilent || pszSocket == nullptr || *pszSocket == '\0' || strlen(pszSocket) >= sizeof addr.sun_path)
        return "";
    memcpy(addr.sun_path, pszSocket, strlen(pszSocket));
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    timeval tv = {msAnswer / 1000, (msAnswer % 1000) * 1000};
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string strReply;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        std::string strRequest = "i3-ipc";
        uint32_t cb = static_cast<uint32_t>(strPayload.size());
        strRequest.append(reinterpret_cast<const char *>(&cb), 4);
        strRequest.append(reinterpret_cast<const char *>(&ulType), 4);
        strRequest += strPayload;
        std::string str;
        if (send(fd, strRequest.data(), strRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(strRequest.size())) {
            char ach[16384];
            uint32_t cbReply = 0;
            for (ssize_t c; (str.size() < 14 || str.size() < 14 + static_cast<size_t>(cbReply)) &&
                            (c = read(fd, ach, sizeof ach)) > 0;) {
                str.append(ach, static_cast<size_t>(c));
                if (str.size() >= 14)
                    memcpy(&cbReply, str.data() + 6, 4);
            }
            if (str.size() >= 14 && str.size() >= 14 + static_cast<size_t>(cbReply))
                strReply = str.substr(14, cbReply);
            else
                fSilent = true;
        }
    }
    close(fd);
    return strReply;
}

// A window of the tree.
struct VIEW {
    long id = 0, pid = 0;
};

// The windows of the tree, and the node that has the focus.
std::vector<VIEW> views(const std::string &strTree, long *idFocused)
{
    std::vector<VIEW> found;
    long idLast = 0;
    *idFocused = 0;
    for (size_t ich = 0; (ich = strTree.find('"', ich)) != std::string::npos; ich++) {
        if (strTree.compare(ich, 6, "\"id\": ") == 0)
            idLast = atol(strTree.c_str() + ich + 6);
        else if (strTree.compare(ich, 7, "\"pid\": ") == 0)
            found.push_back({idLast, atol(strTree.c_str() + ich + 7)});
        else if (strTree.compare(ich, 16, "\"focused\": true,") == 0)
            *idFocused = idLast;
    }
    return found;
}

// The whole window of that id as the tree has it, title bar included, from
// the top left; false when the tree does not hold it.
bool frameOf(const std::string &strTree, long id, long *px, long *pyTop, long *pcx, long *pcy)
{
    size_t ichNode = strTree.find("\"id\": " + std::to_string(id) + ",");
    size_t ichRect = ichNode == std::string::npos ? ichNode : strTree.find("\"rect\": {", ichNode);
    size_t ichDeco = ichRect == std::string::npos ? ichRect : strTree.find("\"deco_rect\": {", ichRect);
    if (ichDeco == std::string::npos)
        return false;
    auto number = [&](const char *pszKey, size_t ich) {
        size_t ichKey = strTree.find(pszKey, ich);
        return ichKey == std::string::npos ? 0L : atol(strTree.c_str() + ichKey + strlen(pszKey));
    };
    long cyDeco = number("\"height\": ", ichDeco);
    *px = number("\"x\": ", ichRect);
    *pyTop = number("\"y\": ", ichRect) - cyDeco;
    *pcx = number("\"width\": ", ichRect);
    *pcy = number("\"height\": ", ichRect) + cyDeco;
    return true;
}

// The height of the first output, where the platform's coordinates count
// from its lower edge; 0 when sway does not tell.
long outputHeight()
{
    std::string str = ask(ulGetOutputs, "");
    size_t ich = str.find("\"rect\": {");
    ich = ich == std::string::npos ? ich : str.find("\"height\": ", ich);
    return ich == std::string::npos ? 0 : atol(str.c_str() + ich + 10);
}

}  // namespace

long SwayFocused(long *pidNewest)
{
    long idFocused = 0;
    *pidNewest = 0;
    // Among the windows: sway's own nodes (its scratchpad's) have ids apart.
    for (const VIEW &view : views(ask(ulGetTree, ""), &idFocused))
        *pidNewest = std::max(*pidNewest, view.id);
    return idFocused;
}

bool SwayWishes(const WINDOWWISHES &ww, bool fFullScreenTaken)
{
    return ww.fMinimize || ww.fInvisible || ww.fPosition || ww.fBackground || (ww.fFullScreen && !fFullScreenTaken);
}

bool SwayApply(long pidOwner, long idNewest, const WINDOWWISHES &ww, bool fFullScreenTaken, long idFocusBefore,
               const std::function<bool()> &fnRuns, int msMax)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(msMax);
    long idWindow = 0;
    for (;;) {
        long idFocused = 0;
        std::string strTree = ask(ulGetTree, "");
        if (strTree.empty())
            return false;
        // The owner's window that came after the start: sway's ids only
        // grow. A terminal's server owns older windows too.
        for (const VIEW &view : views(strTree, &idFocused))
            if (view.pid == pidOwner && view.id > idNewest && view.id > idWindow)
                idWindow = view.id;
        if (idWindow != 0)
            break;
        if (!fnRuns() || std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string strWindow = "[con_id=" + std::to_string(idWindow) + "] ";
    std::string strCommands;
    auto add = [&](const std::string &str) { strCommands += (strCommands.empty() ? "" : "; ") + strWindow + str; };
    if (ww.fFullScreen && !fFullScreenTaken)
        add("fullscreen enable");
    // The whole window, title bar included, from its lower left corner.
    const long yTop = ww.fPosition ? outputHeight() - ww.y - ww.cy : 0;
    const std::string strPlace = "resize set " + std::to_string(ww.cx) + " " + std::to_string(ww.cy) +
                                 ", move absolute position " + std::to_string(ww.x) + " " + std::to_string(yTop);
    if (ww.fPosition)
        add("floating enable, " + strPlace);
    if (ww.fMinimize || ww.fInvisible)
        add("move scratchpad");
    if (ww.fBackground && idFocusBefore != 0 && !ww.fMinimize && !ww.fInvisible)
        strCommands += (strCommands.empty() ? "" : "; ") + std::string("[con_id=") + std::to_string(idFocusBefore) +
                       "] focus";
    bool fDone = strCommands.empty() || ask(ulRunCommand, strCommands).find("\"success\": true") != std::string::npos;
    // A terminal that commits its first size after the window came may
    // undo the place: once it holds still elsewhere, it is asked again.
    for (int i = 0; fDone && ww.fPosition && i < 20; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        long x = 0, yTopNow = 0, cx = 0, cy = 0;
        if (!frameOf(ask(ulGetTree, ""), idWindow, &x, &yTopNow, &cx, &cy))
            break;
        if (x == ww.x && yTopNow == yTop && cx == ww.cx && cy == ww.cy)
            break;
        if (i % 4 == 3)
            (void)ask(ulRunCommand, strWindow + strPlace);
    }
    return fDone;
}
