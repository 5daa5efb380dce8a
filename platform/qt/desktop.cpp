#include "platform/qt/desktop.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace platform {

namespace {

// Milliseconds the window manager has to answer a request for a frame estimate, and
// between two looks for its answer. Openbox answers within a millisecond.
constexpr int kEstimateWait = 500;
constexpr int kEstimateLook = 2;

// Set while the environment holds the platform this program chose for itself.
bool choseWindowSystem = false;

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_connection_t* X11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    const auto length = static_cast<uint16_t>(std::strlen(name));
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, length, name), nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

Reply<xcb_get_property_reply_t> Property(xcb_connection_t* c, xcb_window_t window,
                                         xcb_atom_t property, xcb_atom_t type, uint32_t words) {
    return {xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, words),
                                   nullptr),
            &std::free};
}

// The window's _NET_FRAME_EXTENTS (left, right, top, bottom) in device pixels, which the
// window manager sets when it frames the window or estimates its frame.
std::optional<QMargins> FrameExtents(xcb_connection_t* c, xcb_window_t window) {
    static const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");
    const auto reply = Property(c, window, extents, XCB_ATOM_CARDINAL, 4);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                    static_cast<int>(v[3]));
}

xcb_window_t RootOf(xcb_connection_t* c, xcb_window_t window) {
    Reply<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    return reply ? reply->root : xcb_window_t{XCB_WINDOW_NONE};
}

// Whether the running window manager lists `atom` among the hints it supports.
bool WindowManagerSupports(xcb_connection_t* c, xcb_window_t root, xcb_atom_t atom) {
    static const xcb_atom_t supported = Atom(c, "_NET_SUPPORTED");
    const auto reply = Property(c, root, supported, XCB_ATOM_ATOM, 1024);
    if (!reply || reply->format != 32) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, atoms + count, atom) != atoms + count;
}

// Whether a window manager that follows the desktop hints (EWMH) manages the screen of
// `root`.
bool WindowManagerRuns(xcb_connection_t* c, xcb_window_t root) {
    static const xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK");
    const auto reply = Property(c, root, check, XCB_ATOM_WINDOW, 1);
    return reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) == 4;
}

// Asks the window manager for the frame it will put around the unmapped `window`.
std::optional<QMargins> EstimatedFrame(xcb_connection_t* c, xcb_window_t window) {
    static const xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_window_t root = RootOf(c, window);
    if (root == XCB_WINDOW_NONE || !WindowManagerSupports(c, root, request)) return std::nullopt;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = request;
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    for (int waited = 0; waited < kEstimateWait; waited += kEstimateLook) {
        if (const std::optional<QMargins> frame = FrameExtents(c, window)) return frame;
        usleep(kEstimateLook * 1000);
    }
    return std::nullopt;
}

QMargins FrameQtKnows(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom()};
}

const QScreen* ScreenOf(const QWidget* window) {
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

// Device pixels to one logical pixel of the window: Qt's scale factor times the platform's.
double ScaleOf(QWidget* window) {
    return window->windowHandle() ? window->windowHandle()->devicePixelRatio()
                                  : window->devicePixelRatioF();
}

// Moves the window so that a frame of `frame` around it is centred on its screen.
void PlaceCentred(QWidget* window, const QMargins& frame) {
    if (!ScreenOf(window)) return;
    const QRect area = WorkArea(window);
    const QSize outer = window->size().grownBy(frame);
    const QPoint frameTopLeft = area.topLeft() + QPoint((area.width() - outer.width()) / 2,
                                                        (area.height() - outer.height()) / 2);
    // Placed by its client area, which the window manager then leaves where it is asked
    // to be (static gravity), the frame around it.
    window->setGeometry(QRect(frameTopLeft + QPoint(frame.left(), frame.top()), window->size()));
}

// Watches for the window's first exposure while it is shown (one that comes after it was
// hidden again is stale): if the frame it got is not the one it was centred for, centres it
// again. Deletes itself after.
class FirstFrameCheck : public QObject {
  public:
    FirstFrameCheck(QWidget* window, const QMargins& expected)
        : QObject(window), window_(window), expected_(expected) {
        window->windowHandle()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Expose || !window_ || !window_->isVisible() ||
            !window_->windowHandle() || !window_->windowHandle()->isExposed())
            return false;
        watched->removeEventFilter(this);
        const QMargins frame = FrameMargins(window_);
        if (frame != expected_) PlaceCentred(window_, frame);
        deleteLater();
        return false;
    }

  private:
    QPointer<QWidget> window_;
    QMargins expected_;
};

}  // namespace

void ChooseWindowSystem() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    // X11 first; Wayland after it, should the X server refuse the connection.
    qputenv("QT_QPA_PLATFORM",
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb" : "xcb;wayland");
    choseWindowSystem = true;
}

