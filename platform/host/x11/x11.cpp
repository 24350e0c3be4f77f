// The X desktop's module: the connection and its atoms, set up once; the
// window manager's list of windows with each one's owner, title and task bar
// state; the minimise and the restore; and what a session window gets
// after it has come. Every request whose outcome matters is checked, and a
// window that vanished is an answer, not an error.
#include "x11module.h"
#include "icon.h"

#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint32_t ulNormalState = 1;   // ICCCM WM_STATE
constexpr uint32_t ulIconicState = 3;
constexpr int msStateChange = 1500;    // how long a window manager has to do a request
constexpr int msWindowComes = 10000;   // and a terminal to show its window
constexpr int msDisplayAnswers = 1000; // and the display to answer at all
constexpr int msSizeHolds = 150;       // a window's size that holds this long is the one it keeps
constexpr int msCornerHolds = 100;     // and its place

struct DESKTOP {
    xcb_connection_t *pconn = nullptr;
    xcb_ewmh_connection_t ewmh = {};
    xcb_screen_t *pscreen = nullptr;
    int iScreen = 0;
    xcb_atom_t atomWmState = XCB_NONE;
    xcb_atom_t atomWmChangeState = XCB_NONE;
    bool fRes = false;            // the server tells each client's pid ...
    bool fResSameIds = false;     // ... in this process's namespace
    std::string strHost;
};

DESKTOP *pDesktop = nullptr;

// The entries as the latest read of the list gave them: a query of one
// entry right after the list is read answers from here, without asking
// the server again for each.
std::vector<X11ENTRY> entriesRead;

// The icon for the next session window (empty: the usual icon), and the
// window that had the focus before it started.
std::vector<uint32_t> iconNext;
xcb_window_t windowFocusBefore = XCB_NONE;
std::vector<xcb_window_t> windowsBeforeStart;  // the top-level windows then

template <class T>
struct FREEREPLY {
    void operator()(T *p) const { free(p); }
};
template <class T>
using REPLY = std::unique_ptr<T, FREEREPLY<T>>;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

