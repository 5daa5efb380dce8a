// The progress dialog and the window timer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QTest>
#include <memory>

#include "Fdlg/fdlg.h"
#include "search/pump.h"
#include "ui_fdlg.h"

namespace {

// Compares pixels through QImage. The null check on `a` matters because two missing pictures would
// otherwise compare equal and pass.
bool SamePicture(const QPixmap& a, const QPixmap& b) {
    return !a.isNull() && a.toImage() == b.toImage();
}

// Gives each test its own dialog. The abort flag is a global that outlives the dialog, so it is
// cleared on both sides of a test and no press leaks into the next one.
class ProgressDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        search::SearchAborted = 0;
        dlg = std::make_unique<TfrmDlg>();
    }
    void TearDown() override { search::SearchAborted = 0; }

    Ui::TfrmDlg& ui() const { return dlg->UiForTesting(); }

    bool Shows(const QLabel* picture) const {
        return SamePicture(ui().Image1->pixmap(), picture->pixmap());
    }

    std::unique_ptr<TfrmDlg> dlg;
};

// Follows the phase by hand: from phase 1 a tick shows Image2 and the next shows Image3, which
// completes the cycle. The double-click then puts up Image4 with the phase still 1, so the
// following tick gives Image2 again.
TEST_F(ProgressDialog, FacesAlternateFromNeutralAndTheCryingFaceLastsOneTick) {
    EXPECT_TRUE(Shows(ui().Image3)) << "the smiling face before any tick";
    // Were these two pictures alike, the alternation checks below would pass whichever one was
    // showing.
    EXPECT_FALSE(SamePicture(ui().Image2->pixmap(), ui().Image3->pixmap()));
    dlg->ShowCentred();
    EXPECT_EQ(dlg->AnimPhase, 1);
    dlg->Timer1Timer();
    EXPECT_TRUE(Shows(ui().Image2));
    dlg->Timer1Timer();
    EXPECT_TRUE(Shows(ui().Image3));
    QTest::mouseDClick(ui().Image1, Qt::LeftButton);
    EXPECT_TRUE(Shows(ui().Image4));
    EXPECT_EQ(dlg->AnimPhase, 1) << "a double-click leaves the phase alone";
    dlg->Timer1Timer();
    EXPECT_TRUE(Shows(ui().Image2)) << "the alternation goes on without skipping a phase";
}

// The second click shows that the flag is set rather than toggled or counted: it stays 1.
TEST_F(ProgressDialog, AbortSetsTheFlagAndTheDialogStays) {
    dlg->ShowCentred();
    QTest::mouseClick(ui().BitBtn1, Qt::LeftButton);
    EXPECT_EQ(search::SearchAborted, 1);
    EXPECT_TRUE(dlg->isVisible());
    QTest::mouseClick(ui().BitBtn1, Qt::LeftButton);
    EXPECT_EQ(search::SearchAborted, 1);
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(ProgressDialog, AltWithTheAKeyPressesAbortInAnyLayout) {
    // Each row is one key press as a keyboard layout would report it. The first three agree only
    // in Alt and scan code 38, so neither the key code nor the text alone can decide.
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
        quint32 scanCode;
        QString text;
        bool presses;
    };
    const Case cases[] = {
        {"Latin layout", Qt::Key_A, Qt::AltModifier, 38, "a", true},
        {"kana mode: no Latin key code, the A key's scan code", Qt::Key_unknown, Qt::AltModifier,
         38, QStringLiteral(u"ﾁ"), true},
        {"Cyrillic layout", 0x0444, Qt::AltModifier, 38, QStringLiteral(u"ф"), true},
        {"A without Alt", Qt::Key_A, Qt::NoModifier, 38, "a", false},
        {"Alt with another key", Qt::Key_B, Qt::AltModifier, 56, "b", false},
    };
    dlg->ShowCentred();
    for (const Case& c : cases) {
        // A press leaves the flag at 1, so without this the rows that expect no press would
        // inherit it from the row before.
        search::SearchAborted = 0;
        // Built by hand because QTest::keyClick takes no scan code; the two zeros are the native
        // virtual key and modifiers.
        QKeyEvent press(QEvent::KeyPress, c.key, c.mods, c.scanCode, 0, 0, c.text);
        QApplication::sendEvent(ui().BitBtn1, &press);
        EXPECT_EQ(search::SearchAborted, c.presses ? 1 : 0) << c.what;
    }
}

