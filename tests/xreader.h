// What the desktop tests and the desktop benchmark read of an X server: the
// window manager's list of clients and, for each window, its title, state,
// owner, frame and icon, from a connection of their own.
#ifndef VORBIK_TESTS_XREADER_H
#define VORBIK_TESTS_XREADER_H

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdint>
#include <string>
#include <vector>

class XSERVER {
public:
    // Connects to the display named (null: DISPLAY); fConnected() tells
    // whether it answered.
    explicit XSERVER(const char *pszDisplay = nullptr);
    XSERVER(const XSERVER &) = delete;
    XSERVER &operator=(const XSERVER &) = delete;
    ~XSERVER();

    bool fConnected() const { return fConnected_; }
    xcb_connection_t *connection() const { return pconn_; }

    xcb_atom_t atom(const char *pszName);

    // The window manager's list (_NET_CLIENT_LIST), in its order.
    std::vector<xcb_window_t> clients();

    // _NET_WM_NAME, else WM_NAME.
    std::string title(xcb_window_t window);

    // The client window titled strTitle, or XCB_NONE.
    xcb_window_t windowTitled(const std::string &strTitle);

    // The root's child titled strTitle (a window without a window manager),
    // or XCB_NONE.
    xcb_window_t rootsWindowTitled(const std::string &strTitle);

    // WM_STATE: 1 normal, 3 iconic; 0 when the window manager set none.
    uint32_t wmState(xcb_window_t window);

    // Whether _NET_WM_STATE holds the atom.
    bool hasNetState(xcb_window_t window, xcb_atom_t atom);

    // _NET_ACTIVE_WINDOW.
    xcb_window_t active();

    // The process that the X server names as the window's client (the
    // X-Resource extension); 0 when it cannot tell.
    long pidOf(xcb_window_t window);

    // The whole window, frame included, with its lower left corner counted
    // from the lower left corner of the screen.
    struct GEOMETRY {
        long x, y, cx, cy;
    };
    GEOMETRY frameOf(xcb_window_t window);

    // _NET_WM_ICON: width, height and the pixels, for each image.
    std::vector<uint32_t> icon(xcb_window_t window);

private:
    xcb_connection_t *pconn_ = nullptr;
    xcb_ewmh_connection_t ewmh_ = {};
    xcb_screen_t *pscreen_ = nullptr;
    xcb_atom_t atomWmState_ = XCB_NONE;
    bool fConnected_ = false;
};

#endif