xcb_atom_t intern(xcb_connection_t *pconn, const char *pszName)
{
    REPLY<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(pconn, xcb_intern_atom(pconn, 0, static_cast<uint16_t>(strlen(pszName)), pszName), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

// The pid that the X server tells for the client of resource xid; 0 if none.
long resPidOf(xcb_res_query_client_ids_reply_t *preply)
{
    if (preply == nullptr)
        return 0;
    // Only the pid was asked for, so every value the server gives is one.
    for (auto it = xcb_res_query_client_ids_ids_iterator(preply); it.rem > 0; xcb_res_client_id_value_next(&it))
        if (xcb_res_client_id_value_value_length(it.data) >= 1)
            return static_cast<long>(*xcb_res_client_id_value_value(it.data));
    return 0;
}

xcb_res_query_client_ids_cookie_t askResPid(xcb_connection_t *pconn, xcb_window_t window)
{
    xcb_res_client_id_spec_t idspec = {window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    return xcb_res_query_client_ids(pconn, 1, &idspec);
}

// Whether the server's pids are this process's: it must tell our own.
void checkResIds(DESKTOP &d)
{
    const xcb_query_extension_reply_t *pext = xcb_get_extension_data(d.pconn, &xcb_res_id);
    d.fRes = pext != nullptr && pext->present;
    if (!d.fRes)
        return;
    xcb_window_t window = xcb_generate_id(d.pconn);
    xcb_create_window(d.pconn, 0, window, d.pscreen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    REPLY<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(d.pconn, askResPid(d.pconn, window), nullptr));
    d.fResSameIds = resPidOf(reply.get()) == getpid();
    xcb_destroy_window(d.pconn, window);
}

DESKTOP *open()
{
    const char *pszDisplay = getenv("DISPLAY");
    if (pszDisplay == nullptr || *pszDisplay == '\0')
        return nullptr;
    int iScreen = 0;
    xcb_connection_t *pconn = xcb_connect(nullptr, &iScreen);
    if (xcb_connection_has_error(pconn)) {
        xcb_disconnect(pconn);
        return nullptr;
    }
    auto pd = new DESKTOP;
    pd->pconn = pconn;
    pd->iScreen = iScreen;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(pconn));
    for (int i = 0; i < iScreen && it.rem > 0; i++)
        xcb_screen_next(&it);
    pd->pscreen = it.data;
    if (xcb_ewmh_init_atoms_replies(&pd->ewmh, xcb_ewmh_init_atoms(pconn, &pd->ewmh), nullptr) == 0 ||
        pd->pscreen == nullptr) {
        xcb_disconnect(pconn);
        delete pd;
        return nullptr;
    }
    pd->atomWmState = intern(pconn, "WM_STATE");
    pd->atomWmChangeState = intern(pconn, "WM_CHANGE_STATE");
    checkResIds(*pd);
    char szHost[256] = {};
    if (gethostname(szHost, sizeof szHost - 1) == 0)
        pd->strHost = szHost;
    return pd;
}

// A window manager is there when the root's check window names itself: one
// that was killed leaves its properties behind, pointing at nothing.
bool windowManagerUp(DESKTOP &d)
{
    xcb_window_t window = XCB_NONE, windowSelf = XCB_NONE;
    if (xcb_ewmh_get_supporting_wm_check_reply(&d.ewmh, xcb_ewmh_get_supporting_wm_check(&d.ewmh, d.pscreen->root),
                                               &window, nullptr) == 0)
        return false;
    return xcb_ewmh_get_supporting_wm_check_reply(&d.ewmh, xcb_ewmh_get_supporting_wm_check(&d.ewmh, window),
                                                  &windowSelf, nullptr) != 0 &&
           windowSelf == window;
}

// Some window manager runs, whether it keeps a list or not: the root's
// substructure is redirected to a client.
bool managed(DESKTOP &d)
{
    REPLY<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(d.pconn, xcb_get_window_attributes(d.pconn, d.pscreen->root), nullptr));
    return reply && (reply->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
}

// The window manager's list, the active window first, then the stacking
// order from the top down; false when no window manager keeps one.
bool managersList(DESKTOP &d, std::vector<xcb_window_t> *pwindows)
{
    if (!windowManagerUp(d))
        return false;
    xcb_get_property_cookie_t cookieList = xcb_ewmh_get_client_list(&d.ewmh, d.iScreen);
    xcb_get_property_cookie_t cookieStacking = xcb_ewmh_get_client_list_stacking(&d.ewmh, d.iScreen);
    xcb_get_property_cookie_t cookieActive = xcb_ewmh_get_active_window(&d.ewmh, d.iScreen);
    xcb_ewmh_get_windows_reply_t list;
    bool fList = xcb_ewmh_get_client_list_reply(&d.ewmh, cookieList, &list, nullptr) != 0;
    std::vector<xcb_window_t> stacking;
    xcb_ewmh_get_windows_reply_t stack;
    if (xcb_ewmh_get_client_list_stacking_reply(&d.ewmh, cookieStacking, &stack, nullptr) != 0) {
        stacking.assign(stack.windows, stack.windows + stack.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&stack);
    }
    xcb_window_t windowActive = XCB_NONE;
    if (xcb_ewmh_get_active_window_reply(&d.ewmh, cookieActive, &windowActive, nullptr) == 0)
        windowActive = XCB_NONE;
    if (!fList)
        return false;
    pwindows->assign(list.windows, list.windows + list.windows_len);
    xcb_ewmh_get_windows_reply_wipe(&list);
    // Where the user works: the active window, then the ones above the
    // others; a window the stacking order lacks keeps its place after them.
    auto rank = [&](xcb_window_t window) {
        if (window == windowActive)
            return size_t{0};
        auto it = std::find(stacking.rbegin(), stacking.rend(), window);
        return it == stacking.rend() ? stacking.size() + 1 : static_cast<size_t>(it - stacking.rbegin()) + 1;
    };
    std::stable_sort(pwindows->begin(), pwindows->end(),
                     [&](xcb_window_t a, xcb_window_t b) { return rank(a) < rank(b); });
    return true;
}

// The windows that a window manager has given a WM_STATE, among these.
std::vector<bool> haveWmState(DESKTOP &d, const std::vector<xcb_window_t> &windows)
{
    std::vector<xcb_get_property_cookie_t> cookies;
    for (xcb_window_t window : windows)
        cookies.push_back(xcb_get_property(d.pconn, 0, window, d.atomWmState, d.atomWmState, 0, 2));
    std::vector<bool> f;
    for (xcb_get_property_cookie_t cookie : cookies) {
        REPLY<xcb_get_property_reply_t> reply(xcb_get_property_reply(d.pconn, cookie, nullptr));
        f.push_back(reply && xcb_get_property_value_length(reply.get()) >= 4);
    }
    return f;
}

std::vector<xcb_window_t> childrenOf(DESKTOP &d, xcb_window_t window)
{
    std::vector<xcb_window_t> windows;
    REPLY<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(d.pconn, xcb_query_tree(d.pconn, window), nullptr));
    if (reply)
        windows.assign(xcb_query_tree_children(reply.get()),
                       xcb_query_tree_children(reply.get()) + xcb_query_tree_children_length(reply.get()));
    return windows;
}

// Without a window manager's list, the top-level windows from the top of
// the stack down: a root's child that has a WM_STATE, or else the client
// with one inside it (a frame of a manager that keeps no list); without
// any window manager, each root's child on the screen that is no pop-up.
std::vector<xcb_window_t> rootsWindows(DESKTOP &d)
{
    std::vector<xcb_window_t> children = childrenOf(d, d.pscreen->root);
    std::reverse(children.begin(), children.end());
    const bool fManaged = managed(d);
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (xcb_window_t window : children)
        cookies.push_back(xcb_get_window_attributes(d.pconn, window));
    std::vector<bool> fState = haveWmState(d, children);
    std::vector<xcb_window_t> windows;
    for (size_t i = 0; i < children.size(); i++) {
        REPLY<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(d.pconn, cookies[i], nullptr));
        if (!attrs || attrs->override_redirect || attrs->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        if (fState[i]) {
            windows.push_back(children[i]);
        } else if (fManaged) {
            std::vector<xcb_window_t> inside = childrenOf(d, children[i]);
            std::vector<bool> fInside = haveWmState(d, inside);
            for (size_t j = 0; j < inside.size(); j++)
                if (fInside[j]) {
                    windows.push_back(inside[j]);
                    break;
                }
        } else if (attrs->map_state == XCB_MAP_STATE_VIEWABLE) {
            windows.push_back(children[i]);
        }
    }
    return windows;
}

// The top-level windows, where the user works first.
std::vector<xcb_window_t> clientList(DESKTOP &d)
{
    std::vector<xcb_window_t> windows;
    if (!managersList(d, &windows))
        windows = rootsWindows(d);
    return windows;
}

uint32_t wmStateOf(DESKTOP &d, xcb_window_t window)
{
    REPLY<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        d.pconn, xcb_get_property(d.pconn, 0, window, d.atomWmState, d.atomWmState, 0, 2), nullptr));
    if (!reply || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<uint32_t *>(xcb_get_property_value(reply.get()));
}

