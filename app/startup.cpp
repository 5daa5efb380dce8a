#include "app/startup.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>
#include <QSessionManager>
#include <QStandardPaths>

#include "Fdlg/fdlg.h"
#include "Flist/flist.h"
#include "Frmabout/frmabout.h"
#include "Frmmain/frmmain.h"
#include "platform/qt/f1.h"
#include "platform/qt/pictures.h"
#include "platform/regional.h"
#include "platform/settingspath.h"

namespace app {

namespace {

QString RuntimeDirectory() {
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty()) return xdg;
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

// Only the main window ends the program when it closes.
void KeepFromEndingProgram(QWidget* form) {
    form->setAttribute(Qt::WA_QuitOnClose, false);
}

}  // namespace

QString InstanceLockPath() {
    const QByteArray exe = QByteArray::fromStdString(platform::ExecutablePath());
    const QByteArray key = QCryptographicHash::hash(exe, QCryptographicHash::Sha256).toHex();
    return QDir(RuntimeDirectory()).filePath(QStringLiteral("rumoxit-%1.lock").arg(key.left(32)));
}

std::unique_ptr<QLockFile> TakeInstanceLock() {
    auto lock = std::make_unique<QLockFile>(InstanceLockPath());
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

void EndSession() {
    if (frmStart) frmStart->close();
}

void DestroyForms() {
    delete frmDlg;
    delete AboutBox;
    delete frmFlist;
    delete frmStart;
}

int RunProgram(int argc, char** argv) {
    const std::unique_ptr<QLockFile> lock = TakeInstanceLock();
    if (!lock) return 0;  // another instance runs: end at once, silently
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(platform::pictures::ProgramIcon()));
    platform::LoadRegionalFromLocale();
    platform::InstallF1Handler();
    CreateForms();
    // The end of the desktop session takes the same way as closing the main window.
    QObject::connect(&application, &QGuiApplication::commitDataRequest,
                     [](QSessionManager&) { EndSession(); });
    application.exec();
    DestroyForms();
    return 0;
}

}  // namespace app
