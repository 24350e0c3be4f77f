// The module for sway and i3: their IPC (a message is "i3-ipc", its length,
// its type, then JSON), one connection a call, each bounded in time; the
// tree's windows, the scratchpad as the place where a window is hidden, and
// what a session window gets once it has come.
#include "tilingmodule.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using nlohmann::json;

namespace {

constexpr uint32_t ulRunCommand = 0;  // the protocol's message types
constexpr uint32_t ulGetTree = 4;
constexpr uint32_t ulGetVersion = 7;
constexpr int msAnswer = 1000;         // a window manager that takes longer does not answer
constexpr int msWindowComes = 5000;    // a session's window comes within this, or not at all
constexpr int msHolds = 60;            // a frame that holds this long is where it stays
constexpr int msSettles = 1000;        // and one that moves longer is taken as it is
constexpr size_t cbReplyMax = 64u << 20;
const char szMagic[] = "i3-ipc";
constexpr size_t cbHeader = 6 + 4 + 4;

std::string strSocket;
bool fSway = false;     // the tree tells pids, and container ids are the handles
int stateOpen = -2;     // pfnOpen's answer once asked
bool fSilent = false;   // a call went unanswered: none is tried again

// The entries as the latest list gave them: a query of one entry right
// after the list is read answers from here, without a tree for each.
std::vector<TILINGENTRY> entriesRead;

uint32_t ulFocusBefore = 0;  // container focused before a start; 0: none
std::set<uint64_t> consBefore;

long msNow()
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count());
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits for fd to be ready for events until msEnd; false when the time ran out.
bool ready(int fd, short events, long msEnd)
{
    for (;;) {
        long msLeft = msEnd - msNow();
        if (msLeft <= 0)
            return false;
        pollfd pfd = {fd, events, 0};
        int c = poll(&pfd, 1, static_cast<int>(msLeft));
        if (c > 0)
            return true;
        if (c < 0 && errno != EINTR)
            return false;
    }
}

enum class CALL { OK, FAILED, SILENT };

// One message and its reply, on a connection of its own, within msAnswer.
CALL call(uint32_t ulType, const std::string &strPayload, std::string *pstrReply)
{
    if (fSilent || strSocket.empty())
        return CALL::FAILED;
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strSocket.size() >= sizeof addr.sun_path)
        return CALL::FAILED;
    memcpy(addr.sun_path, strSocket.data(), strSocket.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return CALL::FAILED;
    const long msEnd = msNow() + msAnswer;
    CALL result = CALL::FAILED;
    std::string strOut(szMagic, 6);
    uint32_t aul[2] = {static_cast<uint32_t>(strPayload.size()), ulType};
    strOut.append(reinterpret_cast<const char *>(aul), sizeof aul);
    strOut += strPayload;
    std::string strIn;
    size_t cbWanted = cbHeader;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 && errno != EAGAIN &&
        errno != EINPROGRESS) {
        close(fd);
        return CALL::FAILED;
    }
    size_t cbSent = 0;
    while (cbSent < strOut.size()) {
        if (!ready(fd, POLLOUT, msEnd)) {
            result = CALL::SILENT;
            goto done;
        }
        ssize_t cb = send(fd, strOut.data() + cbSent, strOut.size() - cbSent, MSG_NOSIGNAL);
        if (cb < 0 && errno != EAGAIN && errno != EINTR)
            goto done;
        cbSent += cb > 0 ? static_cast<size_t>(cb) : 0;
    }
    while (strIn.size() < cbWanted) {
        if (!ready(fd, POLLIN, msEnd)) {
            result = CALL::SILENT;
            goto done;
        }
        char ab[65536];
        ssize_t cb = recv(fd, ab, std::min(sizeof ab, cbWanted - strIn.size()), 0);
        if (cb == 0 || (cb < 0 && errno != EAGAIN && errno != EINTR))
            goto done;
        if (cb > 0)
            strIn.append(ab, static_cast<size_t>(cb));
        if (cbWanted == cbHeader && strIn.size() == cbHeader) {
            if (memcmp(strIn.data(), szMagic, 6) != 0)
                goto done;
            uint32_t cbPayload = 0;
            memcpy(&cbPayload, strIn.data() + 6, 4);
            if (cbPayload > cbReplyMax)
                goto done;
            cbWanted += cbPayload;
        }
    }
    *pstrReply = strIn.substr(cbHeader);
    result = CALL::OK;
done:
    close(fd);
    if (result == CALL::SILENT)
        fSilent = true;
    return result;
}