// Whether a window is in a state of _NET_WM_STATE.
bool hasNetState(DESKTOP &d, xcb_window_t window, xcb_atom_t atom)
{
    xcb_ewmh_get_atoms_reply_t states;
    if (xcb_ewmh_get_wm_state_reply(&d.ewmh, xcb_ewmh_get_wm_state(&d.ewmh, window), &states, nullptr) == 0)
        return false;
    bool f = false;
    for (uint32_t i = 0; i < states.atoms_len; i++)
        f = f || states.atoms[i] == atom;
    xcb_ewmh_get_atoms_reply_wipe(&states);
    return f;
}

// Polls, a round trip each time, until fnDone holds or ms have passed.
template <class F>
bool waitFor(F fnDone, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (fnDone())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        sleepMs(10);
    }
}

// What one window of the list tells of itself.
struct WINDOWINFO {
    long pid = 0;
    std::string strTitle;
    bool fSkipTaskbar = false;
};

// Asks every window at once, then takes the answers in order: N windows
// cost one round trip.
std::vector<WINDOWINFO> infoOf(DESKTOP &d, const std::vector<xcb_window_t> &windows)
{
    struct COOKIES {
        xcb_get_property_cookie_t pid, machine, netName, name, state;
        xcb_res_query_client_ids_cookie_t res;
    };
    std::vector<COOKIES> cookies;
    for (xcb_window_t window : windows) {
        COOKIES c = {};
        c.pid = xcb_ewmh_get_wm_pid(&d.ewmh, window);
        c.machine = xcb_icccm_get_wm_client_machine(d.pconn, window);
        c.netName = xcb_ewmh_get_wm_name(&d.ewmh, window);
        c.name = xcb_icccm_get_wm_name(d.pconn, window);
        c.state = xcb_ewmh_get_wm_state(&d.ewmh, window);
        if (d.fRes)
            c.res = askResPid(d.pconn, window);
        cookies.push_back(c);
    }
    std::vector<WINDOWINFO> infos;
    for (const COOKIES &c : cookies) {
        WINDOWINFO info;
        uint32_t ulNetPid = 0;
        bool fNetPid = xcb_ewmh_get_wm_pid_reply(&d.ewmh, c.pid, &ulNetPid, nullptr) != 0;
        std::string strMachine;
        xcb_icccm_get_text_property_reply_t text;
        if (xcb_icccm_get_wm_client_machine_reply(d.pconn, c.machine, &text, nullptr) != 0) {
            strMachine.assign(text.name, text.name_len);
            xcb_icccm_get_text_property_reply_wipe(&text);
        }
        xcb_ewmh_get_utf8_strings_reply_t utf8;
        if (xcb_ewmh_get_wm_name_reply(&d.ewmh, c.netName, &utf8, nullptr) != 0) {
            info.strTitle.assign(utf8.strings, utf8.strings_len);
            xcb_ewmh_get_utf8_strings_reply_wipe(&utf8);
        }
        if (xcb_icccm_get_wm_name_reply(d.pconn, c.name, &text, nullptr) != 0) {
            if (info.strTitle.empty())
                info.strTitle.assign(text.name, text.name_len);
            xcb_icccm_get_text_property_reply_wipe(&text);
        }
        xcb_ewmh_get_atoms_reply_t states;
        if (xcb_ewmh_get_wm_state_reply(&d.ewmh, c.state, &states, nullptr) != 0) {
            for (uint32_t i = 0; i < states.atoms_len; i++)
                info.fSkipTaskbar = info.fSkipTaskbar || states.atoms[i] == d.ewmh._NET_WM_STATE_SKIP_TASKBAR;
            xcb_ewmh_get_atoms_reply_wipe(&states);
        }
        long pidRes = 0;
        if (d.fRes) {
            REPLY<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(d.pconn, c.res, nullptr));
            pidRes = resPidOf(reply.get());
        }
        // The server's word where it shares our ids; else the window's own,
        // for a window of this machine only.
        if (d.fRes && d.fResSameIds)
            info.pid = pidRes;
        else if (fNetPid && !strMachine.empty() && strMachine == d.strHost)
            info.pid = static_cast<long>(ulNetPid);
        infos.push_back(info);
    }
    return infos;
}

