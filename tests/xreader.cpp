// The X reader of the desktop tests and benchmark. Every reply may be
// missing (the window went away): each is checked and freed. Without a
// connection the lists are empty, and the windows of an empty list are
// never asked about.
#include "xreader.h"

#include <xcb/res.h>
#include <xcb/xcb_icccm.h>

#include <cstdlib>
#include <cstring>

// Each early return leaves fConnected_ false, which makes clients() and active() answer empty
// without asking the server. The flag is set last, once the screen, the EWMH atoms and WM_STATE
// have all been asked for.
XSERVER::XSERVER(const char *pszDisplay)
{
    pconn_ = xcb_connect(pszDisplay, nullptr);
    if (xcb_connection_has_error(pconn_) != 0)
        return;
    // The screen lies inside the setup data that the connection owns, so it is not freed and is
    // valid only until xcb_disconnect.
    pscreen_ = xcb_setup_roots_iterator(xcb_get_setup(pconn_)).data;
    if (pscreen_ == nullptr || xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(pconn_, &ewmh_), nullptr) == 0)
        return;
    atomWmState_ = atom("WM_STATE");
    fConnected_ = true;
}

XSERVER::~XSERVER()
{
    // Only a completed constructor filled ewmh_ with something to wipe.
    if (fConnected_)
        xcb_ewmh_connection_wipe(&ewmh_);
    // xcb_connect returns an object even when it fails, and that object too must be released here.
    xcb_disconnect(pconn_);
}

xcb_atom_t XSERVER::atom(const char *pszName)
{
    // The 0 is only_if_exists: a name the server doesn't know yet is created, so XCB_NONE here
    // means that the request failed.
    xcb_intern_atom_reply_t *preply = xcb_intern_atom_reply(
        pconn_, xcb_intern_atom(pconn_, 0, static_cast<uint16_t>(strlen(pszName)), pszName), nullptr);
    xcb_atom_t atom = preply != nullptr ? preply->atom : XCB_NONE;
    free(preply);
    return atom;
}

std::vector<xcb_window_t> XSERVER::clients()
{
    std::vector<xcb_window_t> windows;
    xcb_ewmh_get_windows_reply_t list;
    if (fConnected_ && xcb_ewmh_get_client_list_reply(&ewmh_, xcb_ewmh_get_client_list(&ewmh_, 0), &list, nullptr) != 0) {
        // The list points into the reply, so it is copied before the wipe frees it.
        windows.assign(list.windows, list.windows + list.windows_len);
        xcb_ewmh_get_windows_reply_wipe(&list);
    }
    return windows;
}

std::string XSERVER::title(xcb_window_t window)
{
    std::string str;
    xcb_ewmh_get_utf8_strings_reply_t utf8;
    if (xcb_ewmh_get_wm_name_reply(&ewmh_, xcb_ewmh_get_wm_name(&ewmh_, window), &utf8, nullptr) != 0) {
        // Property text has no terminating zero; the length bounds the copy.
        str.assign(utf8.strings, utf8.strings_len);
        xcb_ewmh_get_utf8_strings_reply_wipe(&utf8);
    }
    xcb_icccm_get_text_property_reply_t text;
    // An empty _NET_WM_NAME falls through to WM_NAME just as a missing one does.
    if (str.empty() && xcb_icccm_get_wm_name_reply(pconn_, xcb_icccm_get_wm_name(pconn_, window), &text, nullptr) != 0) {
        str.assign(text.name, text.name_len);
        xcb_icccm_get_text_property_reply_wipe(&text);
    }
    return str;
}

xcb_window_t XSERVER::windowTitled(const std::string &strTitle)
{
    // The match is exact, byte for byte, and with equal titles the first in the list's order wins.
    for (xcb_window_t window : clients())
        if (title(window) == strTitle)
            return window;
    return XCB_NONE;
}

xcb_window_t XSERVER::rootsWindowTitled(const std::string &strTitle)
{
    xcb_window_t windowFound = XCB_NONE;
    xcb_query_tree_reply_t *ptree = xcb_query_tree_reply(pconn_, xcb_query_tree(pconn_, pscreen_->root), nullptr);
    if (ptree == nullptr)
        return XCB_NONE;
    xcb_window_t *pwindows = xcb_query_tree_children(ptree);
    // The children are an array within ptree, so the loop ends through windowFound rather than a
    // return, and the tree is freed after it. The server lists children bottom to top: of equal
    // titles the lowest window wins.
    for (int i = 0; i < xcb_query_tree_children_length(ptree) && windowFound == XCB_NONE; i++)
        if (title(pwindows[i]) == strTitle)
            windowFound = pwindows[i];
    free(ptree);
    return windowFound;
}