void RestoreWindowSystemChoice() {
    if (choseWindowSystem) qunsetenv("QT_QPA_PLATFORM");
    choseWindowSystem = false;
}

bool CompositorPlacesWindows() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QRect WorkArea(const QWidget* window) {
    const QScreen* screen = ScreenOf(window);
    return screen ? screen->availableGeometry() : QRect();
}

bool WorkAreaKnown() {
    if (CompositorPlacesWindows()) return false;
    xcb_connection_t* c = X11Connection();
    if (!c) return true;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen || !WindowManagerRuns(c, screen->root)) return true;
    static const xcb_atom_t workArea = Atom(c, "_NET_WORKAREA");
    return WindowManagerSupports(c, screen->root, workArea);
}

// Watches the X server's notices of a changed _NET_FRAME_EXTENTS on the watched window. Qt
// selects property changes on its top-level windows; the notice is left to Qt as well.
class WorkAreaWatch::FrameFilter : public QAbstractNativeEventFilter {
  public:
    explicit FrameFilter(WorkAreaWatch* watch) : watch_(watch) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
        const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
        xcb_connection_t* c = X11Connection();
        static const xcb_atom_t extents =
            c ? Atom(c, "_NET_FRAME_EXTENTS") : xcb_atom_t{XCB_ATOM_NONE};
        if (notify->atom == extents && watch_->window_->internalWinId() == notify->window)
            watch_->Changed();
        return false;
    }

  private:
    WorkAreaWatch* watch_;
};

WorkAreaWatch::WorkAreaWatch(QWidget* window, std::function<void()> changed)
    : QObject(window), window_(window), changed_(std::move(changed)) {
    for (QScreen* screen : QGuiApplication::screens()) Follow(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &WorkAreaWatch::Follow);
    if (X11Connection()) {
        frameFilter_ = new FrameFilter(this);
        qGuiApp->installNativeEventFilter(frameFilter_);
    }
}

WorkAreaWatch::~WorkAreaWatch() {
    if (!frameFilter_) return;
    if (qGuiApp) qGuiApp->removeNativeEventFilter(frameFilter_);
    delete frameFilter_;
}

void WorkAreaWatch::Follow(QScreen* screen) {
    connect(screen, &QScreen::availableGeometryChanged, this, &WorkAreaWatch::Changed);
    connect(screen, &QScreen::geometryChanged, this, &WorkAreaWatch::Changed);
}

// One call for a burst of notices, from the event loop rather than inside the dispatch of
// an X event.
void WorkAreaWatch::Changed() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        changed_();
    });
}

void SetTransientOwner(QWidget* window, const QWidget* owner) {
    if (!window || !owner || !owner->window()) return;
    window->winId();
    owner->window()->winId();
    window->windowHandle()->setTransientParent(owner->window()->windowHandle());
}

void UseCaptionOnlyFrame(QWidget* window) {
    xcb_connection_t* c = X11Connection();
    if (!c || !window) return;
    // flags, functions, decorations, input mode, status
    constexpr uint32_t kFunctionsAndDecorations = 0x1 | 0x2;
    constexpr uint32_t kMove = 0x4;
    constexpr uint32_t kBorderAndTitle = 0x2 | 0x8;
    const uint32_t hints[5] = {kFunctionsAndDecorations, kMove, kBorderAndTitle, 0, 0};
    static const xcb_atom_t motif = Atom(c, "_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window->winId()), motif,
                        motif, 32, 5, hints);
    xcb_flush(c);
}

QMargins FrameMargins(QWidget* window) {
    xcb_connection_t* c = X11Connection();
    if (!c || !window->testAttribute(Qt::WA_WState_Created)) return FrameQtKnows(window);
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (const std::optional<QMargins> frame = FrameExtents(c, id))
        return LogicalFrame(*frame, ScaleOf(window));
    if (const std::optional<QMargins> frame = EstimatedFrame(c, id))
        return LogicalFrame(*frame, ScaleOf(window));
    return FrameQtKnows(window);
}

QMargins LogicalFrame(const QMargins& extents, double scale) {
    if (!(scale > 0.0)) return extents;
    // Rounded up: a window placed by its client area then keeps its whole frame inside the
    // area it was placed in, at the cost of a gap below one logical pixel.
    const auto logical = [scale](int width) {
        return static_cast<int>(std::ceil(width / scale - 1e-9));
    };
    return {logical(extents.left()), logical(extents.top()), logical(extents.right()),
            logical(extents.bottom())};
}

void CentreFrameOnScreen(QWidget* window) {
    const QMargins frame = FrameMargins(window);
    PlaceCentred(window, frame);
    if (X11Connection() && window->windowHandle()) new FirstFrameCheck(window, frame);
}

void RestorePlace(QWidget* window, const QRect& client) {
    if (!client.isValid() || CompositorPlacesWindows()) return;
    window->setGeometry(client);
}

}  // namespace platform
