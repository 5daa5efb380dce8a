// The form base (modal showing, centring, close query) and the three message boxes as the
// user sees them.

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>

#include "platform/qt/application.h"
#include "platform/qt/desktop.h"
#include "platform/qt/f1.h"
#include "platform/qt/qtext.h"
#include "platform/qt/styles.h"
#include "tests/gui/shell/shelltest.h"

namespace {

using platform::TForm;

// A bare form with a close query that can refuse.
class Form : public TForm {
  public:
    Form() {
        setCentralWidget(new QWidget(this));
        SetFixedClientSize(120, 80);
    }
    bool allowClose = true;
    int closeQueries = 0;

  protected:
    bool FormCloseQuery() override {
        ++closeQueries;
        return allowClose;
    }
};

// The other forms are disabled, and the window system told that the form is modal (so
// that it passes no input to the others, not even a close request from their title bar).
TEST(FormBaseTest, ShowModalDisablesTheOtherFormsAndReturnsTheResult) {
    Form owner;
    owner.ShowCentred();
    Form modal;
    bool ownerDisabled = false;
    QWidget* modalToTheSystem = nullptr;
    QTimer::singleShot(0, [&] {
        ownerDisabled = !owner.isEnabled();
        if (modal.windowModality() == Qt::ApplicationModal)
            modalToTheSystem = QApplication::activeModalWidget();
        modal.SetModalResult(platform::mrAbort);
    });
    EXPECT_EQ(modal.ShowModal(), platform::mrAbort);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_EQ(modalToTheSystem, &modal);
    EXPECT_TRUE(owner.isEnabled());
    EXPECT_FALSE(modal.isVisible());
    EXPECT_EQ(modal.windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(FormBaseTest, ARefusedCloseKeepsTheModalLoopRunning) {
    Form modal;
    modal.allowClose = false;
    QTimer::singleShot(0, [&] {
        modal.close();
        EXPECT_TRUE(modal.isVisible());
        modal.allowClose = true;
        modal.close();
    });
    EXPECT_EQ(modal.ShowModal(), platform::mrCancel);
    EXPECT_EQ(modal.closeQueries, 2);
}

// A form with an owner is a transient of the owner's window while it is shown, so that a
// window manager keeps it above the owner.
TEST(FormBaseTest, AnOwnedFormIsATransientOfItsOwnerWhileShown) {
    Form owner;
    owner.ShowCentred();
    Form owned;
    owned.SetOwner(&owner);
    owned.ShowCentred();
    ASSERT_NE(owned.windowHandle(), nullptr);
    EXPECT_EQ(owned.windowHandle()->transientParent(), owner.windowHandle());
    owned.hide();
    EXPECT_EQ(owned.windowHandle()->transientParent(), nullptr);
}

TEST(FormBaseTest, HidingAModalFormEndsItsLoop) {
    Form owner;
    owner.ShowCentred();
    Form modal;
    QTimer::singleShot(0, [&] { modal.hide(); });
    EXPECT_EQ(modal.ShowModal(), platform::mrCancel);
    EXPECT_TRUE(owner.isEnabled());
}

TEST(FormBaseTest, CentredTheFirstTimeKeptInPlaceAfter) {
    Form form;
    form.ShowCentred();
    const QRect screen = form.screen()->availableGeometry();
    EXPECT_LE((form.frameGeometry().center() - screen.center()).manhattanLength(), 2);
    form.hide();
    form.move(screen.topLeft() + QPoint(10, 20));
    form.ShowCentred();
    EXPECT_EQ(form.pos(), screen.topLeft() + QPoint(10, 20));
}

// A form of fixed size is not maximised, though the frame (Qt's own, on Wayland) offers it; a
// form that may be resized is.
TEST(FormBaseTest, OnlyAResizableFormIsMaximised) {
    for (const bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "fixed" : "resizable");
        Form form;
        if (!fixed) form.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        form.ShowCentred();
        form.setWindowState(Qt::WindowMaximized);
        QCoreApplication::processEvents();
        EXPECT_EQ(form.isMaximized(), !fixed);
    }
}

// The frame's extents, which the window manager gives in device pixels, in Qt's logical
// pixels: rounded up, so that a frame placed by its client area stays inside its area.
TEST(FormBaseTest, FrameExtentsInLogicalPixels) {
    struct Case {
        double scale;
        QMargins logical;
    };
    const QMargins device(1, 23, 1, 4);
    for (const Case& c : {Case{1.0, device}, Case{2.0, QMargins(1, 12, 1, 2)},
                          Case{1.5, QMargins(1, 16, 1, 3)}, Case{3.0, QMargins(1, 8, 1, 2)}}) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(platform::LogicalFrame(device, c.scale), c.logical);
    }
}

TEST(FormBaseTest, HelpContextIsTheFirstNonzeroFromTheControlUp) {
    Form form;
    auto* group = new QWidget(form.centralWidget());
    auto* control = new QWidget(group);
    EXPECT_EQ(platform::HelpContextFor(control), 0);
    form.SetHelpContext(2000);
    EXPECT_EQ(platform::HelpContextFor(control), 2000);
    platform::SetControlHelpContext(group, 17);
    EXPECT_EQ(platform::HelpContextFor(control), 17);
    platform::SetControlHelpContext(control, 5);
    EXPECT_EQ(platform::HelpContextFor(control), 5);
}

// What the user sees of a message box.
struct BoxSeen {
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttonsLeftToRight;
    QString defaultButton;
    QString text;
    bool endsProgram = true;
    QPoint centre;
    QWindow* owner = nullptr;  // the window the box is a transient of
};

// Runs `show`, which puts up a message box; once the box is up, records it and ends it
// with `key`.
template <typename Show>
BoxSeen RunBox(Qt::Key key, Show show, int* result = nullptr) {
    BoxSeen seen;
    QTimer::singleShot(0, [&seen, key] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        seen.title = box->windowTitle();
        seen.icon = box->icon();
        seen.text = box->text();
        seen.endsProgram = box->testAttribute(Qt::WA_QuitOnClose);
        seen.centre = box->frameGeometry().center();
        seen.owner = box->windowHandle()->transientParent();
        QList<QAbstractButton*> buttons = box->buttons();
        std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
        for (QAbstractButton* b : buttons) seen.buttonsLeftToRight << b->text();
        if (box->defaultButton()) seen.defaultButton = box->defaultButton()->text();
        QTest::keyClick(box, key);
    });
    const int r = show();
    if (result) *result = r;
    return seen;
}