uint32_t XSERVER::wmState(xcb_window_t window)
{
    // The length 2 counts 32-bit units: the state and the icon window, of which only the first is
    // read. A property that is absent or of another type gives a length of 0, hence state 0.
    xcb_get_property_reply_t *preply =
        xcb_get_property_reply(pconn_, xcb_get_property(pconn_, 0, window, atomWmState_, atomWmState_, 0, 2), nullptr);
    uint32_t ul = preply != nullptr && xcb_get_property_value_length(preply) >= 4
                      ? *static_cast<uint32_t *>(xcb_get_property_value(preply))
                      : 0;
    free(preply);
    return ul;
}

bool XSERVER::hasNetState(xcb_window_t window, xcb_atom_t atom)
{
    xcb_ewmh_get_atoms_reply_t states;
    if (xcb_ewmh_get_wm_state_reply(&ewmh_, xcb_ewmh_get_wm_state(&ewmh_, window), &states, nullptr) == 0)
        return false;
    bool f = false;
    for (uint32_t i = 0; i < states.atoms_len; i++)
        f = f || states.atoms[i] == atom;
    xcb_ewmh_get_atoms_reply_wipe(&states);
    return f;
}

xcb_window_t XSERVER::active()
{
    // Stays XCB_NONE if the reply fails.
    xcb_window_t window = XCB_NONE;
    if (fConnected_)
        (void)xcb_ewmh_get_active_window_reply(&ewmh_, xcb_ewmh_get_active_window(&ewmh_, 0), &window, nullptr);
    return window;
}

long XSERVER::pidOf(xcb_window_t window)
{
    // Any window of a client identifies that client; the mask asks for its process id alone.
    xcb_res_client_id_spec_t idspec = {window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t *preply =
        xcb_res_query_client_ids_reply(pconn_, xcb_res_query_client_ids(pconn_, 1, &idspec), nullptr);
    long pid = 0;
    if (preply != nullptr) {
        auto it = xcb_res_query_client_ids_ids_iterator(preply);
        // The reply may hold no id, or one without a value; both leave pid at 0.
        if (it.rem > 0 && xcb_res_client_id_value_value_length(it.data) >= 1)
            pid = *xcb_res_client_id_value_value(it.data);
        free(preply);
    }
    return pid;
}

// X counts y downwards from the top, the result upwards from the bottom. On a screen 1080 high, an
// 800x600 window without border at (100, 150), with extents left 1, right 1, top 20, bottom 1,
// gives cx 802, cy 621, x 99, yTop 130 and y = 1080 - (130 + 621) = 329.
XSERVER::GEOMETRY XSERVER::frameOf(xcb_window_t window)
{
    GEOMETRY g = {};
    xcb_get_geometry_reply_t *pgeo = xcb_get_geometry_reply(pconn_, xcb_get_geometry(pconn_, window), nullptr);
    xcb_translate_coordinates_reply_t *pxy = xcb_translate_coordinates_reply(
        pconn_, xcb_translate_coordinates(pconn_, window, pscreen_->root, 0, 0), nullptr);
    // Zeroed, so that a window without frame extents counts as having no frame.
    xcb_ewmh_get_extents_reply_t ext = {};
    (void)xcb_ewmh_get_frame_extents_reply(&ewmh_, xcb_ewmh_get_frame_extents(&ewmh_, window), &ext, nullptr);
    if (pgeo != nullptr && pxy != nullptr) {
        // The window's own border, where it has one, is part of it.
        const long cBorder = pgeo->border_width;
        g.cx = pgeo->width + ext.left + ext.right + 2 * cBorder;
        g.cy = pgeo->height + ext.top + ext.bottom + 2 * cBorder;
        // The translated origin lies inside the border, so the border is subtracted too. The cast
        // keeps the sum signed: an unsigned extent would wrap for a window at the screen's left
        // edge.
        g.x = pxy->dst_x - static_cast<long>(ext.left) - cBorder;
        long yTop = pxy->dst_y - static_cast<long>(ext.top) - cBorder;
        g.y = pscreen_->height_in_pixels - (yTop + g.cy);
    }
    free(pgeo);
    free(pxy);
    return g;
}

std::vector<uint32_t> XSERVER::icon(xcb_window_t window)
{
    std::vector<uint32_t> data;
    xcb_get_property_reply_t *preply = xcb_get_property_reply(
        pconn_, xcb_get_property(pconn_, 0, window, ewmh_._NET_WM_ICON, XCB_ATOM_CARDINAL, 0, 1 << 20), nullptr);
    if (preply != nullptr) {
        auto *pul = static_cast<uint32_t *>(xcb_get_property_value(preply));
        // The value length is in bytes, hence the division; a window without the property yields
        // an empty vector.
        data.assign(pul, pul + xcb_get_property_value_length(preply) / 4);
        free(preply);
    }
    return data;
}