// A title cut to fit n bytes with its NUL, on a boundary of UTF-8 characters.
void copyTitle(char *pch, size_t cb, const std::string &strTitle)
{
    size_t cch = std::min(strTitle.size(), cb - 1);
    while (cch > 0 && cch < strTitle.size() && (static_cast<unsigned char>(strTitle[cch]) & 0xC0) == 0x80)
        cch--;
    memcpy(pch, strTitle.data(), cch);
    pch[cch] = '\0';
}

X11ENTRY entryOf(xcb_window_t window, const WINDOWINFO &info)
{
    X11ENTRY entry = {};
    entry.window = window;
    entry.pid = info.pid;
    entry.fSkipTaskbar = info.fSkipTaskbar;
    copyTitle(entry.szTitle, sizeof entry.szTitle, info.strTitle);
    return entry;
}

void sendToRoot(DESKTOP &d, xcb_window_t window, xcb_atom_t type, uint32_t ul0)
{
    xcb_client_message_event_t ev = {};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = type;
    ev.data.data32[0] = ul0;
    xcb_send_event(d.pconn, 0, d.pscreen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&ev));
}

void activate(DESKTOP &d, xcb_window_t window)
{
    xcb_ewmh_request_change_active_window(&d.ewmh, d.iScreen, window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                          XCB_CURRENT_TIME, XCB_NONE);
}

xcb_window_t activeWindow(DESKTOP &d)
{
    xcb_window_t window = XCB_NONE;
    if (xcb_ewmh_get_active_window_reply(&d.ewmh, xcb_ewmh_get_active_window(&d.ewmh, d.iScreen), &window, nullptr) == 0)
        return XCB_NONE;
    return window;
}

