#include "platform/qt/tform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHideEvent>
#include <QMoveEvent>
#include <QPointer>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <exception>
#include <new>
#include <vector>

#include "platform/qt/application.h"
#include "platform/qt/desktop.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/qtext.h"

namespace platform {

namespace {

constexpr const char* kHelpContextProperty = "rumoxitHelpContext";
// The states in which a window is as large as the screen lets it be.
constexpr Qt::WindowStates kLarge = Qt::WindowMaximized | Qt::WindowFullScreen;

// Disables every other form of the program for the life of a modal loop and gives each
// back its enabled state afterwards. Forms are tracked by QPointer: one may be deleted
// while the loop runs (at program end).
class OtherFormsDisabled {
  public:
    explicit OtherFormsDisabled(const QWidget* modal) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != modal && qobject_cast<TForm*>(w) && w->isEnabled()) {
                w->setEnabled(false);
                disabled_.emplace_back(w);
            }
        }
    }
    ~OtherFormsDisabled() {
        for (const QPointer<QWidget>& w : disabled_) {
            if (w) w->setEnabled(true);
        }
    }
    OtherFormsDisabled(const OtherFormsDisabled&) = delete;
    OtherFormsDisabled& operator=(const OtherFormsDisabled&) = delete;

  private:
    std::vector<QPointer<QWidget>> disabled_;
};

}  // namespace

// The first form created is the application's main window: help requests name it.
TForm::TForm(QWidget* parent) : QMainWindow(parent) {
    if (!Application().MainForm) Application().MainForm = this;
}

TForm::~TForm() {
    EndModalLoop();
    if (Application().MainForm == this) Application().MainForm = nullptr;
}

void TForm::SetFixedClientSize(int w, int h) {
    if (QWidget* client = centralWidget()) client->setFixedSize(w, h);
    const QWidget* menu = menuWidget();
    const int menuHeight = menu ? menu->sizeHint().height() : 0;
    setFixedSize(w, h + menuHeight);
}

void TForm::Create() {
    // An error raised by the creation handler is reported and creation goes on: the form
    // still exists and is shown as its layout says.
    try {
        FormCreate();
    } catch (const std::bad_alloc&) {
        ShowError(Sjis(u8"メモリが足りません"));
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

void TForm::ShowCentred() {
    show();
    raise();
    activateWindow();
}

int TForm::ShowModal() {
    modalResult_ = mrNone;
    QPointer<QWidget> previouslyActive = QApplication::activeWindow();
    {
        OtherFormsDisabled others(this);
        QEventLoop loop;
        modalLoop_ = &loop;
        inModalLoop_ = true;
        // Modal to the window system as well: the window manager is told, and Qt passes no
        // input to the other windows, their close requests included.
        setWindowModality(Qt::ApplicationModal);
        ShowCentred();
        if (isVisible() && modalResult_ == mrNone) loop.exec();
        inModalLoop_ = false;
        modalLoop_ = nullptr;
    }
    hide();
    setWindowModality(Qt::NonModal);
    if (previouslyActive && previouslyActive->isVisible()) previouslyActive->activateWindow();
    return modalResult_;
}

void TForm::SetModalResult(int result) {
    modalResult_ = result;
    if (result != mrNone) EndModalLoop();
}

void TForm::EndModalLoop() {
    if (modalLoop_) modalLoop_->quit();
}

void TForm::HelpOnFormClick() {
    Application().HelpCommand(HELP_CONTEXT, helpContext_);
}

void TForm::HelpContentsClick() {
    Application().HelpCommand(HELP_CONTENTS, 0);
}

void TForm::HelpKeywordClick() {
    // A null key: the keyword search opens with nothing filled in.
    Application().HelpCommand(HELP_PARTIALKEY, 0);
}

void TForm::HelpOnHelpClick() {
    Application().HelpCommand(HELP_HELPONHELP, 0);
}

void TForm::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    event->accept();
    if (inModalLoop_) {
        if (modalResult_ == mrNone) modalResult_ = mrCancel;
        EndModalLoop();
    }
}

void TForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (event->spontaneous()) return;  // restored from the task bar: not a show of ours
    SetTransientOwner(this, owner_);
    if (!shownOnce_) {
        shownOnce_ = true;
        if (centreOnFirstShow_) CentreFrameOnScreen(this);
    } else if (placeLost_) {
        RestorePlace(this, keptPlace_);
    }
    placeLost_ = false;
    FormShow();
}

// A modal form hidden without a result would leave the other forms disabled for good.
void TForm::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    if (!event->spontaneous()) {
        keptPlace_ = geometry();
        placeLost_ = false;
    }
    if (!event->spontaneous() && windowHandle()) windowHandle()->setTransientParent(nullptr);
    if (inModalLoop_ && !event->spontaneous()) {
        if (modalResult_ == mrNone) modalResult_ = mrCancel;
        EndModalLoop();
    }
}

void TForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

// The window system moved the hidden window: mutter puts an unmapped window where its frame
// stood. The program's own moves of a hidden form stand.
void TForm::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (event->spontaneous() && !isVisible()) placeLost_ = true;
}

void TForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    if (!(windowState() & kLarge) || minimumSize() != maximumSize()) return;
    // Not inside the state change's own dispatch.
    QTimer::singleShot(0, this, [this] {
        if (minimumSize() == maximumSize()) setWindowState(windowState() & ~kLarge);
    });
}

void SetControlHelpContext(QWidget* control, int context) {
    control->setProperty(kHelpContextProperty, context);
}

int ControlHelpContext(const QWidget* control) {
    return control->property(kHelpContextProperty).toInt();
}

}  // namespace platform
