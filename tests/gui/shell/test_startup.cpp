// Start-up: the windows' creation order, what the search window's creation handler leaves,
// and the single-instance rule with real processes of the built RUMOXIT.EXE.

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLockFile>
#include <QMenu>
#include <QProcess>
#include <QSet>
#include <QTranslator>
#include <QWindow>
#include <memory>

#include "Fdlg/fdlg.h"
#include "Flist/flist.h"
#include "app/startup.h"
#include "platform/qt/application.h"
#include "platform/qt/qttexts.h"
#include "tests/gui/shell/shelltest.h"
#include "tests/support/tempdir.h"
#include "ui_fdlg.h"
#include "ui_flist.h"
#include "ui_frmabout.h"
#include "ui_frmmain.h"

namespace {

using namespace Qt::StringLiterals;

// Notes each top-level form the first time it receives an event (setupUi's first child
// already sends one), and whether the search window was visible by then.
class CreationWatcher : public QObject {
  public:
    QStringList order;
    QList<bool> searchWindowShown;

  protected:
    bool eventFilter(QObject* watched, QEvent*) override {
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || !w->isWindow() || !w->objectName().startsWith('T') || seen_.contains(w)) {
            return false;
        }
        seen_.insert(w);
        order << w->objectName();
        searchWindowShown << (frmStart && frmStart->isVisible());
        return false;
    }

  private:
    QSet<QObject*> seen_;
};

class StartupTest : public ShellTest {
  protected:
    void TearDown() override {
        app::DestroyForms();
        ShellTest::TearDown();
    }
};

TEST_F(StartupTest, FormsAreCreatedInOrderWithTheSearchWindowShownFirst) {
    WriteIni("[Extensions]\r\nBAK=\r\n");
    CreationWatcher watcher;
    qApp->installEventFilter(&watcher);
    app::CreateForms();
    qApp->removeEventFilter(&watcher);
    EXPECT_EQ(watcher.order, (QStringList{"TfrmStart", "TfrmFlist", "TAboutBox", "TfrmDlg"}));
    EXPECT_EQ(watcher.searchWindowShown, (QList<bool>{false, true, true, true}));
    EXPECT_EQ(platform::Application().MainForm, frmStart);
    EXPECT_TRUE(frmStart->isVisible());
    EXPECT_FALSE(frmFlist->isVisible());
    EXPECT_FALSE(AboutBox->isVisible());
    EXPECT_FALSE(frmDlg->isVisible());
    // The creation handler's three steps: help file, history, drives.
    EXPECT_EQ(platform::Application().HelpFile(), "RUMOXIT.HLP");
    EXPECT_EQ(StartUi().ComboBox1->currentText(), QStringLiteral("BAK"));
    EXPECT_EQ(StartUi().ListBox1->count(), 2);
}

// Qt's own texts in the windows, as the program installs them at its start: the extension
// field's context menu and the scroll bars' menu in Japanese, whatever the locale.
TEST_F(StartupTest, QtsOwnTextsAreJapanese) {
    QTranslator* japanese = platform::InstallQtJapanese();
    ASSERT_NE(japanese, nullptr) << platform::QtJapaneseCatalogue().toStdString()
                                 << " (qt6-translations-l10n) cannot be loaded";
    app::CreateForms();
    const std::unique_ptr<QMenu> menu(StartUi().ComboBox1->lineEdit()->createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator()) texts << action->text().section('\t', 0, 0);
    }
    EXPECT_EQ(texts,
              (QStringList{u"元に戻す(&U)"_s, u"やり直す(&R)"_s, u"切り取り(&T)"_s, u"コピー(&C)"_s,
                           u"貼り付け(&P)"_s, u"削除"_s, u"すべてを選択"_s}));
    EXPECT_EQ(QCoreApplication::translate("QScrollBar", "Scroll here"), u"ここにスクロール"_s);
    QCoreApplication::removeTranslator(japanese);
    delete japanese;
}

// Closing the main window ends the program; the other windows keep it from nothing.
TEST_F(StartupTest, OnlyTheSearchWindowEndsTheProgram) {
    app::CreateForms();
    EXPECT_TRUE(frmStart->testAttribute(Qt::WA_QuitOnClose));
    for (QWidget* w : std::initializer_list<QWidget*>{frmFlist, AboutBox, frmDlg}) {
        EXPECT_FALSE(w->testAttribute(Qt::WA_QuitOnClose)) << w->objectName().toStdString();
    }
}