void setNetState(DESKTOP &d, xcb_window_t window, xcb_atom_t atom1, xcb_atom_t atom2 = XCB_NONE,
                 xcb_ewmh_wm_state_action_t action = XCB_EWMH_WM_STATE_ADD)
{
    xcb_ewmh_request_change_wm_state(&d.ewmh, d.iScreen, window, action, atom1, atom2,
                                     XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
}

// A terminal that remembers how its last window was (maximised, full
// screen) opens the next one so: the window has what the request asks for,
// and no more.
void dropStatesNotAskedFor(DESKTOP &d, xcb_window_t window, const X11SESSIONWINDOW &sw)
{
    bool fDropped = false;
    if (!sw.fMaximize && (hasNetState(d, window, d.ewmh._NET_WM_STATE_MAXIMIZED_VERT) ||
                          hasNetState(d, window, d.ewmh._NET_WM_STATE_MAXIMIZED_HORZ))) {
        setNetState(d, window, d.ewmh._NET_WM_STATE_MAXIMIZED_VERT, d.ewmh._NET_WM_STATE_MAXIMIZED_HORZ,
                    XCB_EWMH_WM_STATE_REMOVE);
        fDropped = true;
    }
    if (!sw.fFullScreen && hasNetState(d, window, d.ewmh._NET_WM_STATE_FULLSCREEN)) {
        setNetState(d, window, d.ewmh._NET_WM_STATE_FULLSCREEN, XCB_NONE, XCB_EWMH_WM_STATE_REMOVE);
        fDropped = true;
    }
    if (fDropped)
        waitFor([&] {
            return !hasNetState(d, window, d.ewmh._NET_WM_STATE_FULLSCREEN) &&
                   !hasNetState(d, window, d.ewmh._NET_WM_STATE_MAXIMIZED_VERT);
        }, msStateChange);
}

// The session's window: a top-level window that was not there before the
// start, of the likeliest of its owners, once a window manager (if one
// runs) has taken it. Of several such windows of one owner, the topmost.
xcb_window_t windowOfSession(DESKTOP &d, const X11SESSIONWINDOW &sw, long pid, int (*pfnRuns)(long))
{
    xcb_window_t windowFound = XCB_NONE;
    const bool fManaged = managed(d);
    waitFor(
        [&] {
            if (!pfnRuns(pid))
                return true;
            std::vector<xcb_window_t> windows = clientList(d);
            std::vector<WINDOWINFO> infos = infoOf(d, windows);
            size_t iOwnerFound = sw.cOwners;
            for (size_t i = 0; i < windows.size(); i++) {
                if (std::find(windowsBeforeStart.begin(), windowsBeforeStart.end(), windows[i]) !=
                    windowsBeforeStart.end())
                    continue;
                size_t iOwner = std::find(sw.ppidOwners, sw.ppidOwners + sw.cOwners, infos[i].pid) - sw.ppidOwners;
                if (iOwner < iOwnerFound && (!fManaged || wmStateOf(d, windows[i]) != 0)) {
                    iOwnerFound = iOwner;
                    windowFound = windows[i];
                }
            }
            return windowFound != XCB_NONE;
        },
        msWindowComes);
    return windowFound;
}

// The client's size as the X server has it now.
bool clientSize(DESKTOP &d, xcb_window_t window, long *pcx, long *pcy)
{
    REPLY<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(d.pconn, xcb_get_geometry(d.pconn, window), nullptr));
    if (!geo)
        return false;
    *pcx = geo->width;
    *pcy = geo->height;
    return true;
}

void moveResize(DESKTOP &d, xcb_window_t window, long x, long yTop, long cx, long cy)
{
    if (!windowManagerUp(d)) {
        // Nobody to ask: the window is configured as it stands.
        uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
        std::vector<uint32_t> values = {static_cast<uint32_t>(x), static_cast<uint32_t>(std::max(0L, yTop))};
        if (cx > 0) {
            mask |= XCB_CONFIG_WINDOW_WIDTH;
            values.push_back(static_cast<uint32_t>(cx));
        }
        if (cy > 0) {
            mask |= XCB_CONFIG_WINDOW_HEIGHT;
            values.push_back(static_cast<uint32_t>(cy));
        }
        xcb_configure_window(d.pconn, window, mask, values.data());
        return;
    }
    auto flags = static_cast<xcb_ewmh_moveresize_window_opt_flags_t>(
        XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y |
        (cx > 0 ? XCB_EWMH_MOVERESIZE_WINDOW_WIDTH : 0) | (cy > 0 ? XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT : 0));
    xcb_ewmh_request_moveresize_window(&d.ewmh, d.iScreen, window, XCB_GRAVITY_NORTH_WEST,
                                       XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, flags, static_cast<uint32_t>(x),
                                       static_cast<uint32_t>(std::max(0L, yTop)), static_cast<uint32_t>(std::max(1L, cx)),
                                       static_cast<uint32_t>(std::max(1L, cy)));
}