// The stored caption keeps both ampersands while the button's text has one. With `latin` false the
// other one survives: "(&A&ﾁ)" is shown as "(A&ﾁ)".
TEST_F(ProgressDialog, CaptionKeepsBothAccessCharactersAndUnderlinesTheLatinOne) {
    EXPECT_EQ(dlg->BitBtn1Caption(), QStringLiteral(u"中止(&A&ﾁ)"));
    EXPECT_EQ(ui().BitBtn1->text(), QStringLiteral(u"中止(&Aﾁ)"));
    struct Case {
        QString caption;
        bool latin;
        QString shown;
    };
    const Case cases[] = {
        {QStringLiteral(u"中止(&A&ﾁ)"), false, QStringLiteral(u"中止(A&ﾁ)")},
        {QStringLiteral(u"&X&ｱ"), true, QStringLiteral(u"&Xｱ")},
        {QStringLiteral(u"&A&B"), true, QStringLiteral(u"&A&B")},  // no kana: not a pair
        {QStringLiteral(u"削除(&D)"), true, QStringLiteral(u"削除(&D)")},
    };
    for (const Case& c : cases) EXPECT_EQ(DualAccessDisplay(c.caption, c.latin), c.shown);
}

// A caption bar and nothing else on the frame; the pointer is the hourglass over the
// dialog and its text, and the arrow over what can be clicked: the Abort button and the
// face (which cries on a double-click).
TEST_F(ProgressDialog, CaptionOnlyFrameAndTheHourglassButOverAbortAndTheFace) {
    dlg->ShowCentred();
    const Qt::WindowFlags flags = dlg->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    QWidget* client = dlg->centralWidget();
    EXPECT_EQ(client->size(), QSize(106, 105));
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral(u"検索中"));
    const struct {
        const char* where;
        QPoint at;  // in the client area
        Qt::CursorShape pointer;
    } cases[] = {
        {"bare client area", {3, 100}, Qt::WaitCursor},
        {"the drive text", {12, 12}, Qt::WaitCursor},
        {"the Abort button", {53, 80}, Qt::ArrowCursor},
        {"the face", {53, 40}, Qt::ArrowCursor},
    };
    for (const auto& c : cases) {
        QWidget* under = client->childAt(c.at);
        // childAt returns null over the bare area, where the client widget's own cursor counts.
        EXPECT_EQ((under ? under : client)->cursor().shape(), c.pointer) << c.where;
    }
}

// A close request on the dialog on screen, as the window manager's close button sends it,
// presses Abort and leaves the dialog up; on the hidden dialog it stops the animation.
TEST_F(ProgressDialog, ACloseRequestOnScreenAbortsAndOnAHiddenDialogStopsTheTimer) {
    dlg->ShowCentred();
    // An arbitrary spot, so that centring again on the later show would change pos().
    const QPoint place(123, 77);
    dlg->move(place);
    QCloseEvent request;
    // Sent to the window handle, the route a window system's request takes, rather than by calling
    // close().
    QApplication::sendEvent(dlg->windowHandle(), &request);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(search::SearchAborted, 1);
    EXPECT_TRUE(dlg->Timer1.Enabled());
    // Hidden first, so that close() meets the dialog off screen, the case that stops the timer.
    dlg->hide();
    dlg->close();
    EXPECT_FALSE(dlg->Timer1.Enabled());
    // Moves the animation on by one tick, so the phase of 1 expected below has to come from the
    // new showing.
    dlg->Timer1Timer();
    dlg->ShowCentred();
    EXPECT_TRUE(dlg->Timer1.Enabled());
    EXPECT_EQ(dlg->Timer1.Interval(), 1000);
    EXPECT_EQ(dlg->AnimPhase, 1) << "the next tick shows the neutral face again";
    EXPECT_EQ(dlg->pos(), place) << "not centred again on a later show";
}

// Setting the same period must not restart the timer, a different one must, and zero disables it
// until a nonzero period is set.
TEST(WindowTimer, IntervalSemantics) {
    platform::TTimer timer;
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000);
    // Uses up about 30 ms of the 1000, leaving some 970. A restart would put the remaining time
    // back near 1000 and fail the check against 990.
    QTest::qWait(30);
    timer.SetInterval(1000);
    EXPECT_LT(timer.RemainingTime(), 990) << "the same period keeps the running beat";
    timer.SetInterval(5000);
    EXPECT_GT(timer.RemainingTime(), 1000) << "a different period restarts";
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Enabled());
    timer.SetInterval(0);
    EXPECT_FALSE(timer.Enabled());
    timer.SetInterval(1000);
    EXPECT_TRUE(timer.Enabled());
}

TEST(WindowTimer, TicksRunTheHandler) {
    platform::TTimer timer;
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    timer.SetInterval(5);
    // Waits in 10 ms steps for at most about 5 seconds, and stops early at the second tick. Two
    // ticks show that the timer repeats; qWait runs the event loop that delivers them.
    for (int i = 0; i < 500 && ticks < 2; ++i) QTest::qWait(10);
    EXPECT_GE(ticks, 2);
}

}  // namespace
