// The program's top-level windows on the desktop: the owner a window is a transient of, and
// its frame centred on the screen.
//
// A window manager keeps a transient above its owner, so a modal box cannot be hidden by
// clicking the window it blocks; Qt tells the window manager (WM_TRANSIENT_FOR) for windows
// of a dialog type that have a transient parent.
//
// A window is centred by its frame, title bar included, not by its client area. The frame
// is known only once the window manager has put it on, after the window is first mapped;
// on X11 the window manager estimates it beforehand on request (_NET_REQUEST_FRAME_EXTENTS,
// answered in _NET_FRAME_EXTENTS). Where it gives no estimate the window is placed by the
// frame Qt knows and moved once more when its first frame turns out different. The window
// manager gives the frame in device pixels; Qt places windows in logical pixels, which differ
// from them by the scale factor (QT_SCALE_FACTOR, a high-DPI screen's).
//
// On Wayland a client neither places its windows nor learns where they are: the compositor
// does both, and knows alone how much room its panels leave. The program therefore runs
// through Xwayland where the session offers an X server, and on Wayland itself leaves the
// places to the compositor and asks for its maximised size where it needs the work area.
#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <functional>

class QScreen;
class QWidget;

namespace platform {

// Before the application object exists: chooses X11 (through Xwayland in a Wayland session)
// where an X server is offered (DISPLAY) and the user has not chosen a platform
// (QT_QPA_PLATFORM). The choice is the program's alone: RestoreWindowSystemChoice() takes it
// back out of the environment once the application object has been made, so that the
// programs it starts (the help viewer) choose as the session has them choose.
void ChooseWindowSystem();
void RestoreWindowSystemChoice();

// Whether the compositor, not the program, places the windows and decides the work area
// (Wayland).
bool CompositorPlacesWindows();

// The area of the window's screen that a window may fill, in logical pixels: the screen less
// the panels the window manager reserves for (_NET_WORKAREA on X11); the whole screen where
// nothing tells of panels.
QRect WorkArea(const QWidget* window);

// Whether WorkArea() is the room the desktop leaves: on X11 without a window manager, or with
// one that keeps _NET_WORKAREA. Where it is not (Wayland; an X11 window manager that keeps no
// work area, as weston's for Xwayland), a window learns the room only as the size it gets
// when maximised.
bool WorkAreaKnown();

// Calls `changed` from the event loop when the room of `window` may have changed: a screen's
// work area or size (a panel shown, moved or gone; a new resolution), and on X11 the frame the
// window manager gives the window (_NET_FRAME_EXTENTS). Lives as a child of `window`.
class WorkAreaWatch : public QObject {
  public:
    WorkAreaWatch(QWidget* window, std::function<void()> changed);
    ~WorkAreaWatch() override;

  private:
    class FrameFilter;
    void Follow(QScreen* screen);
    void Changed();

    QWidget* window_;
    std::function<void()> changed_;
    FrameFilter* frameFilter_ = nullptr;  // owned; installed on the application (X11 only)
    bool pending_ = false;
};

// Makes `window` a transient of `owner`'s window; takes effect when `window` is next shown
// (call it before the native window is mapped, as from a show event).
void SetTransientOwner(QWidget* window, const QWidget* owner);

// Tells the X11 window manager, in the Motif hints it reads, that `window` has a caption and
// a border and nothing else on its frame (no window menu, no minimise or maximise box) and may
// only be moved. Qt says so for the functions alone, leaving the decorations to the window
// manager. Call it before the window is mapped, as from a show event; nothing elsewhere.
void UseCaptionOnlyFrame(QWidget* window);

// The widths of the frame around the top-level `window` (left, top, right, bottom) in
// logical pixels: the real frame once the window manager has put it on, before that its
// estimate, else what Qt knows.
QMargins FrameMargins(QWidget* window);

// `extents` of a frame in device pixels as logical pixels at `scale` device pixels to one,
// each width rounded up.
QMargins LogicalFrame(const QMargins& extents, double scale);

// Places `window` so that its frame is centred on the available area of its screen. Call it
// while the window is being shown, before it is mapped (from its show event).
void CentreFrameOnScreen(QWidget* window);

// Puts `window` back where it stood (`client`, its client area as geometry() gave it when it
// was last hidden). A window manager may move an unmapped window by its frame's size (mutter
// puts it where its frame stood), so the place is set again before the window is mapped once
// more (call it from the show event). Nothing on Wayland, where the compositor places.
void RestorePlace(QWidget* window, const QRect& client);

}  // namespace platform