// The other three are dialog windows, each a transient of the search window while shown,
// so that a window manager keeps them above it.
TEST_F(StartupTest, TheOtherWindowsAreTransientsOfTheSearchWindow) {
    app::CreateForms();
    for (platform::TForm* form :
         std::initializer_list<platform::TForm*>{frmFlist, AboutBox, frmDlg}) {
        SCOPED_TRACE(form->objectName().toStdString());
        EXPECT_EQ(form->windowType(), Qt::Dialog);
        form->ShowCentred();
        EXPECT_EQ(form->windowHandle()->transientParent(), frmStart->windowHandle());
        form->hide();
    }
}

TEST_F(StartupTest, EndOfSessionTakesTheCloseWay) {
    app::CreateForms();
    StartUi().ComboBox1->addItem(QStringLiteral("LOG"));
    app::EndSession();
    EXPECT_FALSE(frmStart->isVisible());
    ASSERT_EQ(help_.size(), 1u);
    EXPECT_EQ(help_[0].command, platform::HELP_QUIT);
    EXPECT_EQ(ReadIni(), "[Extensions]\r\nLOG=\r\n");
    // The program's end after a close of its own does not close again.
    app::EndSession();
    EXPECT_EQ(help_.size(), 1u);
}

// A checkpoint of the session saves the history and leaves the program running; a failed
// save is shown, as at a close.
TEST_F(StartupTest, SessionCheckpointSavesWithoutEndingTheProgram) {
    app::CreateForms();
    StartUi().ComboBox1->addItem(QStringLiteral("LOG"));
    app::CommitSessionData();
    EXPECT_TRUE(frmStart->isVisible());
    EXPECT_TRUE(help_.empty());
    EXPECT_EQ(ReadIni(), "[Extensions]\r\nLOG=\r\n");
    StartUi().ComboBox1->addItem(QStringLiteral("ZIP"));
    platform::SetProfileWriteHookForTesting([](const std::string&) { return true; });
    app::CommitSessionData();
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(frmStart->isVisible());
    EXPECT_EQ(ReadIni(), "[Extensions]\r\nLOG=\r\n");
}

// F1 sends the window's own context: 2000 and 3000, nothing from the progress dialog or
// the About box. The request names the main window even while it is hidden.
TEST_F(StartupTest, F1GivesEachWindowsContext) {
    app::CreateForms();
    struct Case {
        platform::TForm* form;
        std::vector<int> contexts;
    };
    frmStart->hide();
    for (const Case& c :
         {Case{frmFlist, {3000}}, Case{frmDlg, {}}, Case{AboutBox, {}}, Case{frmStart, {2000}}}) {
        help_.clear();
        c.form->ShowCentred();
        ASSERT_TRUE(QTest::qWaitForWindowActive(c.form));
        QWidget* focus = c.form->focusWidget() ? c.form->focusWidget() : c.form;
        QTest::keyClick(focus, Qt::Key_F1);
        std::vector<int> sent;
        for (const auto& r : help_) {
            EXPECT_EQ(r.command, platform::HELP_CONTEXT);
            EXPECT_EQ(r.window, frmStart);
            sent.push_back(r.data);
        }
        EXPECT_EQ(sent, c.contexts) << c.form->objectName().toStdString();
        c.form->hide();
    }
}

