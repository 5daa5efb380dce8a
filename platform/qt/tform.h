// The form base: what every window of the program is built on.
//
// A TForm is a top-level window whose client area holds controls at fixed pixel positions
// (a form's stored layout, normally its Qt Designer .ui file, loaded by the derived class's
// constructor through Create()). It gives:
//   - Create(): loads the layout (the derived class's setupUi) and then runs FormCreate();
//   - ShowCentred(), Qt's show() (its first show centres the frame, below), raised and
//     activated; ShowModal(), a local loop that disables the program's other windows and
//     ends when the form closes or gets a modal result, returning that result. It is modal
//     to the window system too: the window manager is told, and the other windows get no
//     input, a close request from their title bar included;
//   - an owner (SetOwner) the form is a transient of, so that the window manager keeps it
//     above that window; a form with an owner should be of a dialog window type;
//   - FormCloseQuery() on every close request: close(), the window manager's close button,
//     and the end of the desktop session (QGuiApplication::commitDataRequest);
//   - centring its frame on the screen the first time the form is shown, its place kept
//     after (set again at every later show, whatever the window manager did with the
//     hidden window);
//   - a form of fixed size is never maximised, also where the frame offers the button
//     regardless (Qt's own frame on Wayland);
//   - a help context per window and per control (0 = none), used by the F1 handling.
#pragma once

#include <QMainWindow>
#include <QPointer>

class QEventLoop;
class QWidget;

namespace platform {

enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3 };

class TForm : public QMainWindow {
    Q_OBJECT
  public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    // Shows the form, raises it and makes it the active window; its first show centres its
    // frame on the screen (unless SetCentreOnFirstShow(false)).
    void ShowCentred();
    int ShowModal();
    void SetModalResult(int result);
    int GetModalResult() const { return modalResult_; }

    // Help context of the window itself (0 = none).
    void SetHelpContext(int context) { helpContext_ = context; }
    int HelpContext() const { return helpContext_; }

    // The help commands that the windows' Help menus and help buttons give: help on this
    // form (its help context), the help contents, the keyword search with nothing filled
    // in, and how to use help.
    void HelpOnFormClick();
    void HelpContentsClick();
    void HelpKeywordClick();
    void HelpOnHelpClick();

    // Fixes the client area (the central widget) at w x h pixels and the window around it,
    // menu bar included: the window cannot be resized.
    void SetFixedClientSize(int w, int h);

    // Whether the first show centres the window (true by default).
    void SetCentreOnFirstShow(bool centre) { centreOnFirstShow_ = centre; }

    // The window this form is a transient of (none by default).
    void SetOwner(QWidget* owner) { owner_ = owner; }

  protected:
    // Runs the creation handler after the layout is loaded.
    void Create();
    virtual void FormCreate() {}
    virtual void FormShow() {}
    // Returns whether the form may close.
    virtual bool FormCloseQuery() { return true; }
    virtual void FormResize() {}

    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    int modalResult_ = mrNone;
    int helpContext_ = 0;
    bool centreOnFirstShow_ = true;
    bool shownOnce_ = false;
    QRect keptPlace_;         // the client area when last hidden, logical pixels
    bool placeLost_ = false;  // moved by the window system since
    bool inModalLoop_ = false;
    QEventLoop* modalLoop_ = nullptr;  // the running ShowModal loop, owned by its stack frame
    QPointer<QWidget> owner_;

    void EndModalLoop();
};

// Help context of a control (0 = none; the default). Stored as a property of the widget.
void SetControlHelpContext(QWidget* control, int context);
int ControlHelpContext(const QWidget* control);

}  // namespace platform
