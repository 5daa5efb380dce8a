// The About box: its layout, Enter and Esc, the icon's double-click, and its place.

#include <QTimer>

#include "tests/gui/shell/shelltest.h"
#include "ui_frmabout.h"
#include "ui_frmmain.h"

namespace {

// Fixture for the modal About box. ShowModal blocks until the box ends, so a test's actions are
// passed to OpenWith and run from inside the modal loop.
class AboutBoxTest : public ShellTest {
  protected:
    // Runs `inside` once the box is up, then opens it; returns ShowModal's result. `inside`
    // must end the box, or the test ends it with OK after.
    int OpenWith(std::function<void()> inside) {
        // The timer can fire only once ShowModal runs its event loop, so it has to be started
        // before the call. The callback is copied into it.
        QTimer::singleShot(0, [inside] {
            // Key presses and focus checks need the box to be the active window first.
            EXPECT_TRUE(QTest::qWaitForWindowActive(AboutBox));
            inside();
            // Keeps a callback that leaves the box open from blocking the test for good; ShowModal
            // then returns the result of OK.
            if (AboutBox->isVisible()) AboutUi().OKButton->click();
        });
        return AboutBox->ShowModal();
    }
};

TEST_F(AboutBoxTest, IconNameVersionAndCreditStandInThePanel) {
    CreateSearchWindow();
    TAboutBox& a = *AboutBox;
    Ui::TAboutBox& ui = a.UiForTesting();
    EXPECT_EQ(a.windowTitle(), QStringLiteral(u"バージョン情報"));
    EXPECT_EQ(a.centralWidget()->size(), QSize(184, 138));
    EXPECT_EQ(ui.Panel1->geometry(), QRect(8, 8, 169, 89));
    EXPECT_EQ(ui.ProgramIcon->geometry(), QRect(8, 8, 32, 32));
    EXPECT_EQ(ui.ProgramIcon->pixmap().size(), QSize(32, 32));
    EXPECT_EQ(ui.OKButton->geometry(), QRect(54, 104, 77, 27));
    EXPECT_EQ(ui.OKButton->text(), QStringLiteral("OK"));
    EXPECT_TRUE(ui.OKButton->isDefault());
    struct Label {
        QLabel* label;
        QPoint at;
        QString text;
        int pixels;
        bool bold;
    };
    for (const Label& l : {Label{ui.ProductName, {48, 8}, "Rumoxit", 19, true},
                           Label{ui.Version, {64, 32}, "version 1.12", 13, false},
                           Label{ui.Copyright, {17, 56}, "Made for tidy disks", 13, true}}) {
        // Label positions count from the panel's corner, not the window's, so the parent is
        // checked along with them.
        EXPECT_EQ(l.label->parentWidget(), ui.Panel1);
        EXPECT_EQ(l.label->pos(), l.at);
        EXPECT_EQ(l.label->text(), l.text);
        // family() returns the name asked for, whether or not such a font is installed.
        EXPECT_EQ(l.label->font().family(), QStringLiteral("Liberation Serif"));
        EXPECT_EQ(l.label->font().pixelSize(), l.pixels);
        EXPECT_EQ(l.label->font().bold(), l.bold);
        // The label must be at least as wide as its text in the font really used, or the text
        // would be cut off.
        EXPECT_GE(l.label->width(), l.label->fontMetrics().horizontalAdvance(l.label->text()));
    }
    EXPECT_FALSE(ui.Copyright->text().isEmpty());
}

// Bounding box of the pixels of `image` for which `pick` holds.
template <typename Pick>
QRect PixelsWhere(const QImage& image, Pick pick) {
    // A default QRect is null and uniting with it yields the other rectangle, so the first hit
    // sets the box. With no hit the result stays empty.
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (pick(image.pixelColor(x, y))) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

TEST_F(AboutBoxTest, OkGlyphSitsTwoPixelsFromTheLeftCaptionCentredInTheRest) {
    CreateSearchWindow();
    QPushButton* ok = AboutUi().OKButton;
    // A plain red square stands in for the icon, so its pixels can be told from the caption and
    // the button's face.
    QPixmap solid(16, 16);
    solid.fill(Qt::red);
    ok->setIcon(QIcon(solid));
    AboutBox->ShowCentred();
    const QImage image = ok->grab().toImage();
    const QRect glyph = PixelsWhere(image, [](const QColor& c) { return c == QColor(Qt::red); });
    // The button is 27 pixels high, so the glyph's top is (27 - 16) / 2 = 5 in whole numbers.
    EXPECT_EQ(glyph, QRect(2, (27 - 16) / 2, 16, 16));
    const QRect caption = PixelsWhere(image, [](const QColor& c) {
        return c.red() < 90 && c.green() < 90 && c.blue() < 90;  // the black text
    });
    ASSERT_FALSE(caption.isEmpty());
    // The glyph ends at 2 + 16 = 18, and the middle of the remaining 59 pixels is 18 + 29 = 47.
    // Two pixels of tolerance allow for the shape of the letters.
    EXPECT_NEAR(caption.center().x(), 18 + (77 - 18) / 2, 2);
}

TEST_F(AboutBoxTest, EnterClosesWithOkEscDoesNothing) {
    CreateSearchWindow();
    bool openAfterEsc = false;
    bool focusOnOk = false;
    const int result = OpenWith([&] {
        focusOnOk = QApplication::focusWidget() == AboutUi().OKButton;
        QTest::keyClick(AboutBox, Qt::Key_Escape);
        // Recorded before Enter is pressed, since the box is gone by the time the checks run.
        openAfterEsc = AboutBox->isVisible();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    EXPECT_TRUE(focusOnOk);
    EXPECT_TRUE(openAfterEsc);
    EXPECT_EQ(result, platform::mrOk);
    EXPECT_FALSE(AboutBox->isVisible());
}

TEST_F(AboutBoxTest, SystemMenuCloseEndsItWithCancel) {
    CreateSearchWindow();
    EXPECT_EQ(OpenWith([] { AboutBox->close(); }), platform::mrCancel);
    // The main window must take input again after a cancelled box too.
    EXPECT_TRUE(frmStart->isEnabled());
}

TEST_F(AboutBoxTest, DoubleClickOnTheIconThanksTheUserOverTheOpenBox) {
    CreateSearchWindow();
    bool openDuringMessage = false;
    // Runs from the recorder's hook, at the moment the message would be on screen.
    onBox_ = [&] { openDuringMessage = AboutBox->isVisible(); };
    OpenWith([] {
        // A single click must bring up nothing; the one recorded box belongs to the double-click.
        QTest::mouseClick(AboutUi().ProgramIcon, Qt::LeftButton);
        QTest::mouseDClick(AboutUi().ProgramIcon, Qt::LeftButton);
    });
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, platform::BoxKind::Message);
    EXPECT_EQ(boxes_[0].text, QStringLiteral("Thank you for using this program."));
    // The caption is the file name of the executable path set in SetUp, without its folder.
    EXPECT_EQ(boxes_[0].caption, QStringLiteral("RUMOXIT.EXE"));
    EXPECT_TRUE(openDuringMessage);
}

TEST_F(AboutBoxTest, F1GivesNoHelp) {
    CreateSearchWindow();
    OpenWith([] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1); });
    // The help hook records requests, so an empty list means that F1 asked for none.
    EXPECT_TRUE(help_.empty());
}

}  // namespace