// Real processes of RUMOXIT.EXE, from a copy in a folder of the test's own: its settings
// file, and so its mark of a running instance, are the test's alone.
class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(runtime_.path().empty());
        for (const std::string& dir : {runtime_.path(), otherRuntime_.path()}) {
            QFile::setPermissions(QString::fromStdString(dir),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        exe_ = QString::fromStdString(program_ / "RUMOXIT.EXE");
        ASSERT_TRUE(QFile::copy(QStringLiteral(RUMOXIT_EXE_PATH), exe_));
        // The lock path the children will use: this user's, for the copy's settings file.
        platform::SetExecutablePathForTesting(exe_.toStdString());
        lockPath_ = app::InstanceLockPath();
        platform::SetExecutablePathForTesting("");
        ASSERT_FALSE(lockPath_.isEmpty());
        locks_ << lockPath_;
    }
    void TearDown() override {
        for (auto& p : processes_) {
            p->kill();
            p->waitForFinished(10000);
        }
        for (const QString& lock : locks_) QFile::remove(lock);
    }

    // Starts `program` with XDG_RUNTIME_DIR set to `runtime`, or unset when it is empty.
    QProcess* Start(const QString& program, const std::string& runtime) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("XDG_RUNTIME_DIR");
        if (!runtime.empty()) env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime));
        p->setProcessEnvironment(env);
        p->setProgram(program);
        p->start();
        EXPECT_TRUE(p->waitForStarted(10000));
        processes_.push_back(std::move(p));
        return processes_.back().get();
    }
    QProcess* Start(const QString& program) { return Start(program, runtime_.path()); }

    // Waits until the lock file (the first copy's unless told) names `pid`.
    bool WaitForLockOf(qint64 pid, const QString& lockPath = QString()) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            qint64 owner = 0;
            QLockFile probe(lockPath.isEmpty() ? lockPath_ : lockPath);
            if (probe.getLockInfo(&owner, nullptr, nullptr) && owner == pid) return true;
            QTest::qWait(50);
        }
        return false;
    }

    // The second start ends at once, with status 0.
    static void EndsAtOnce(QProcess* second, const std::string& what) {
        ASSERT_TRUE(second->waitForFinished(30000)) << what;
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit) << what;
        EXPECT_EQ(second->exitCode(), 0) << what;
    }

    test_support::TempDir program_, runtime_, otherRuntime_;
    QString exe_;
    QString lockPath_;
    QStringList locks_;  // removed at the end: a killed instance leaves its lock
    std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(SingleInstanceTest, SecondStartEndsAtOnceWithStatusZeroAndTheFirstRunsOn) {
    QProcess* first = Start(exe_);
    ASSERT_TRUE(WaitForLockOf(first->processId()));

    // Started through a link, it is still the same program.
    const QString link = QString::fromStdString(runtime_ / "rumoxit");
    ASSERT_TRUE(QFile::link(exe_, link));
    for (const QString& program : {exe_, link}) EndsAtOnce(Start(program), program.toStdString());
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_TRUE(WaitForLockOf(first->processId()));
}

// One user, two sessions: another runtime directory, or none (an ssh-forwarded display,
// sudo -E, a shell without a login), is still the same user with the same settings file.
TEST_F(SingleInstanceTest, OneInstanceWhateverTheRuntimeDirectory) {
    QProcess* first = Start(exe_, runtime_.path());
    ASSERT_TRUE(WaitForLockOf(first->processId()));
    EndsAtOnce(Start(exe_, otherRuntime_.path()), "another runtime directory");
    EndsAtOnce(Start(exe_, ""), "no runtime directory");
    EXPECT_EQ(first->state(), QProcess::Running);
    first->kill();
    ASSERT_TRUE(first->waitForFinished(10000));
    QProcess* next = Start(exe_, "");
    EXPECT_TRUE(WaitForLockOf(next->processId())) << "started without one, it runs alone";
    EndsAtOnce(Start(exe_, otherRuntime_.path()), "beside one started without one");
}

// Another copy of the program, with a settings file of its own, runs beside the first.
TEST_F(SingleInstanceTest, ACopyWithASettingsFileOfItsOwnRunsBeside) {
    QProcess* first = Start(exe_);
    ASSERT_TRUE(WaitForLockOf(first->processId()));
    const QString copy = QString::fromStdString(otherRuntime_ / "RUMOXIT.EXE");
    ASSERT_TRUE(QFile::copy(exe_, copy));
    platform::SetExecutablePathForTesting(copy.toStdString());
    const QString copyLock = app::InstanceLockPath();
    platform::SetExecutablePathForTesting("");
    ASSERT_NE(copyLock, lockPath_);
    locks_ << copyLock;
    QProcess* second = Start(copy);
    EXPECT_TRUE(WaitForLockOf(second->processId(), copyLock));
    EXPECT_EQ(second->state(), QProcess::Running);
    EXPECT_EQ(first->state(), QProcess::Running);
}

// An instance that died leaves its lock behind; the next start takes it over and runs.
TEST_F(SingleInstanceTest, LockOfACrashedInstanceIsTakenOver) {
    QProcess* crashed = Start(exe_);
    ASSERT_TRUE(WaitForLockOf(crashed->processId()));
    crashed->kill();
    ASSERT_TRUE(crashed->waitForFinished(10000));
    ASSERT_TRUE(QFile::exists(lockPath_));
    QProcess* next = Start(exe_);
    EXPECT_TRUE(WaitForLockOf(next->processId()));
    EXPECT_EQ(next->state(), QProcess::Running);
}

}  // namespace
