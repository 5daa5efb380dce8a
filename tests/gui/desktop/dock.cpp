// rumoxit-dock HEIGHT: a panel for the desktop tests, as a desktop's own panel is one: a dock
// window across the top of the first screen, HEIGHT pixels high, that reserves that strip
// (_NET_WM_STRUT_PARTIAL and _NET_WM_STRUT), so that the window manager leaves it out of the
// work area. It prints "ready" once it is mapped, and stays until it is ended (SIGTERM) or
// the X server goes.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

void SetCardinals(xcb_connection_t* c, xcb_window_t w, const char* name, const uint32_t* v,
                  uint32_t n) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(c, name), XCB_ATOM_CARDINAL, 32, n, v);
}

}  // namespace

int main(int argc, char** argv) {
    const int height = argc == 2 ? std::atoi(argv[1]) : 0;
    if (height <= 0) {
        std::fprintf(stderr, "usage: rumoxit-dock HEIGHT\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "rumoxit-dock: no X display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint16_t width = screen->width_in_pixels;
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t values[] = {0x303030, XCB_EVENT_MASK_EXPOSURE};  // a dark panel
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, width,
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const xcb_atom_t dock = Atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                        32, 1, &dock);
    // left, right, top, bottom, then the start and end of each strip along its edge.
    const uint32_t strut[12] = {0, 0, static_cast<uint32_t>(height),    0, 0, 0, 0,
                                0, 0, static_cast<uint32_t>(width - 1), 0, 0};
    SetCardinals(c, w, "_NET_WM_STRUT_PARTIAL", strut, 12);
    SetCardinals(c, w, "_NET_WM_STRUT", strut, 4);
    const char name[] = "rumoxit-dock";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof name - 1, name);
    xcb_map_window(c, w);
    xcb_flush(c);
    std::printf("ready\n");
    std::fflush(stdout);
    // Serves the X connection, so that the window manager sees a live client.
    while (xcb_generic_event_t* e = xcb_wait_for_event(c)) std::free(e);
    xcb_disconnect(c);
    return 0;
}
