// rumoxit-probe: the real program (the same start-up, windows and search as RUMOXIT.EXE) with
// a line protocol on its standard input and output, so that a desktop test can drive it
// where no input can be injected (a Wayland compositor) and read the geometry the program
// itself has of its windows. Commands, one a line:
//   report N   answers "R N start ...", "R N flist ..." (see Describe) and "R N end"
//   search     selects the last drive and runs the search command (as SpeedButton2 does)
//   close      closes the result window (its cancel command)
//   menu       opens the search window's File menu (for a picture of it)
//   about      opens the About box (AboutA1), until it is closed with "close"
//   quit       closes the search window, which ends the program
// Rectangles are "x,y,width,height" in logical pixels; the list's and the scroll bar's are
// on the screen (where the window system tells the program its place; on Wayland within the
// window, whose own place is then 0,0).
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <string>

#include "Flist/flist.h"
#include "Frmabout/frmabout.h"
#include "Frmmain/frmmain.h"
#include "app/startup.h"
#include "platform/dirs.h"
#include "platform/qt/desktop.h"
#include "tests/support/controls.h"

namespace {

QString Rect(const QRect& r) {
    return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString OnScreen(const QWidget* w) {
    return Rect(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
}

bool Exposed(const QWidget* w) {
    return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
}

QString Describe(const char* name, platform::TForm* form) {
    return QStringLiteral("%1 visible=%2 exposed=%3 maximized=%4 frame=%5 client=%6 area=%7")
        .arg(QLatin1String(name))
        .arg(form->isVisible() ? 1 : 0)
        .arg(Exposed(form) ? 1 : 0)
        .arg(form->isMaximized() ? 1 : 0)
        .arg(Rect(form->frameGeometry()), Rect(form->geometry()), Rect(platform::WorkArea(form)));
}

void Reply(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Report(const QString& seq) {
    const QString r = QStringLiteral("R ") + seq + QLatin1Char(' ');
    if (frmStart)
        Reply(r + Describe("start", frmStart) + QStringLiteral(" platform=") +
              QGuiApplication::platformName());
    if (frmFlist) {
        Ui::TfrmFlist& ui = test_support::ResultUi();
        Reply(r + Describe("flist", frmFlist) +
              QStringLiteral(" list=%1 scroll=%2 scrollshown=%3 rows=%4 lines=%5 files=%6")
                  .arg(OnScreen(ui.ListBox1), OnScreen(ui.ScrollBar1))
                  .arg(ui.ScrollBar1->isVisible() ? 1 : 0)
                  .arg(PageRows)
                  .arg(ui.ListBox1->count())
                  .arg(frmFlist->FileCount));
    }
    Reply(r + QStringLiteral("end"));
}

void Search() {
    QListWidget* drives = test_support::StartUi().ListBox1;
    if (drives->count() == 0) return;
    drives->clearSelection();
    drives->item(drives->count() - 1)->setSelected(true);
    // Runs the whole search, the result window's modal loop included, from the event loop.
    QTimer::singleShot(0, frmStart, [] { frmStart->SpeedButton2Click(); });
}

// The result window by its cancel command, else the About box by its OK button, else an
// open menu.
void CloseTopForm() {
    if (frmFlist && frmFlist->isVisible()) {
        QTimer::singleShot(0, frmFlist, [] { frmFlist->SpeedButton2Click(); });
    } else if (AboutBox && AboutBox->isVisible()) {
        QTimer::singleShot(0, AboutBox, [] { test_support::AboutUi().OKButton->click(); });
    } else if (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
    }
}

void Command(const std::string& line) {
    const QString text = QString::fromStdString(line).trimmed();
    if (text.startsWith(QLatin1String("report "))) Report(text.mid(7));
    if (text == QLatin1String("search")) Search();
    if (text == QLatin1String("close")) CloseTopForm();
    if (text == QLatin1String("menu")) {
        Ui::TfrmStart& ui = test_support::StartUi();
        const QRect item = ui.MainMenu1->actionGeometry(ui.FileF1->menuAction());
        ui.FileF1->popup(ui.MainMenu1->mapToGlobal(item.bottomLeft()));
    }
    if (text == QLatin1String("about"))
        QTimer::singleShot(0, frmStart, [] { test_support::StartUi().AboutA1->trigger(); });
    if (text == QLatin1String("quit")) QTimer::singleShot(0, frmStart, [] { frmStart->close(); });
}

// Reads the commands as they come, from the event loop (modal loops included).
void ListenOnStandardInput() {
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
    static std::string pending;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        char buffer[512];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            notifier->setEnabled(false);
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            Command(line);
        }
    });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(ListenOnStandardInput)

int main(int argc, char** argv) {
    platform::RaiseOpenFileLimit();
    return app::RunProgram(argc, argv);
}