// The lower left corner of the window's frame as the server has it now,
// counted from the lower left corner of the screen.
bool frameCorner(DESKTOP &d, xcb_window_t window, const xcb_ewmh_get_extents_reply_t &extents, long *px, long *py)
{
    xcb_get_geometry_cookie_t cookieGeo = xcb_get_geometry(d.pconn, window);
    xcb_translate_coordinates_cookie_t cookieXy = xcb_translate_coordinates(d.pconn, window, d.pscreen->root, 0, 0);
    REPLY<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(d.pconn, cookieGeo, nullptr));
    REPLY<xcb_translate_coordinates_reply_t> xy(xcb_translate_coordinates_reply(d.pconn, cookieXy, nullptr));
    if (!geo || !xy)
        return false;
    // The window's own border, where it has one, is part of it.
    const long cBorder = geo->border_width;
    *px = xy->dst_x - static_cast<long>(extents.left) - cBorder;
    long yBottom = xy->dst_y + geo->height + static_cast<long>(extents.bottom) + cBorder;
    *py = static_cast<long>(d.pscreen->height_in_pixels) - yBottom;
    return true;
}

// Places the whole window, frame included, with (x, y) its lower left
// corner counted from the lower left corner of the screen.
void place(DESKTOP &d, xcb_window_t window, const X11SESSIONWINDOW &sw)
{
    xcb_ewmh_get_extents_reply_t extents = {};
    const bool fFramed = windowManagerUp(d);  // a window without one has no frame
    waitFor(
        [&] {
            return !fFramed || xcb_ewmh_get_frame_extents_reply(&d.ewmh, xcb_ewmh_get_frame_extents(&d.ewmh, window),
                                                                &extents, nullptr) != 0;
        },
        500);
    if (!fFramed) {
        // The window's own border is all the frame it has.
        REPLY<xcb_get_geometry_reply_t> geo(
            xcb_get_geometry_reply(d.pconn, xcb_get_geometry(d.pconn, window), nullptr));
        uint32_t cBorder = geo ? geo->border_width : 0;
        extents = {cBorder, cBorder, cBorder, cBorder};
    }
    const long cyScreen = static_cast<long>(d.pscreen->height_in_pixels);
    const long cyFrames = static_cast<long>(extents.top + extents.bottom);
    long cxClient = sw.cx - static_cast<long>(extents.left + extents.right);
    long cyClient = sw.cy - cyFrames;
    long cxBefore = 0, cyBefore = 0;
    (void)clientSize(d, window, &cxBefore, &cyBefore);
    moveResize(d, window, sw.x, cyScreen - sw.y - sw.cy, cxClient, cyClient);
    // A window manager may round the size to the terminal's character
    // cells, and a terminal may then fit itself to them once more: once the
    // size has changed and held still for a moment, the window moves, so
    // that its lower left corner is the one asked for at the height it got.
    long cxNow = cxBefore, cyNow = cyBefore;
    long cxSeen = -1, cySeen = -1;
    auto seen = std::chrono::steady_clock::now();
    waitFor(
        [&] {
            if (!clientSize(d, window, &cxNow, &cyNow))
                return true;
            auto now = std::chrono::steady_clock::now();
            if (cxNow != cxSeen || cyNow != cySeen) {
                cxSeen = cxNow;
                cySeen = cyNow;
                seen = now;
            }
            bool fChanged = cxNow != cxBefore || cyNow != cyBefore || (cxNow == cxClient && cyNow == cyClient);
            return fChanged && now - seen >= std::chrono::milliseconds(msSizeHolds);
        },
        700);
    long xAsked = sw.x, yTopAsked = cyScreen - sw.y - sw.cy;
    if (cyClient > 0 && cyNow != cyClient) {
        yTopAsked = cyScreen - sw.y - (cyNow + cyFrames);
        moveResize(d, window, xAsked, yTopAsked, 0, 0);
    }
    // Some managers put the frame a little apart from where they were asked
    // (by their own count of its borders, or a cell): once the corner holds
    // still, the window moves by what it is off, twice at most.
    for (int i = 0; i < 3; i++) {
        long xCorner = 0, yCorner = 0, xSeen = LONG_MIN, ySeen = LONG_MIN;
        auto seenCorner = std::chrono::steady_clock::now();
        bool fHeld = waitFor(
            [&] {
                if (!frameCorner(d, window, fFramed ? extents : xcb_ewmh_get_extents_reply_t{}, &xCorner, &yCorner))
                    return false;
                auto now = std::chrono::steady_clock::now();
                if (xCorner != xSeen || yCorner != ySeen) {
                    xSeen = xCorner;
                    ySeen = yCorner;
                    seenCorner = now;
                }
                return now - seenCorner >= std::chrono::milliseconds(msCornerHolds);
            },
            500);
        if (!fHeld || (xCorner == sw.x && yCorner == sw.y) || i == 2)
            break;
        xAsked -= xCorner - sw.x;
        yTopAsked += yCorner - sw.y;
        moveResize(d, window, xAsked, yTopAsked, 0, 0);
    }
}

