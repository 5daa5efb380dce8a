#include "app/startup.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>
#include <QSessionManager>
#include <QTimer>

#include "Fdlg/fdlg.h"
#include "Flist/flist.h"
#include "Frmabout/frmabout.h"
#include "Frmmain/frmmain.h"
#include "platform/instanceplace.h"
#include "platform/qt/desktop.h"
#include "platform/qt/f1.h"
#include "platform/qt/pictures.h"
#include "platform/qt/qttexts.h"
#include "platform/regional.h"
#include "platform/settingspath.h"
#include "platform/utf8locale.h"
#include "search/pump.h"

namespace app {

namespace {

// Only the main window ends the program when it closes.
void KeepFromEndingProgram(QWidget* form) {
    form->setAttribute(Qt::WA_QuitOnClose, false);
}

// The end of the program as Qt delivers it: the session manager's "die" and the last
// window closed both come as a Quit event to the application.
class QuitWatch : public QObject {
  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::Quit) EndSession();
        return false;
    }
};

// On X11, a window destroyed by another client (xdotool windowclose, a window manager's
// kill) gets no close request: only its DestroyNotify tells.
class DestroyWatch : public QAbstractNativeEventFilter {
  public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
        if (frmStart && frmStart->internalWinId() == destroyed->window) {
            // Not inside the event dispatch: the end may show an error box.
            QTimer::singleShot(0, qApp, &MainWindowLost);
        }
        return false;
    }
};

}  // namespace

QString InstanceLockPath() {
    const std::string folder = platform::InstanceFolder();
    if (folder.empty()) return QString();
    const QByteArray file =
        QByteArray::fromStdString(platform::SettingsFileIdentity(platform::SettingsFilePath()));
    const QByteArray key = QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex();
    return QDir(QString::fromStdString(folder))
        .filePath(QStringLiteral("rumoxit-%1.lock").arg(QString::fromLatin1(key.left(32))));
}

std::unique_ptr<QLockFile> TakeInstanceLock() {
    const QString path = InstanceLockPath();
    // No place of the user's own for the mark proves nothing about another instance.
    if (path.isEmpty()) return std::make_unique<QLockFile>(QString());
    auto lock = std::make_unique<QLockFile>(path);
    // A lock is stale only when its process is gone, however long the instance has run.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) return lock;
    // A runtime directory we cannot write to proves nothing about another instance.
    if (lock->error() != QLockFile::LockFailedError) return std::make_unique<QLockFile>(QString());
    return nullptr;
}

void CreateForms() {
    frmStart = new TfrmStart;
    frmStart->ShowCentred();
    frmFlist = new TfrmFlist;
    AboutBox = new TAboutBox;
    frmDlg = new TfrmDlg;
    for (platform::TForm* form :
         std::initializer_list<platform::TForm*>{frmFlist, AboutBox, frmDlg}) {
        KeepFromEndingProgram(form);
        form->SetOwner(frmStart);
    }
}

void CommitSessionData() {
    if (frmStart && !frmStart->RunEnded()) frmStart->SaveHistoryReportingFailure();
}

void EndSession() {
    search::SearchAborted = 1;
    if (frmStart && !frmStart->RunEnded()) frmStart->close();
}

void MainWindowLost() {
    search::SearchAborted = 1;
    if (frmStart && !frmStart->RunEnded()) frmStart->EndOfRun();
    QCoreApplication::exit(0);
}

void DestroyForms() {
    delete frmDlg;
    delete AboutBox;
    delete frmFlist;
    delete frmStart;
}

int RunProgram(int argc, char** argv) {
    // Before Qt starts: window titles reach Xlib as UTF-8 whatever the locale.
    platform::UseUtf8CharacterType();
    const std::unique_ptr<QLockFile> lock = TakeInstanceLock();
    if (!lock) return 0;  // another instance runs: end at once, silently
    // X11 where the session offers it, for the windows' places, frames and modality.
    platform::ChooseWindowSystem();
    QApplication application(argc, argv);
    platform::RestoreWindowSystemChoice();
    platform::InstallQtJapanese();
    QApplication::setWindowIcon(QIcon(platform::pictures::ProgramIcon()));
    // The desktop entry the windows belong to (the Wayland app id), named after the AppStream
    // component id as the entry is.
    QGuiApplication::setDesktopFileName(QStringLiteral(RUMOXIT_APP_ID));
    platform::LoadRegionalFromLocale();
    platform::InstallF1Handler();
    CreateForms();
    QTimer::singleShot(0, qApp, &FinishInterruptedDeletions);
    // A request to save is not the end: that comes as the session manager's "die".
    QObject::connect(&application, &QGuiApplication::commitDataRequest,
                     [](QSessionManager&) { CommitSessionData(); });
    QuitWatch quitWatch;
    application.installEventFilter(&quitWatch);
    DestroyWatch destroyWatch;
    application.installNativeEventFilter(&destroyWatch);
    application.exec();
    application.removeNativeEventFilter(&destroyWatch);
    DestroyForms();
    return 0;
}

}  // namespace app