TEST(MessageBoxTest, PlainBoxHasNoIconOneOkAndTheExecutablesName) {
    platform::SetExecutablePathForTesting("/opt/x/RUMOXIT.EXE");
    Form active;  // in a corner: the box is centred on the screen, not over this window
    active.ShowCentred();
    active.move(active.screen()->availableGeometry().topLeft());
    ASSERT_TRUE(QTest::qWaitForWindowActive(&active));
    const BoxSeen seen = RunBox(Qt::Key_Escape, [] {
        platform::ShowMessage("first\rsecond\r\nthird");
        return 0;
    });
    platform::SetExecutablePathForTesting("");
    EXPECT_EQ(seen.title, QStringLiteral("RUMOXIT.EXE"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.buttonsLeftToRight, QStringList{"OK"});
    EXPECT_EQ(seen.text, QStringLiteral("first\nsecond\nthird"));
    EXPECT_FALSE(seen.endsProgram);  // dismissed while the main window is hidden
    EXPECT_LE((seen.centre - active.screen()->availableGeometry().center()).manhattanLength(), 4);
}

// A box is a transient of the window that opened it: the modal form while one is shown,
// else the active window, else the main window (shown or not).
TEST(MessageBoxTest, BoxesAreTransientsOfTheWindowThatOpenedThem) {
    Form main;
    main.ShowCentred();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    QWidget* const mainBefore = platform::Application().MainForm;
    platform::Application().MainForm = &main;
    const auto owner = [] {
        return RunBox(Qt::Key_Return,
                      [] {
                          platform::ShowMessage("?");
                          return 0;
                      })
            .owner;
    };
    EXPECT_EQ(owner(), main.windowHandle()) << "the active window";

    Form modal;
    QWindow* duringModal = nullptr;
    QTimer::singleShot(0, [&] {
        duringModal = owner();
        modal.SetModalResult(platform::mrOk);
    });
    modal.ShowModal();
    EXPECT_EQ(duringModal, modal.windowHandle()) << "the modal form";

    main.hide();
    QApplication::setActiveWindow(nullptr);
    EXPECT_EQ(owner(), main.windowHandle()) << "the hidden main window";
    platform::Application().MainForm = mainBefore;
}

TEST(MessageBoxTest, WarningBoxOffersOkThenCancelOkDefaultEscCancels) {
    const std::string question = platform::Sjis(u8"削除しますか？");
    struct Case {
        Qt::Key key;
        int result;
    };
    for (const Case c :
         {Case{Qt::Key_Escape, platform::mrCancel}, Case{Qt::Key_Return, platform::mrOk}}) {
        int result = -1;
        const BoxSeen seen = RunBox(
            c.key, [&] { return platform::ShowWarning(question); }, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(seen.title, QStringLiteral(u"警告"));
        EXPECT_EQ(seen.icon, QMessageBox::Warning);
        EXPECT_EQ(seen.buttonsLeftToRight, (QStringList{"OK", QStringLiteral(u"ｷｬﾝｾﾙ")}));
        EXPECT_EQ(seen.defaultButton, QStringLiteral("OK"));
        EXPECT_EQ(seen.text, QStringLiteral(u"削除しますか？"));
    }
}

TEST(MessageBoxTest, WarningBoxKeepsOkFirstWhateverTheDesktopsButtonOrder) {
    const QString before = QApplication::style()->name();
    // A desktop whose button order puts the cancel button first.
    QApplication::setStyle(new platform::ButtonLayoutStyle(QDialogButtonBox::GnomeLayout,
                                                           QStyleFactory::create(before)));
    const BoxSeen seen = RunBox(Qt::Key_Escape, [] { return platform::ShowWarning("?"); });
    QApplication::setStyle(before);
    EXPECT_EQ(seen.buttonsLeftToRight, (QStringList{"OK", QStringLiteral(u"ｷｬﾝｾﾙ")}));
}

TEST(MessageBoxTest, ErrorBoxHasTheTitleTheFullStopAndTheErrorIcon) {
    const BoxSeen seen = RunBox(Qt::Key_Return, [] {
        platform::ShowError(platform::Sjis(u8"/x/RUMOXIT.ini に書き込めません"));
        return 0;
    });
    EXPECT_EQ(seen.title, QStringLiteral("Rumoxit"));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.text, QStringLiteral(u"/x/RUMOXIT.ini に書き込めません。"));
}

// An error raised while a form is being created is shown, and the form is still made.
TEST(FormBaseTest, ErrorInTheCreationHandlerIsReportedAndCreationGoesOn) {
    class Failing : public TForm {
      public:
        explicit Failing(std::function<void()> fail) : fail_(std::move(fail)) { Create(); }

      protected:
        void FormCreate() override { fail_(); }

      private:
        std::function<void()> fail_;
    };
    std::vector<QString> texts;
    platform::SetDialogHookForTesting(
        [&](platform::BoxKind kind, const QString&, const QString& text) {
            EXPECT_EQ(kind, platform::BoxKind::Error);
            texts.push_back(text);
            return platform::mrOk;
        });
    Failing platformError([] { throw platform::PlatformError(platform::Sjis(u8"失敗")); });
    Failing outOfMemory([] { throw std::bad_alloc(); });
    platform::SetDialogHookForTesting(nullptr);
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral(u"失敗。"),
                                           QStringLiteral(u"メモリが足りません。")}));
}

}  // namespace
