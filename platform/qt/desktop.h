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
// frame Qt knows and moved once more when its first frame turns out different.
#pragma once

#include <QMargins>

class QWidget;

namespace platform {

// Makes `window` a transient of `owner`'s window; takes effect when `window` is next shown
// (call it before the native window is mapped, as from a show event).
void SetTransientOwner(QWidget* window, const QWidget* owner);

// The widths of the frame around the top-level `window` (left, top, right, bottom): the real
// frame once the window manager has put it on, before that its estimate, else what Qt knows.
QMargins FrameMargins(QWidget* window);

// Places `window` so that its frame is centred on the available area of its screen. Call it
// while the window is being shown, before it is mapped (from its show event).
void CentreFrameOnScreen(QWidget* window);

}  // namespace platform
