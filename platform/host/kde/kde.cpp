// KWin (KDE Plasma) through its scripting over D-Bus, behind the same table
// as the module for sway and i3: each step is a script that KWin loads from
// a file of vorbik's, runs and unloads, and that hands its answer back by a
// call to an object on vorbik's own connection. A window's handle is a
// number given here to KWin's id of it.
#include "../tiling/tilingmodule.h"

#include <nlohmann/json.hpp>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using nlohmann::json;

namespace {

// Turns each window operation into a JavaScript body that run() wraps, has KWin load and start,
// and whose JSON answer comes in through onReply on the same connection. clients() reads the
// windows this way for list, entry, restore and place, while onClient builds the bodies that act
// on one window. prepare has to run before a session's window appears, because place knows that
// window by its absence from the ids stored there. The connection, the handles and the last list
// are plain shared variables without a lock.
constexpr uint64_t usAnswer = 1000000;  // KWin answers within a second, or not at all
constexpr int msWindowComes = 5000;
// The frame must stay unchanged this long before place measures it; msSettles bounds that whole
// wait.
constexpr int msHolds = 60;
constexpr int msSettles = 1000;
const char szReplyPath[] = "/org/vorbik/Reply";
const char szReplyInterface[] = "org.vorbik.Reply";

sd_bus *pbus = nullptr;
pid_t pidBus = 0;  // the process whose connection pbus is: a fork makes its own
std::string strReply;
bool fReplied = false;
// Once a D-Bus call or the greeting has timed out this stays true, and run() then fails at once
// instead of costing the caller another second each time.
bool fSilent = false;
// -2: not tried yet; 1: KWin answered; 0: it did not; -1: it did not because a call timed out.
int stateOpen = -2;
int cScripts = 0;

// Entries are only appended, so a handle keeps its meaning for the life of the process, even after
// its window has closed.
std::vector<std::string> ids;  // KWin's id of each handle, handle - 1
std::string strActiveBefore;
std::set<std::string> idsBefore;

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

// Called from within sd_bus_process while run() waits. The text belongs to the message, so it is
// copied before the message goes away.
int onReply(sd_bus_message *pmsg, void *, sd_bus_error *)
{
    const char *psz = nullptr;
    if (sd_bus_message_read(pmsg, "s", &psz) >= 0 && psz != nullptr) {
        strReply = psz;
        fReplied = true;
    }
    return sd_bus_reply_method_return(pmsg, "");
}

const sd_bus_vtable vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Reply", "s", "", onReply, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

bool connected()
{
    if (pbus != nullptr && pidBus == getpid())
        return true;
    pbus = nullptr;  // a parent's connection is left to the parent
    sd_bus *p = nullptr;
    if (sd_bus_open_user(&p) < 0)
        return false;
    (void)sd_bus_set_method_call_timeout(p, usAnswer);
    // The bus's greeting within the second too: sd-bus itself would wait
    // for it without bound.
    for (const long msEnd = msNow() + usAnswer / 1000; sd_bus_is_ready(p) <= 0;) {
        long msLeft = msEnd - msNow();
        // A positive result means that something was handled, and the loop asks again at once.
        // Zero means nothing is pending, so it waits for the rest of the second: 400 ms left
        // become 400000 microseconds.
        int c = msLeft > 0 ? sd_bus_process(p, nullptr) : -ETIMEDOUT;
        if (c == 0)
            c = sd_bus_wait(p, static_cast<uint64_t>(msLeft) * 1000);
        if (c < 0) {
            // Only running out of time marks the bus as silent; after another error a later call
            // may try to connect again.
            fSilent = c == -ETIMEDOUT || msNow() >= msEnd;
            sd_bus_unref(p);
            return false;
        }
    }
    if (sd_bus_add_object_vtable(p, nullptr, szReplyPath, szReplyInterface, vtable, nullptr) < 0) {
        sd_bus_unref(p);
        return false;
    }
    // Stored only after the greeting and the registration of the reply object, so that pbus never
    // names a connection on which an answer could not arrive.
    pbus = p;
    pidBus = getpid();
    return true;
}

std::string jsString(const std::string &str)
{
    // A JSON string is also a JavaScript literal: quotes and backslashes in the text are escaped
    // and cannot end the literal early.
    return json(str).dump();
}

// Runs a script whose body gives its answer with "return": false when no
// answer came within a second, else the answer in JSON.
bool run(const std::string &strBody, std::string *pstrAnswer)
{
    if (fSilent || !connected())
        return false;
    // The script sends its answer to this name, which belongs to this one connection.
    const char *pszUnique = nullptr;
    if (sd_bus_get_unique_name(pbus, &pszUnique) < 0 || pszUnique == nullptr)
        return false;
    const char *pszDir = getenv("XDG_RUNTIME_DIR");
    std::string strPath = std::string(pszDir != nullptr && *pszDir != '\0' ? pszDir : "/tmp") + "/vorbik-kwin-XXXXXX";
    // mkstemp writes the final name over the X characters, so it needs a writable buffer with its
    // own NUL.
    std::vector<char> path(strPath.begin(), strPath.end());
    path.push_back('\0');
    int fd = mkstemp(path.data());
    if (fd < 0)
        return false;
    // The same name loads and later unloads the script. The counter keeps the names of one process
    // apart: the third script of process 1234 is vorbik-1234-3.
    const std::string strName = "vorbik-" + std::to_string(getpid()) + "-" + std::to_string(++cScripts);
    // The inner function lets the body use "return"; the outer one keeps its variables out of the
    // global scope and sends the result as JSON text.
    const std::string strScript = "(function () {\n var answer = (function () {\n" + strBody +
                                  "\n })();\n callDBus(" + jsString(pszUnique) + ", " + jsString(szReplyPath) +
                                  ", " + jsString(szReplyInterface) + ", \"Reply\", JSON.stringify(answer));\n})();\n";
    bool fWritten = write(fd, strScript.data(), strScript.size()) == static_cast<ssize_t>(strScript.size());
    close(fd);
    bool fAnswered = false;
    fReplied = false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *preply = nullptr;
    // A short write becomes -EIO, which skips the start, the wait and the unloading; the file is
    // still removed at the end.
    int rc = fWritten ? sd_bus_call_method(pbus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                                           &error, &preply, "ss", path.data(), strName.c_str())
                      : -EIO;
    sd_bus_error_free(&error);
    sd_bus_message_unref(preply);
    if (rc >= 0) {
        error = SD_BUS_ERROR_NULL;
        rc = sd_bus_call_method(pbus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "start", &error, nullptr,
                                "");
        sd_bus_error_free(&error);
    }
    if (rc == -ETIMEDOUT)
        fSilent = true;
    // Calls to onReply are dispatched here. An answer that came while the start call was still
    // waiting has been queued by sd-bus and is handled in the first round.
    for (const long msEnd = msNow() + 1000; rc >= 0 && !fReplied && msNow() < msEnd;) {
        int c = sd_bus_process(pbus, nullptr);
        if (c < 0)
            break;
        if (c == 0)
            (void)sd_bus_wait(pbus, static_cast<uint64_t>(msEnd - msNow()) * 1000);
    }
    fAnswered = fReplied;
    // The script is unloaded whether or not it answered, so that it does not stay behind in KWin.
    if (rc >= 0) {
        error = SD_BUS_ERROR_NULL;
        (void)sd_bus_call_method(pbus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", &error,
                                 nullptr, "s", strName.c_str());
        sd_bus_error_free(&error);
    }
    (void)unlink(path.data());
    if (fAnswered)
        *pstrAnswer = strReply;
    return fAnswered;
}

// No answer gives a null value and unreadable text a discarded one. Neither passes the callers'
// checks for an array or a boolean, and neither throws.
json runJson(const std::string &strBody)
{
    std::string strAnswer;
    if (!run(strBody, &strAnswer))
        return json();
    return json::parse(strAnswer, nullptr, false);
}

// The clients as the scripts see them: KWin's id, the process, the title,
// minimised, active, the frame and the area of its output.
const char szClients[] =
    "var out = [];\n"
    "var cs = workspace.clientList();\n"
    "for (var i = 0; i < cs.length; i++) {\n"
    "  var c = cs[i];\n"
    "  if (!c.normalWindow) continue;\n"
    "  var g = c.frameGeometry, a = workspace.clientArea(KWin.FullScreenArea, c);\n"
    "  out.push({id: c.internalId.toString(), pid: c.pid, title: c.caption, min: c.minimized,\n"
    "            active: workspace.activeClient == c, fs: c.fullScreen,\n"
    "            x: g.x, y: g.y, cx: g.width, cy: g.height, ax: a.x, ay: a.y, acx: a.width, acy: a.height});\n"
    "}\n"
    "return out;\n";

// A body that acts on the client of that id, c in its text.
std::string onClient(const std::string &strId, const std::string &strAct)
{
    // The script returns true after acting and false when no client has the id. The id goes in as
    // a quoted literal, but strAct goes in as code, so callers must quote any text within it
    // themselves.
    return "var cs = workspace.clientList();\n"
           "for (var i = 0; i < cs.length; i++) {\n"
           "  var c = cs[i];\n"
           "  if (c.internalId.toString() == " +
           jsString(strId) + ") {\n" + strAct +
           "\n    return true;\n  }\n}\nreturn false;\n";
}

// Gives the known handle for an id already seen, else the next number. Counting starts at 1, which
// leaves 0 free to mean no window.
uint32_t handleOf(const std::string &strId)
{
    for (size_t i = 0; i < ids.size(); i++)
        if (ids[i] == strId)
            return static_cast<uint32_t>(i + 1);
    ids.push_back(strId);
    return static_cast<uint32_t>(ids.size());
}

std::string idOf(uint32_t window)
{
    return window >= 1 && window <= ids.size() ? ids[window - 1] : "";
}

// Like number and flag below, gives a neutral value when the key is missing or has another type,
// so that an incomplete client does not throw.
std::string text(const json &j, const char *pszKey)
{
    auto it = j.find(pszKey);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Read as a double because a frame may have fractions, then cut towards zero: 120.7 gives 120.
long number(const json &j, const char *pszKey)
{
    auto it = j.find(pszKey);
    return it != j.end() && it->is_number() ? static_cast<long>(it->get<double>()) : 0;
}

bool flag(const json &j, const char *pszKey)
{
    auto it = j.find(pszKey);
    return it != j.end() && it->is_boolean() && it->get<bool>();
}

void fill(const json &client, TILINGENTRY *pentry)
{
    *pentry = TILINGENTRY{};
    pentry->window = handleOf(text(client, "id"));
    pentry->pid = number(client, "pid");
    pentry->fHidden = flag(client, "min") ? 1 : 0;
    std::string strTitle = text(client, "title");
    size_t cch = std::min(strTitle.size(), sizeof pentry->szTitle - 1);
    // When the cut falls inside a UTF-8 character, steps back to its first byte. With room for 3
    // bytes, "ab" and a three-byte character keep only "ab". The entry was zeroed before, so the
    // NUL is already there.
    if (cch < strTitle.size())
        while (cch > 0 && (static_cast<unsigned char>(strTitle[cch]) & 0xC0) == 0x80)
            cch--;
    memcpy(pentry->szTitle, strTitle.data(), cch);
}

// A failed read and a desktop without windows both give an empty array, so callers can loop
// without a check.
json clients()
{
    json j = runJson(szClients);
    return j.is_array() ? j : json::array();
}

int open()
{
    if (stateOpen != -2)
        return stateOpen;
    // Set before the attempt, so that an exception on the way leaves the answer "no" instead of a
    // new attempt at each call.
    stateOpen = 0;
    std::string strAnswer;
    // A bus without KWin on it answers at once that it has none.
    if (run("return true;", &strAnswer))
        stateOpen = 1;
    else if (fSilent)
        stateOpen = -1;
    return stateOpen;
}

int tellsPids()
{
    return 1;
}

// The result of the last list, from which entry answers first, so that the details match the list
// the caller has just seen.
std::vector<TILINGENTRY> entriesRead;

// Gives the full count even when fewer fit: with five windows and cMax 2, two entries are written
// and 5 is returned.
size_t list(TILINGENTRY *pentries, size_t cMax)
{
    json all = clients();
    std::vector<TILINGENTRY> entries;
    // The active client first, then the others in KWin's order.
    for (int fActive = 1; fActive >= 0; fActive--)
        for (const json &client : all)
            if (flag(client, "active") == (fActive == 1)) {
                entries.emplace_back();
                fill(client, &entries.back());
            }
    entriesRead = entries;
    for (size_t i = 0; i < entries.size() && i < cMax; i++)
        pentries[i] = entries[i];
    return entries.size();
}

int entry(uint32_t window, TILINGENTRY *pentry)
{
    for (const TILINGENTRY &e : entriesRead)
        if (e.window == window) {
            *pentry = e;
            return 1;
        }
    // A handle missing from the last list is looked up among the windows as they stand now.
    for (const json &client : clients())
        if (text(client, "id") == idOf(window)) {
            fill(client, pentry);
            return 1;
        }
    return 0;
}

// Minimises the window and puts into pszRestore the script body that undoes it and activates the
// window. restore runs that text as it stands.
int hide(uint32_t window, char *pszRestore, size_t cbRestore)
{
    const std::string strId = idOf(window);
    if (strId.empty())
        return 0;
    const std::string strRestore = onClient(strId, "    c.minimized = false;\n    workspace.activeClient = c;");
    json answer = runJson(onClient(strId, "    c.minimized = true;"));
    if (!answer.is_boolean() || !answer.get<bool>() || strRestore.size() >= cbRestore)
        return 0;
    memcpy(pszRestore, strRestore.c_str(), strRestore.size() + 1);
    return 1;
}

// Success is judged by the client list, not by the script's answer: the window must be both active
// and not minimised within a second. A null pszRestore runs the same body that hide hands out.
int restore(uint32_t window, const char *pszRestore)
{
    const std::string strId = idOf(window);
    if (strId.empty())
        return 0;
    std::string strAnswer;
    (void)run(pszRestore != nullptr ? pszRestore
                                    : onClient(strId, "    c.minimized = false;\n    workspace.activeClient = c;"),
              &strAnswer);
    // The activation takes effect a moment later.
    for (const long msEnd = msNow() + 1000; msNow() < msEnd; sleepMs(20))
        for (const json &client : clients())
            if (text(client, "id") == strId && !flag(client, "min") && flag(client, "active"))
                return 1;
    return 0;
}

// Gives 1 when the script answered at all; a body from onClient that found no client also counts.
int runCommand(const char *pszBody)
{
    std::string strAnswer;
    return run(pszBody, &strAnswer) ? 1 : 0;
}

void prepare()
{
    strActiveBefore.clear();
    idsBefore.clear();
    for (const json &client : clients()) {
        idsBefore.insert(text(client, "id"));
        if (flag(client, "active"))
            strActiveBefore = text(client, "id");
    }
}

// Finds the first client that prepare did not see and whose process is one of the session's
// owners. A client without a process id reads as 0 and never matches.
bool sessionClient(const TILINGSESSION &session, json *pclient)
{
    for (const json &client : clients()) {
        if (idsBefore.count(text(client, "id")) != 0)
            continue;
        const long pid = number(client, "pid");
        for (size_t i = 0; i < session.cOwners; i++)
            if (pid > 0 && pid == session.ppidOwners[i]) {
                *pclient = client;
                return true;
            }
    }
    return false;
}

// Works in a fixed order: wait for the window, position it, set its state, then settle the focus.
// Gives 1 once the window has come, whatever the later scripts answer.
int place(const TILINGSESSION *psession, int (*pfnRuns)(long), long pidRuns)
{
    const TILINGSESSION &session = *psession;
    json client;
    bool fCame = false;
    for (const long msEnd = msNow() + msWindowComes; !fSilent && msNow() < msEnd; sleepMs(30)) {
        // The window is looked for before pfnRuns is asked, so one that is already there counts
        // even if its terminal has just ended.
        if ((fCame = sessionClient(session, &client)))
            break;
        if (pfnRuns != nullptr && !pfnRuns(pidRuns))
            break;
    }
    if (!fCame)
        return 0;
    const std::string strId = text(client, "id");
    // At most one state is chosen, with invisible before minimised, full screen and maximised. It
    // is applied after the positioning, so that the frame is measured in its normal state.
    std::string strAct;
    if (session.fInvisible)
        strAct = "c.skipTaskbar = true; c.skipSwitcher = true; c.skipPager = true; c.minimized = true;";
    else if (session.fMinimize)
        strAct = "c.minimized = true;";
    else if (session.fFullScreen)
        strAct = "c.fullScreen = true;";
    else if (session.fMaximize)
        strAct = "c.setMaximize(true, true);";
    if (session.fPosition && !session.fInvisible && !session.fMinimize && !session.fFullScreen) {
        // From the lower left corner of the output, as the desktop counts.
        const long ax = number(client, "ax"), ay = number(client, "ay"), acy = number(client, "acy");
        // KWin counts y downwards from the top. On an output at 0 with height 1080, a window 400
        // high asked for at y 100 gets 1080 - 100 - 400 = 580, and its lower edge is then 100
        // above the bottom.
        const long x = ax + session.x, y = ay + acy - session.y - session.cy;
        auto move = [&](long xTo, long yTo) {
            return runCommand(onClient(strId, "c.frameGeometry = {x: " + std::to_string(xTo) + ", y: " +
                                                  std::to_string(yTo) + ", width: " + std::to_string(session.cx) +
                                                  ", height: " + std::to_string(session.cy) + "};")
                                  .c_str());
        };
        (void)move(x, y);
        // A terminal may round its size to its cells, after a round trip:
        // the frame is read once it holds still, and moved by what its
        // lower left corner is off.
        long xGot = 0, yGot = 0, cyGot = 0, msSame = msNow();
        for (const long msEnd = msNow() + msSettles; msNow() < msEnd; sleepMs(20)) {
            json now;
            if (!sessionClient(session, &now) && (idsBefore.erase(strId), !sessionClient(session, &now)))
                break;
            long xNow = number(now, "x"), yNow = number(now, "y"), cyNow = number(now, "cy");
            // A change of place or height restarts the steady time. The wait ends early only when
            // the left edge is also where it was asked to be; otherwise it goes on to the limit.
            if (xNow != xGot || yNow != yGot || cyNow != cyGot) {
                xGot = xNow, yGot = yNow, cyGot = cyNow;
                msSame = msNow();
            } else if (msNow() - msSame >= msHolds && xGot == x) {
                break;
            }
        }
        // Asked for y 580 and height 400, the lower edge belongs at 980. If the terminal shrank to
        // 390, it lies at 970, and the window moves down by 10. A cyGot of 0 means that no frame
        // was read, so nothing is corrected.
        const long dyBottom = (y + session.cy) - (yGot + cyGot);
        if (cyGot > 0 && dyBottom != 0)
            (void)runCommand(onClient(strId, "c.frameGeometry = {x: " + std::to_string(x) + ", y: " +
                                                 std::to_string(yGot + dyBottom) + ", width: c.frameGeometry.width, "
                                                 "height: c.frameGeometry.height};")
                                 .c_str());
    }
    const bool fHidden = session.fInvisible || session.fMinimize;
    if (!strAct.empty())
        (void)runCommand(onClient(strId, strAct).c_str());
    // A background session hands the focus back to the client that prepare found active. If there
    // was none, the focus is left as it is.
    if (!fHidden && session.fBackground && !strActiveBefore.empty())
        (void)runCommand(onClient(strActiveBefore, "workspace.activeClient = c;").c_str());
    else if (!fHidden && !session.fBackground)
        (void)runCommand(onClient(strId, "workspace.activeClient = c;").c_str());
    return 1;
}

// Turns any exception, such as one from the JSON library or a failed allocation, into the
// fallback, so that none leaves through the table's function pointers. The fallback has the type
// that f returns.
template <class F>
auto guarded(F f, decltype(f()) fallback) -> decltype(f())
{
    try {
        return f();
    } catch (...) {
        return fallback;
    }
}

// The members are given by position and must keep the order of TILINGMODULE. The lambdas capture
// nothing, which lets them convert to plain function pointers.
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

// C linkage and default visibility keep the name findable in the built module. The table has
// static storage, so the caller must not free it.
extern "C" __attribute__((visibility("default"))) const TILINGMODULE *VorbikTilingModule(void)
{
    return &module;
}
