#include "platform/qt/dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>

#include "platform/qt/application.h"
#include "platform/qt/desktop.h"
#include "platform/qt/qtext.h"
#include "platform/qt/styles.h"
#include "platform/qt/tform.h"
#include "platform/settingspath.h"

namespace platform {

namespace {

DialogHook& Hook() {
    static DialogHook hook;
    return hook;
}

// Program texts break lines with a carriage return (CR LF counts once).
QString BoxLines(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString BoxText(const std::string& sjis) {
    return BoxLines(SjisToQString(sjis));
}

// Lays the buttons out in the order they were added ("OK" before "ｷｬﾝｾﾙ"), whatever order
// the desktop's button layout would choose.
class InsertionOrderStyle : public ButtonLayoutStyle {
  public:
    explicit InsertionOrderStyle(QStyle* base)
        : ButtonLayoutStyle(QDialogButtonBox::WinLayout, base) {}
};

void KeepButtonOrder(QMessageBox& box) {
    if (auto* buttons = box.findChild<QDialogButtonBox*>()) {
        buttons->setStyle(SharedStyle<InsertionOrderStyle>());
    }
}

// A message box centred on the screen by its frame, and a transient of the window that
// opened it: the form shown modally, else the active window, else the main window.
class Box : public QMessageBox {
  public:
    Box() : owner_(Owner()) {}

  protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);  // sizes the box
        SetTransientOwner(this, owner_);
        CentreFrameOnScreen(this);
    }

  private:
    static QWidget* Owner() {
        if (QWidget* modal = QApplication::activeModalWidget()) return modal;
        if (QWidget* active = QApplication::activeWindow()) return active;
        return Application().MainForm;
    }

    QPointer<QWidget> owner_;
};

int RunBox(BoxKind kind, const QString& caption, const QString& text) {
    if (Hook()) return Hook()(kind, caption, text);
    Box box;
    // Only the main window ends the program: a message shown while it is hidden (at the end
    // of a search) must not end it when dismissed.
    box.setAttribute(Qt::WA_QuitOnClose, false);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton* cancel = nullptr;
    box.setIcon(kind == BoxKind::Message   ? QMessageBox::NoIcon
                : kind == BoxKind::Warning ? QMessageBox::Warning
                                           : QMessageBox::Critical);
    if (kind == BoxKind::Warning) {
        cancel = box.addButton(QStringLiteral(u"ｷｬﾝｾﾙ"), QMessageBox::RejectRole);
        box.setEscapeButton(cancel);
        KeepButtonOrder(box);
    } else {
        box.setEscapeButton(ok);
    }
    box.setDefaultButton(ok);
    box.exec();
    return box.clickedButton() == ok ? mrOk : mrCancel;
}

}  // namespace

QString ExecutableFileName() {
    return QFileInfo(QString::fromStdString(ExecutablePath())).fileName();
}

void ShowMessage(const std::string& sjisText) {
    RunBox(BoxKind::Message, ExecutableFileName(), BoxText(sjisText));
}

void ShowMessageUtf8(const std::string& utf8Text) {
    RunBox(BoxKind::Message, ExecutableFileName(), BoxLines(QString::fromStdString(utf8Text)));
}

int ShowWarning(const std::string& sjisText) {
    return RunBox(BoxKind::Warning, QStringLiteral(u"警告"), BoxText(sjisText));
}

void ShowError(const std::string& sjisText) {
    RunBox(BoxKind::Error, SjisToQString(Application().Title),
           BoxText(sjisText) + QStringLiteral(u"。"));
}

void SetDialogHookForTesting(DialogHook hook) {
    Hook() = std::move(hook);
}

}  // namespace platform