json ask(uint32_t ulType, const std::string &strPayload = "")
{
    std::string strReply;
    if (call(ulType, strPayload, &strReply) != CALL::OK)
        return json();
    return json::parse(strReply, nullptr, false);
}

bool command(const std::string &strCommand)
{
    json reply = ask(ulRunCommand, strCommand);
    if (!reply.is_array() || reply.empty())
        return false;
    for (const json &part : reply)
        if (!part.is_object() || !part.value("success", false))
            return false;
    return true;
}

long number(const json &node, const char *pszKey)
{
    auto it = node.find(pszKey);
    return it != node.end() && it->is_number_integer() ? it->get<long>() : 0;
}

uint64_t conId(const json &node)
{
    auto it = node.find("id");
    return it != node.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

std::string text(const json &node, const char *pszKey)
{
    auto it = node.find(pszKey);
    return it != node.end() && it->is_string() ? it->get<std::string>() : "";
}

struct RECT {
    long x = 0, y = 0, cx = 0, cy = 0;
};

RECT rectOf(const json &node, const char *pszKey)
{
    RECT rect;
    auto it = node.find(pszKey);
    if (it != node.end() && it->is_object()) {
        rect.x = number(*it, "x");
        rect.y = number(*it, "y");
        rect.cx = number(*it, "width");
        rect.cy = number(*it, "height");
    }
    return rect;
}

// A window of the tree, with where it is.
struct FOUND {
    const json *pnode = nullptr;
    std::vector<const json *> parents;  // the nearest last
    const json *pworkspace = nullptr;
    const json *poutput = nullptr;
    bool fScratch = false;
};

// A container that holds a window: under sway one with a process, under
// i3 one with an X window.
bool isWindow(const json &node)
{
    if (fSway)
        return number(node, "pid") > 0;
    auto it = node.find("window");
    return it != node.end() && it->is_number_unsigned();
}

uint32_t handleOf(const json &node)
{
    if (fSway)
        return static_cast<uint32_t>(conId(node));
    auto it = node.find("window");
    return it != node.end() && it->is_number_unsigned() ? it->get<uint32_t>() : 0;
}

// Every window in tree order, with where it is.
void walk(const json &node, std::vector<const json *> &parents, FOUND where, std::vector<FOUND> *pfound)
{
    const std::string strType = text(node, "type");
    if (strType == "output")
        where.poutput = &node;
    if (strType == "workspace") {
        where.pworkspace = &node;
        where.fScratch = text(node, "name") == "__i3_scratch";
    }
    if (isWindow(node)) {
        where.pnode = &node;
        where.parents = parents;
        pfound->push_back(where);
    }
    parents.push_back(&node);
    for (const char *pszKey : {"nodes", "floating_nodes"}) {
        auto it = node.find(pszKey);
        if (it != node.end() && it->is_array())
            for (const json &child : *it)
                walk(child, parents, where, pfound);
    }
    parents.pop_back();
}

std::vector<FOUND> windowsOf(const json &tree)
{
    std::vector<FOUND> found;
    std::vector<const json *> parents;
    if (tree.is_object())
        walk(tree, parents, FOUND(), &found);
    return found;
}

bool find(const std::vector<FOUND> &windows, uint32_t window, FOUND *pfound)
{
    for (const FOUND &found : windows)
        if (handleOf(*found.pnode) == window) {
            *pfound = found;
            return true;
        }
    return false;
}

void fill(const FOUND &found, TILINGENTRY *pentry)
{
    *pentry = TILINGENTRY{};
    pentry->window = handleOf(*found.pnode);
    pentry->pid = number(*found.pnode, "pid");
    pentry->fHidden = found.fScratch ? 1 : 0;
    std::string strTitle = text(*found.pnode, "name");
    size_t cch = std::min(strTitle.size(), sizeof pentry->szTitle - 1);
    // Not into a character: back over its continuation bytes.
    if (cch < strTitle.size())
        while (cch > 0 && (static_cast<unsigned char>(strTitle[cch]) & 0xC0) == 0x80)
            cch--;
    memcpy(pentry->szTitle, strTitle.data(), cch);
}

// A name for the command language, in its quotes.
std::string quoted(const std::string &str)
{
    std::string strOut = "\"";
    for (char ch : str) {
        if (ch == '"' || ch == '\\')
            strOut += '\\';
        strOut += ch;
    }
    return strOut + "\"";
}

std::string criteria(uint64_t id)
{
    return "[con_id=" + std::to_string(id) + "] ";
}

// The frame of a window: where the tree puts the title bar above the
// container's rectangle (sway), that too; where a floating window sits in a
// container of its own (i3), that container.
RECT frameOf(const FOUND &found)
{
    if (!fSway && !found.parents.empty() && text(*found.parents.back(), "type") == "floating_con")
        return rectOf(*found.parents.back(), "rect");
    RECT rect = rectOf(*found.pnode, "rect");
    long cyTitle = rectOf(*found.pnode, "deco_rect").cy;
    rect.y -= cyTitle;
    rect.cy += cyTitle;
    return rect;
}

bool floating(const FOUND &found)
{
    if (text(*found.pnode, "type") == "floating_con")
        return true;
    return !found.parents.empty() && text(*found.parents.back(), "type") == "floating_con";
}

// The tiled container next to which a hidden window goes back, where it
// has one: its own sibling, or that of the nearest container above it that
// has one (those with it alone go away with it). *pfBefore: the window was
// before it, so goes back that way; *pstrMove: the move that does it.
uint64_t neighbourOf(const FOUND &found, bool *pfBefore, std::string *pstrMove)
{
    const json *pchild = found.pnode;
    for (size_t i = found.parents.size(); i-- > 0;) {
        const json &parent = *found.parents[i];
        auto it = parent.find("nodes");
        if (it == parent.end() || !it->is_array())
            return 0;
        if (it->size() > 1) {
            size_t iChild = 0;
            while (iChild < it->size() && &(*it)[iChild] != pchild)
                iChild++;
            if (iChild == it->size())
                return 0;
            *pfBefore = iChild == 0;
            const std::string strLayout = text(parent, "layout");
            *pstrMove = strLayout == "splitv" || strLayout == "stacked" ? "move up" : "move left";
            return conId((*it)[*pfBefore ? 1 : iChild - 1]);
        }
        if (text(parent, "type") == "workspace")
            return 0;
        pchild = &parent;
    }
    return 0;
}

int open()
{
    if (stateOpen != -2)
        return stateOpen;
    stateOpen = 0;
    const char *pszSway = getenv("SWAYSOCK");
    const char *pszI3 = getenv("I3SOCK");
    fSway = pszSway != nullptr && *pszSway != '\0';
    strSocket = fSway ? pszSway : pszI3 != nullptr ? pszI3 : "";
    if (strSocket.empty())
        return stateOpen;
    std::string strReply;
    CALL result = call(ulGetVersion, "", &strReply);
    stateOpen = result == CALL::OK ? 1 : result == CALL::SILENT ? -1 : 0;
    return stateOpen;
}

int tellsPids()
{
    return fSway ? 1 : 0;
}

size_t list(TILINGENTRY *pentries, size_t cMax)
{
    const json tree = ask(ulGetTree);
    std::vector<FOUND> windows = windowsOf(tree);
    // The focused window first, then the others in the tree's order.
    std::stable_partition(windows.begin(), windows.end(),
                          [](const FOUND &found) { return found.pnode->value("focused", false); });
    entriesRead.assign(windows.size(), TILINGENTRY{});
    for (size_t i = 0; i < windows.size(); i++) {
        fill(windows[i], &entriesRead[i]);
        if (i < cMax)
            pentries[i] = entriesRead[i];
    }
    return windows.size();
}

int entry(uint32_t window, TILINGENTRY *pentry)
{
    for (const TILINGENTRY &entryRead : entriesRead)
        if (entryRead.window == window) {
            *pentry = entryRead;
            return 1;
        }
    const json tree = ask(ulGetTree);  // what found points into
    FOUND found;
    if (!find(windowsOf(tree), window, &found))
        return 0;
    fill(found, pentry);
    return 1;
}

int hide(uint32_t window, char *pszRestore, size_t cbRestore)
{
    const json tree = ask(ulGetTree);
    FOUND found;
    if (!find(windowsOf(tree), window, &found) || found.fScratch)
        return 0;
    const uint64_t id = conId(*found.pnode);
    const std::string strWorkspace = found.pworkspace != nullptr ? text(*found.pworkspace, "name") : "";
    const std::string strMark = "vorbik-" + std::to_string(getpid()) + "-" + std::to_string(id);
    std::string strHide = criteria(id) + "move scratchpad";
    std::string strRestore = criteria(id) + "scratchpad show";
    bool fBefore = false;
    std::string strMove;
    if (floating(found)) {
        // Back on its workspace, its frame where it was.
        RECT frame = frameOf(found);
        if (!strWorkspace.empty())
            strRestore += ", move container to workspace " + quoted(strWorkspace);
        strRestore += ", move absolute position " + std::to_string(frame.x) + " " + std::to_string(frame.y);
    } else if (uint64_t idNeighbour = neighbourOf(found, &fBefore, &strMove)) {
        // Back beside the container it was beside, on the same side.
        strHide = criteria(idNeighbour) + "mark --add " + quoted(strMark) + "; " + strHide;
        strRestore += ", floating disable, move container to mark " + quoted(strMark);
        if (fBefore)
            strRestore += ", " + strMove;
    } else {
        strRestore += ", floating disable";
        if (!strWorkspace.empty())
            strRestore += ", move container to workspace " + quoted(strWorkspace);
    }
    if (number(*found.pnode, "fullscreen_mode") != 0)
        strRestore += ", fullscreen enable";
    strRestore += ", focus";
    if (!strMove.empty())
        strRestore += "; unmark " + quoted(strMark);
    if (strRestore.size() >= cbRestore || !command(strHide))
        return 0;
    memcpy(pszRestore, strRestore.c_str(), strRestore.size() + 1);
    return 1;
}

int restore(uint32_t window, const char *pszRestore)
{
    FOUND found;
    json tree = ask(ulGetTree);
    if (!find(windowsOf(tree), window, &found))
        return 0;
    const uint64_t id = conId(*found.pnode);
    if (found.fScratch && (pszRestore == nullptr || !command(pszRestore))) {
        // The neighbour that it was to go back beside may have gone: then
        // it goes back tiled where the focus is. (A window shown from the
        // scratchpad that is shown again goes back there.)
        tree = ask(ulGetTree);
        if (find(windowsOf(tree), window, &found) && found.fScratch)
            (void)command(criteria(id) + "scratchpad show, floating disable, focus");
        else if (pszRestore != nullptr && strstr(pszRestore, "floating disable") != nullptr)
            (void)command(criteria(id) + "floating disable, focus");
    } else if (!found.fScratch) {
        (void)command(criteria(id) + "focus");
    }
    tree = ask(ulGetTree);
    return find(windowsOf(tree), window, &found) && !found.fScratch && found.pnode->value("focused", false) ? 1 : 0;
}

int runCommand(const char *pszCommand)
{
    return command(pszCommand) ? 1 : 0;
}

void prepare()
{
    ulFocusBefore = 0;
    consBefore.clear();
    const json tree = ask(ulGetTree);
    for (const FOUND &found : windowsOf(tree))
        consBefore.insert(conId(*found.pnode));
    // The focused container, window or not, is the one that keeps the focus.
    std::vector<const json *> stack = {&tree};
    while (tree.is_object() && !stack.empty()) {
        const json *pnode = stack.back();
        stack.pop_back();
        if (pnode->value("focused", false)) {
            ulFocusBefore = static_cast<uint32_t>(std::min<uint64_t>(conId(*pnode), UINT32_MAX));
            break;
        }
        for (const char *pszKey : {"nodes", "floating_nodes"}) {
            auto it = pnode->find(pszKey);
            if (it != pnode->end() && it->is_array())
                for (const json &child : *it)
                    stack.push_back(&child);
        }
    }
}

// The session's window: a new one of one of its owners (sway), or the
// one of the X window found (i3).
bool sessionWindow(const TILINGSESSION &session, const json &tree, FOUND *pfound)
{
    for (const FOUND &found : windowsOf(tree)) {
        const json &node = *found.pnode;
        if (consBefore.count(conId(node)) != 0)
            continue;
        if (session.windowX != 0) {
            auto it = node.find("window");
            if (it != node.end() && it->is_number_unsigned() && it->get<uint32_t>() == session.windowX) {
                *pfound = found;
                return true;
            }
            continue;
        }
        const long pid = number(node, "pid");
        for (size_t i = 0; i < session.cOwners; i++)
            if (pid > 0 && pid == session.ppidOwners[i]) {
                *pfound = found;
                return true;
            }
    }
    return false;
}

// The frame once it has held still (or after msSettles).
RECT settled(const TILINGSESSION &session, uint64_t id, FOUND *pfound, json *ptree)
{
    RECT rectLast;
    long msSame = msNow();
    for (const long msEnd = msNow() + msSettles; msNow() < msEnd;) {
        *ptree = ask(ulGetTree);
        if (!sessionWindow(session, *ptree, pfound) || conId(*pfound->pnode) != id)
            return rectLast;
        RECT rect = frameOf(*pfound);
        if (rect.x != rectLast.x || rect.y != rectLast.y || rect.cx != rectLast.cx || rect.cy != rectLast.cy) {
            rectLast = rect;
            msSame = msNow();
        } else if (msNow() - msSame >= msHolds) {
            break;
        }
        sleepMs(15);
    }
    return rectLast;
}

int place(const TILINGSESSION *psession, int (*pfnRuns)(long), long pidRuns)
{
    const TILINGSESSION &session = *psession;
    json tree;
    FOUND found;
    bool fCame = false;
    for (const long msEnd = msNow() + msWindowComes; !fSilent && msNow() < msEnd; sleepMs(20)) {
        tree = ask(ulGetTree);
        if ((fCame = sessionWindow(session, tree, &found)))
            break;
        if (pfnRuns != nullptr && !pfnRuns(pidRuns))
            break;
    }
    if (!fCame)
        return 0;
    const uint64_t id = conId(*found.pnode);
    const std::string strThis = criteria(id);
    const RECT output = found.poutput != nullptr ? rectOf(*found.poutput, "rect") : RECT();
    if (session.fInvisible || session.fMinimize) {
        (void)command(strThis + "move scratchpad");
    } else if (session.fFullScreen) {
        (void)command(strThis + "fullscreen enable");
    } else if (session.fPosition || session.fMaximize) {
        RECT want = {output.x, output.y, output.cx, output.cy};
        if (session.fPosition) {
            // From the lower left corner of the output, as the desktop counts.
            want = {output.x + session.x, output.y + output.cy - session.y - session.cy, session.cx, session.cy};
        }
        auto place = [&](const RECT &rect) {
            return command(strThis + "floating enable, resize set width " + std::to_string(rect.cx) + " px height " +
                           std::to_string(rect.cy) + " px, move absolute position " + std::to_string(rect.x) + " " +
                           std::to_string(rect.y));
        };
        // A terminal may take its own size again once it has been placed
        // (xterm through XWayland, just mapped), or round it to its cells:
        // the frame is read back once it holds still and placed again while
        // it is far off, then moved by what its lower left corner is off.
        RECT got;
        for (int iRound = 0; iRound < 3; iRound++) {
            (void)place(want);
            got = settled(session, id, &found, &tree);
            if (got.cx > 0 && labs(got.cx - want.cx) <= 2 && labs(got.cy - want.cy) <= 2)
                break;
        }
        long dyBottom = (want.y + want.cy) - (got.y + got.cy);
        if (got.cx > 0 && (got.x != want.x || dyBottom != 0)) {
            (void)command(strThis + "move absolute position " + std::to_string(want.x) + " " +
                          std::to_string(got.y + dyBottom));
        }
    }
    // A hidden window has left the focus where it was.
    const bool fHidden = session.fInvisible || session.fMinimize;
    if (!fHidden && session.fBackground && ulFocusBefore != 0)
        (void)command(criteria(ulFocusBefore) + "focus");
    else if (!fHidden && !session.fBackground)
        (void)command(strThis + "focus");
    return 1;
}

// Whatever the JSON library throws (a reply of another shape than
// expected, memory that ran out) is an answer that gave nothing.
template <class F>
auto guarded(F f, decltype(f()) fallback) -> decltype(f())
{
    try {
        return f();
    } catch (...) {
        return fallback;
    }
}

const TILINGMODULE module = {
    TILING_MODULE_VERSION,
    [] { return guarded([] { return open(); }, 0); },
    tellsPids,
    [](TILINGENTRY *pentries, size_t cMax) { return guarded([&] { return list(pentries, cMax); }, size_t{0}); },
    [](uint32_t window, TILINGENTRY *pentry) { return guarded([&] { return entry(window, pentry); }, 0); },
    [](uint32_t window, char *pszRestore, size_t cb) { return guarded([&] { return hide(window, pszRestore, cb); }, 0); },
    [](uint32_t window, const char *pszRestore) { return guarded([&] { return restore(window, pszRestore); }, 0); },
    [](const char *pszCommand) { return guarded([&] { return runCommand(pszCommand); }, 0); },
    [] { (void)guarded([] { return prepare(), 0; }, 0); },
    [](const TILINGSESSION *psession, int (*pfnRuns)(long), long pidRuns) {
        return guarded([&] { return place(psession, pfnRuns, pidRuns); }, 0);
    },
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const TILINGMODULE *VorbikTilingModule(void)
{
    return &module;
}