// Takes the window off the screen and out of the task bar (ICCCM withdraw).
void withdraw(DESKTOP &d, xcb_window_t window)
{
    xcb_unmap_window(d.pconn, window);
    xcb_unmap_notify_event_t ev = {};
    ev.response_type = XCB_UNMAP_NOTIFY;
    ev.event = d.pscreen->root;
    ev.window = window;
    xcb_send_event(d.pconn, 0, d.pscreen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&ev));
}

// A round trip: every request sent so far has reached the server.
void sync(DESKTOP &d)
{
    free(xcb_get_input_focus_reply(d.pconn, xcb_get_input_focus(d.pconn), nullptr));
}

// Opens the desktop on a thread of its own, so that a display that accepts
// and never answers (a stopped server, a peer that is no X server, a
// connection that is never taken) holds vorbik up for a second at most.
// Such a thread is left behind, blocked, until the program ends.
int openBounded()
{
    struct OPENING {
        std::mutex mutex;
        std::condition_variable cv;
        bool fDone = false;
        DESKTOP *pd = nullptr;
    };
    auto popening = std::make_shared<OPENING>();
    std::thread([popening] {
        DESKTOP *pd = open();
        std::lock_guard<std::mutex> lock(popening->mutex);
        popening->pd = pd;
        popening->fDone = true;
        popening->cv.notify_one();
    }).detach();
    std::unique_lock<std::mutex> lock(popening->mutex);
    if (!popening->cv.wait_for(lock, std::chrono::milliseconds(msDisplayAnswers), [&] { return popening->fDone; }))
        return -1;
    pDesktop = popening->pd;
    return pDesktop != nullptr ? 1 : 0;
}

int openDesktop()
{
    static int state = 2;  // not tried
    if (state == 2) {
        const char *pszDisplay = getenv("DISPLAY");
        state = pszDisplay == nullptr || *pszDisplay == '\0' ? 0 : openBounded();
    }
    return state;
}

bool up()
{
    return openDesktop() == 1;
}

size_t list(X11ENTRY *pentries, size_t cMax)
{
    if (!up())
        return 0;
    DESKTOP &d = *pDesktop;
    std::vector<xcb_window_t> windows = clientList(d);
    std::vector<WINDOWINFO> infos = infoOf(d, windows);
    entriesRead.clear();
    for (size_t i = 0; i < windows.size(); i++) {
        entriesRead.push_back(entryOf(windows[i], infos[i]));
        if (i < cMax)
            pentries[i] = entriesRead.back();
    }
    return entriesRead.size();
}

int entry(uint32_t window, X11ENTRY *pentry)
{
    if (!up())
        return 0;
    for (const X11ENTRY &entry : entriesRead) {
        if (entry.window == window) {
            *pentry = entry;
            return 1;
        }
    }
    DESKTOP &d = *pDesktop;
    std::vector<xcb_window_t> windows = clientList(d);
    if (std::find(windows.begin(), windows.end(), window) == windows.end())
        return 0;
    *pentry = entryOf(window, infoOf(d, {window})[0]);
    return 1;
}

int showInTaskBar(uint32_t window, int fShow)
{
    if (!up())
        return 0;
    DESKTOP &d = *pDesktop;
    xcb_ewmh_request_change_wm_state(&d.ewmh, d.iScreen, window, fShow ? XCB_EWMH_WM_STATE_REMOVE : XCB_EWMH_WM_STATE_ADD,
                                     d.ewmh._NET_WM_STATE_SKIP_TASKBAR, XCB_NONE, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    return waitFor([&] { return hasNetState(d, window, d.ewmh._NET_WM_STATE_SKIP_TASKBAR) != (fShow != 0); },
                   msStateChange);
}

int minimize(uint32_t window)
{
    if (!up() || !managed(*pDesktop))  // without a window manager nothing minimises
        return 0;
    DESKTOP &d = *pDesktop;
    sendToRoot(d, window, d.atomWmChangeState, ulIconicState);
    return waitFor([&] { return wmStateOf(d, window) == ulIconicState; }, msStateChange);
}

int restore(uint32_t window)
{
    if (!up())
        return 0;
    DESKTOP &d = *pDesktop;
    xcb_map_window(d.pconn, window);
    activate(d, window);
    // A manager that keeps no list keeps no active window either.
    const bool fActive = windowManagerUp(d);
    return waitFor([&] { return wmStateOf(d, window) == ulNormalState && (!fActive || activeWindow(d) == window); },
                   msStateChange);
}

int prepare(const char *pszIconFile, char *pszReason, size_t cbReason)
{
    windowFocusBefore = up() ? activeWindow(*pDesktop) : XCB_NONE;
    windowsBeforeStart = up() ? clientList(*pDesktop) : std::vector<xcb_window_t>();
    iconNext.clear();
    std::string strReason;
    if (pszIconFile == nullptr || ReadIcon(pszIconFile, &iconNext, &strReason))
        return 1;
    snprintf(pszReason, cbReason, "%s", strReason.c_str());
    return 0;
}

int placeSessionWindow(long pid, const X11SESSIONWINDOW *psw, int (*pfnRuns)(long))
{
    std::vector<uint32_t> icon;
    icon.swap(iconNext);  // the icon is this window's alone
    if (!up())
        return 0;
    DESKTOP &d = *pDesktop;
    const X11SESSIONWINDOW &sw = *psw;
    xcb_window_t windowBefore = windowFocusBefore;
    xcb_window_t window = windowOfSession(d, sw, pid, pfnRuns);
    if (window == XCB_NONE)
        return 0;
    // A terminal that took the title may still have changed it (one cuts it
    // at a ';'): the window gets it as given either way.
    if (sw.pszTitle != nullptr && *sw.pszTitle != '\0' &&
        (!sw.fTitleTaken || infoOf(d, {window})[0].strTitle != sw.pszTitle)) {
        uint32_t cch = static_cast<uint32_t>(strlen(sw.pszTitle));
        xcb_ewmh_set_wm_name(&d.ewmh, window, cch, sw.pszTitle);
        xcb_icccm_set_wm_name(d.pconn, window, XCB_ATOM_STRING, 8, cch, sw.pszTitle);
    }
    if (!icon.empty())
        xcb_ewmh_set_wm_icon(&d.ewmh, XCB_PROP_MODE_REPLACE, window, static_cast<uint32_t>(icon.size()), icon.data());
    if (sw.fStatesElsewhere) {
        sync(d);
        return 1;
    }
    if (sw.fInvisible) {
        withdraw(d, window);
        waitFor([&] { return wmStateOf(d, window) != ulNormalState && wmStateOf(d, window) != ulIconicState; },
                msStateChange);
        sync(d);
        return 1;
    }
    dropStatesNotAskedFor(d, window, sw);
    if (sw.fPosition)
        place(d, window, sw);
    if (sw.fFullScreen && !sw.fFullScreenTaken)
        setNetState(d, window, d.ewmh._NET_WM_STATE_FULLSCREEN);
    if (sw.fMaximize)
        setNetState(d, window, d.ewmh._NET_WM_STATE_MAXIMIZED_VERT, d.ewmh._NET_WM_STATE_MAXIMIZED_HORZ);
    // Some managers ignore a terminal's own option for an iconic window, and
    // minimise it when asked once it is mapped.
    if (sw.fMinimize && managed(d) && wmStateOf(d, window) != ulIconicState) {
        sendToRoot(d, window, d.atomWmChangeState, ulIconicState);
        waitFor([&] { return wmStateOf(d, window) == ulIconicState; }, msStateChange);
    }
    if (!sw.fMinimize) {
        // The foreground session takes the focus; a background one leaves it
        // where it was.
        xcb_window_t windowFocus = sw.fBackground ? windowBefore : window;
        if (windowFocus != XCB_NONE) {
            activate(d, windowFocus);
            waitFor([&] { return activeWindow(d) == windowFocus; }, msStateChange);
        }
    }
    sync(d);
    return 1;
}

const X11MODULE module = {
    X11_MODULE_VERSION, openDesktop, list, entry, showInTaskBar, minimize, restore, prepare, placeSessionWindow,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const X11MODULE *VorbikX11Module(void)
{
    return &module;
}
