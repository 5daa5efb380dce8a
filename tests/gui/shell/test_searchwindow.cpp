// The search window: its layout, the enabling rule, the three-byte limit of the extension
// field, the drive list, the help entries and F1, and the close.

#include <QClipboard>
#include <QLineEdit>
#include <QMenuBar>
#include <QTimer>

#include "platform/qt/application.h"
#include "platform/qt/qtext.h"
#include "tests/gui/shell/shelltest.h"
#include "tests/support/focuslook.h"
#include "tests/support/menutext.h"
#include "ui_frmabout.h"
#include "ui_frmmain.h"

namespace {

using Kind = platform::BoxKind;

// Messages() compares box texts with this string for equality, so the count covers this one
// message and a change of a single character here makes it zero.
const QString kTooLong = QStringLiteral(u"拡張子の指定が間違ってます。");

// The helpers look the controls up through StartUi() at each call and keep no pointer, so they
// still work after a test deletes the window and creates another. CreateSearchWindow() has to run
// before any of them.
class SearchWindowTest : public ShellTest {
  protected:
    // The click goes to the viewport because visualItemRect() answers in viewport coordinates. The
    // list uses extended selection, so a plain click selects the row alone, Shift extends the
    // selection to it and Ctrl toggles it. The row must exist, as item() gives null past the end.
    void ClickDrive(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QListWidget* list = StartUi().ListBox1;
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
    }
    // The button and the menu entry must agree at each query. A mismatch is recorded as a failure,
    // but the test goes on with the button's state.
    bool SearchEnabled() const {
        EXPECT_EQ(StartUi().SpeedButton2->isEnabled(), StartUi().SerchS1->isEnabled());
        return StartUi().SpeedButton2->isEnabled();
    }
    QLineEdit* Edit() const { return StartUi().ComboBox1->lineEdit(); }
    // The count runs over the boxes recorded so far, so a test that expects no further message
    // checks that the number stays the same, not that it is zero.
    int Messages() const {
        return static_cast<int>(std::count_if(boxes_.begin(), boxes_.end(), [](const auto& b) {
            return b.kind == Kind::Message && b.text == kTooLong;
        }));
    }
};

TEST_F(SearchWindowTest, ControlsStandInTheirPlacesWithTheirCaptions) {
    CreateSearchWindow();
    // What text means depends on the control: the tool tip of a tool button, the title of a group
    // box, the caption of a check box. For other controls it is not compared and stays empty.
    struct Row {
        QWidget* control;
        QWidget* parent;
        QRect geometry;
        QString text;
    };
    TfrmStart& f = *frmStart;
    Ui::TfrmStart& ui = f.UiForTesting();
    // Positions are relative to the parent. ComboBox1 at x 112 in a group box at x 8 therefore
    // stands at x 120 of the central widget. DriveComboBox1 starts at x 200 in a box 193 wide, so
    // it lies outside its parent's area, besides being expected hidden below.
    const Row rows[] = {
        {ui.Panel1, f.centralWidget(), {0, 0, 213, 41}, {}},
        {ui.SpeedButton1, ui.Panel1, {16, 8, 25, 25}, QStringLiteral(u"終了")},
        {ui.SpeedButton2, ui.Panel1, {48, 8, 25, 25}, QStringLiteral(u"検索開始")},
        {ui.SpeedButton3, ui.Panel1, {104, 8, 25, 25}, QStringLiteral(u"ヘルプ")},
        {ui.GroupBox1, f.centralWidget(), {8, 48, 193, 81}, QStringLiteral(u"検索するドライブ")},
        {ui.DriveComboBox1, ui.GroupBox1, {200, 8, 9, 19}, {}},
        {ui.ListBox1, ui.GroupBox1, {8, 16, 177, 57}, {}},
        {ui.GroupBox3, f.centralWidget(), {8, 136, 193, 65}, QStringLiteral(u"検索条件")},
        {ui.ComboBox1, ui.GroupBox3, {112, 40, 73, 20}, {}},
        {ui.CheckBox1, ui.GroupBox3, {8, 16, 113, 17}, QStringLiteral(u"同一ファイル名")},
        {ui.CheckBox2, ui.GroupBox3, {8, 40, 97, 17}, QStringLiteral(u"拡張子を指定")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.control->objectName().toStdString());
        EXPECT_EQ(row.control->parentWidget(), row.parent);
        EXPECT_EQ(row.control->geometry(), row.geometry);
        if (auto* tool = qobject_cast<QToolButton*>(row.control)) {
            EXPECT_EQ(tool->toolTip(), row.text);
            EXPECT_FALSE(tool->icon().isNull());
        } else if (auto* box = qobject_cast<QGroupBox*>(row.control)) {
            EXPECT_EQ(box->title(), row.text);
            EXPECT_TRUE(box->font().bold());
        } else if (auto* check = qobject_cast<QCheckBox*>(row.control)) {
            EXPECT_EQ(check->text(), row.text);
        }
        EXPECT_EQ(row.control->font().family(), QStringLiteral("IPAPGothic"));
        EXPECT_EQ(row.control->font().pixelSize(), 13);
        // Qt hands a parent's font down to its children, so the bold title font of a group box
        // would reach the controls inside it unless they set their own weight. Controls directly
        // on the central widget are left out because the group boxes among them are bold.
        if (row.parent != f.centralWidget()) {
            EXPECT_FALSE(row.control->font().bold());
        }
    }
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Rumoxit"));
    EXPECT_EQ(f.centralWidget()->size(), QSize(213, 209));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    EXPECT_FALSE(f.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(ui.DriveComboBox1->isVisible());
    EXPECT_EQ(ui.ListBox1->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_TRUE(ui.ComboBox1->isEditable());
    EXPECT_EQ(ui.ComboBox1->maxVisibleItems(), 8);
    EXPECT_EQ(ui.ListBox1->sizeHintForRow(0), 13);
    // The same number is expected as the data of the help request in the F1 and SpeedButton3 tests
    // below.
    EXPECT_EQ(f.HelpContext(), 2000);
}

TEST_F(SearchWindowTest, MenusHoldTheirItemsWithAccessKeys) {
    CreateSearchWindow();
    TfrmStart& f = *frmStart;
    Ui::TfrmStart& ui = f.UiForTesting();
    EXPECT_EQ(f.menuBar()->actions().size(), 2);
    EXPECT_EQ(ui.FileF1->title(), QStringLiteral(u"ファイル(&F)"));
    // The list is compared as a whole, so a missing, extra or moved entry fails. The & in a text
    // marks its access key, which is thereby checked too.
    EXPECT_EQ(MenuText(ui.FileF1),
              (QStringList{QStringLiteral(u"検索開始(&S)"), "-N1", QStringLiteral(u"終了(&X)")}));
    EXPECT_EQ(ui.HelpH1->title(), QStringLiteral(u"ヘルプ(&H)"));
    EXPECT_EQ(MenuText(ui.HelpH1),
              (QStringList{QStringLiteral(u"目次(&C)"), QStringLiteral(u"キーワードで検索(&S)…"),
                           QStringLiteral(u"ヘルプの使い方(&H)"), "-N2",
                           QStringLiteral(u"バージョン情報(&A)…")}));
}

TEST_F(SearchWindowTest, TabMovesThroughDrivesFieldAndConditionsInOrder) {
    CreateSearchWindow();
    QTest::mouseClick(StartUi().CheckBox2,
                      Qt::LeftButton);  // the field takes focus only enabled
    StartUi().ListBox1->setFocus();
    const QWidget* expected[] = {StartUi().ComboBox1, StartUi().CheckBox1, StartUi().CheckBox2,
                                 StartUi().ListBox1};
    // Each Tab is sent to whichever widget holds the focus at that moment, so the four steps form
    // a chain. It ends at the list where it began, which shows that the order closes into a ring
    // without the speed buttons.
    for (const QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        // An editable combo box may pass the focus to its inner line edit, so a child of the
        // expected widget counts as well.
        EXPECT_TRUE(focus == next || focus->parentWidget() == next)
            << focus->objectName().toStdString();
    }
}

TEST_F(SearchWindowTest, DriveListCopiesTheDrivesNoneSelected) {
    CreateSearchWindow();
    // An assertion that stops the test, because item(0) and item(1) are dereferenced next.
    ASSERT_EQ(StartUi().ListBox1->count(), 2);
    EXPECT_EQ(StartUi().ListBox1->item(0)->text(), QStringLiteral(u"c: [-ﾎﾞﾘｭｰﾑ ﾗﾍﾞﾙ なし-]"));
    EXPECT_EQ(StartUi().ListBox1->item(1)->text(), QStringLiteral(u"d: [-ﾎﾞﾘｭｰﾑ ﾗﾍﾞﾙ なし-]"));
    EXPECT_EQ(StartUi().DriveComboBox1->count(), 2);
    EXPECT_TRUE(StartUi().ListBox1->selectedItems().isEmpty());
    EXPECT_TRUE(StartUi().CheckBox1->isChecked());
    EXPECT_FALSE(StartUi().CheckBox2->isChecked());
    EXPECT_FALSE(StartUi().ComboBox1->isEnabled());
    // The same-name condition is already checked here, so the missing drive selection alone keeps
    // the search disabled.
    EXPECT_FALSE(SearchEnabled());
}

// At start-up the first drive shows the focus, and no selection look: none is selected.
// Home selects it, as a key that moves the cursor onto a drive does.
TEST_F(SearchWindowTest, FirstDriveHasTheFocusWithoutLookingSelected) {
    CreateSearchWindow();
    QListWidget* list = StartUi().ListBox1;
    ASSERT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(list->currentRow(), 0);
    const LineLook first = LookOfLine(list, 0);
    EXPECT_TRUE(first.focusFrame);
    EXPECT_FALSE(first.tinted);
    EXPECT_FALSE(SearchEnabled());
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(list->selectedItems(), QList<QListWidgetItem*>{list->item(0)});
    EXPECT_TRUE(SearchEnabled());
}

TEST_F(SearchWindowTest, EnablingRuleFollowsDrivesAndConditions) {
    CreateSearchWindow();
    TfrmStart& f = *frmStart;
    Ui::TfrmStart& ui = f.UiForTesting();
    struct Step {
        const char* what;
        std::function<void()> act;
        bool search;
        bool field;
    };
    // Each step starts from the state the previous one left, so they cannot be reordered. The rule
    // they trace: the search needs at least one selected drive and at least one checked condition,
    // while the field follows CheckBox2 alone. With c: and d: selected, unchecking the same name
    // leaves no condition and disables the search; checking the extension enables it again. Once
    // both drives are off it is disabled whatever the boxes say.
    const Step steps[] = {
        {"select c:", [&] { ClickDrive(0); }, true, false},
        {"Shift+click d: selects both", [&] { ClickDrive(1, Qt::ShiftModifier); }, true, false},
        {"uncheck same name", [&] { QTest::mouseClick(ui.CheckBox1, Qt::LeftButton); }, false,
         false},
        {"check extension", [&] { QTest::mouseClick(ui.CheckBox2, Qt::LeftButton); }, true, true},
        {"Ctrl+click c: off", [&] { ClickDrive(0, Qt::ControlModifier); }, true, true},
        {"Ctrl+click d: off", [&] { ClickDrive(1, Qt::ControlModifier); }, false, true},
        {"space on same name",
         [&] {
             ui.CheckBox1->setFocus();
             QTest::keyClick(ui.CheckBox1, Qt::Key_Space);
         },
         false, true},
        {"keyboard selects a drive",
         [&] {
             // The Ctrl+click that deselected d: left it the current row, so Up has a row to move
             // to and selects c:.
             ui.ListBox1->setFocus();
             QTest::keyClick(ui.ListBox1, Qt::Key_Up);  // from d:, the current row
         },
         true, true},
        {"uncheck extension", [&] { QTest::mouseClick(ui.CheckBox2, Qt::LeftButton); }, true,
         false},
        {"uncheck same name too", [&] { QTest::mouseClick(ui.CheckBox1, Qt::LeftButton); }, false,
         false},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(SearchEnabled(), step.search) << step.what;
        EXPECT_EQ(ui.ComboBox1->isEnabled(), step.field) << step.what;
    }
}

TEST_F(SearchWindowTest, UncheckingExtensionKeepsTheFieldText) {
    CreateSearchWindow();
    QTest::mouseClick(StartUi().CheckBox2, Qt::LeftButton);
    // Two bytes stay within the limit, so no message box interferes with the text.
    QTest::keyClicks(Edit(), "TX");
    QTest::mouseClick(StartUi().CheckBox2, Qt::LeftButton);
    EXPECT_FALSE(StartUi().ComboBox1->isEnabled());
    EXPECT_EQ(StartUi().ComboBox1->currentText(), QStringLiteral("TX"));
}

// How the user puts text into the field.
enum class Entry { Type, Paste };

// When a message is expected, textAfter is the first history entry, or empty without a history;
// otherwise it is the input itself.
struct LimitCase {
    const char* name;
    QStringList history;
    Entry entry;
    QString input;
    int messages;
    QString textAfter;
};

// GoogleTest finds this overload through the namespace of LimitCase and prints the case's name in
// failures instead of the raw bytes of the struct.
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class ThreeByteLimitTest : public SearchWindowTest,
                           public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ThreeByteLimitTest, RefusesMoreThanThreeBytesOfShiftJis) {
    const LimitCase& c = GetParam();
    std::string ini = "[Extensions]\r\n";
    // Each extension is a key with an empty value, written in Shift-JIS. An empty history leaves
    // just the section header.
    for (const QString& h : c.history) ini += platform::QStringToSjis(h) + "=\r\n";
    WriteIni(ini);
    CreateSearchWindow();
    QTest::mouseClick(StartUi().CheckBox2, Qt::LeftButton);
    Edit()->setFocus();
    // The field starts with the first history entry. Without clearing it, typing "TXT" after "BAK"
    // would pass the limit at the first key.
    Edit()->clear();
    if (c.entry == Entry::Type) {
        // The loop goes by UTF-16 units, so a character outside the basic plane would arrive as
        // two halves; the emoji case is pasted for that reason.
        for (const QChar ch : c.input) {  // one key per character, as typed (or from an IME)
            QTest::sendKeyEvent(QTest::Click, Edit(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    } else {
        QApplication::clipboard()->setText(c.input);
        QTest::keyClick(Edit(), Qt::Key_V, Qt::ControlModifier);
    }
    EXPECT_EQ(Messages(), c.messages);
    EXPECT_EQ(StartUi().ComboBox1->currentText(), c.textAfter);
    if (c.messages) {
        EXPECT_EQ(boxes_.back().caption, QStringLiteral("RUMOXIT.EXE"));
    }
}

// The limit counts Shift-JIS bytes, not characters: "表A" is 2 + 1 = 3 and stays, "表表" is 2 + 2 = 4
// and is refused, and three half-width kana make 3. In "ABCD" the fourth key brings the message,
// and being the last it leaves the reset text untouched. GoogleTest builds test names from the
// name field, so each must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThreeByteLimitTest,
    ::testing::Values(
        LimitCase{"three_ascii", {"BAK"}, Entry::Type, "TXT", 0, "TXT"},
        LimitCase{"fourth_char_resets_to_history", {"BAK", "TMP"}, Entry::Type, "ABCD", 1, "BAK"},
        LimitCase{"fourth_char_no_history", {}, Entry::Type, "ABCD", 1, ""},
        LimitCase{"one_double_byte_plus_one",
                  {},
                  Entry::Type,
                  QStringLiteral(u"表A"),
                  0,
                  QStringLiteral(u"表A")},
        LimitCase{"two_double_byte", {"BAK"}, Entry::Type, QStringLiteral(u"表表"), 1, "BAK"},
        LimitCase{"half_width_kana_one_byte_each",
                  {},
                  Entry::Type,
                  QStringLiteral(u"ｱｲｳ"),
                  0,
                  QStringLiteral(u"ｱｲｳ")},
        LimitCase{"paste_four", {"OLD"}, Entry::Paste, "LONG", 1, "OLD"},
        LimitCase{"paste_three", {"OLD"}, Entry::Paste, "ZIP", 0, "ZIP"},
        // A character without a Shift-JIS form would become a '?', which matches anything.
        LimitCase{"accented_letter", {"BAK"}, Entry::Type, QStringLiteral(u"\u00e9"), 1, "BAK"},
        LimitCase{"yen_sign", {}, Entry::Type, QStringLiteral(u"A\u00a5"), 1, ""},
        LimitCase{"emoji_pasted", {"OLD"}, Entry::Paste, QStringLiteral(u"\U0001F600"), 1, "OLD"},
        // The JIS symbols as Japanese input types them: two bytes each, like ～ (U+FF5E).
        LimitCase{"wave_dash_and_a_letter",
                  {},
                  Entry::Type,
                  QStringLiteral(u"\u301cA"),
                  0,
                  QStringLiteral(u"\u301cA")},
        LimitCase{"minus_and_pound_signs",
                  {"BAK"},
                  Entry::Type,
                  QStringLiteral(u"\u2212\u00a3"),
                  1,
                  "BAK"},
        LimitCase{
            "not_sign", {}, Entry::Paste, QStringLiteral(u"\u00ac"), 0, QStringLiteral(u"\u00ac")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SearchWindowTest, PickingFromTheListRunsTheCheck) {
    // LONGER has six bytes and stands second, so one Down from BAK reaches it, and the refusal
    // puts BAK back.
    WriteIni("[Extensions]\r\nBAK=\r\nLONGER=\r\nTMP=\r\n");
    CreateSearchWindow();
    QTest::mouseClick(StartUi().CheckBox2, Qt::LeftButton);
    Edit()->setFocus();
    QTest::keyClick(Edit(), Qt::Key_Down);  // picks LONGER
    EXPECT_EQ(Messages(), 1);
    EXPECT_EQ(StartUi().ComboBox1->currentText(), QStringLiteral("BAK"));
    StartUi().ComboBox1->showPopup();
    QAbstractItemView* view = StartUi().ComboBox1->view();
    // The popup must be on screen before the click, or its rows may not yet have their final
    // places.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    // Row 2 is TMP, counted with LONGER still in the list: the refusal resets the field but does
    // not remove the entry. TMP has three bytes, so the message count stays at 1.
    const QRect tmp = view->visualRect(view->model()->index(2, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, tmp.center());
    EXPECT_EQ(Messages(), 1);
    EXPECT_EQ(StartUi().ComboBox1->currentText(), QStringLiteral("TMP"));
}

// A hand-written entry over three bytes heads the history: the start-up and the reset put
// it into the field without checking it again, so each user change brings one message.
TEST_F(SearchWindowTest, LongFirstHistoryEntryGivesOneMessagePerChange) {
    WriteIni("[Extensions]\r\nLONGEXT=\r\nBAK=\r\n");
    CreateSearchWindow();
    EXPECT_EQ(StartUi().ComboBox1->currentText(), QStringLiteral("LONGEXT"));
    EXPECT_EQ(Messages(), 0);
    QTest::mouseClick(StartUi().CheckBox2, Qt::LeftButton);
    Edit()->setFocus();
    // The cursor goes to the end with nothing selected, so Backspace removes one character. That
    // leaves LONGEX, six bytes and still too long; with the whole text selected it would leave an
    // empty field, which is within the limit.
    Edit()->end(false);
    QTest::keyClick(Edit(), Qt::Key_Backspace);
    EXPECT_EQ(Messages(), 1);
    EXPECT_EQ(StartUi().ComboBox1->currentText(), QStringLiteral("LONGEXT"));
    // Runs events still in the queue, so that a second check posted by the reset would show up in
    // the count.
    QApplication::processEvents();
    EXPECT_EQ(Messages(), 1);
}

TEST_F(SearchWindowTest, HelpEntriesSendTheirRequestsNamingTheMainWindow) {
    CreateSearchWindow();
    TfrmStart& f = *frmStart;
    Ui::TfrmStart& ui = f.UiForTesting();
    // Inside this test the name hides the Entry enumeration declared above.
    struct Entry {
        const char* name;
        std::function<void()> trigger;
        int command;
        int data;
    };
    const Entry entries[] = {
        {"Contents", [&] { ui.Contents->trigger(); }, platform::HELP_CONTENTS, 0},
        {"Keyword", [&] { ui.Keyword->trigger(); }, platform::HELP_PARTIALKEY, 0},
        {"Help", [&] { ui.Help->trigger(); }, platform::HELP_HELPONHELP, 0},
        {"SpeedButton3", [&] { QTest::mouseClick(ui.SpeedButton3, Qt::LeftButton); },
         platform::HELP_CONTEXT, 2000},
    };
    for (const Entry& e : entries) {
        // Emptied before each trigger, so that a size of 1 means exactly one request from this
        // entry.
        help_.clear();
        e.trigger();
        ASSERT_EQ(help_.size(), 1u) << e.name;
        EXPECT_EQ(help_[0].command, e.command) << e.name;
        EXPECT_EQ(help_[0].data, e.data) << e.name;
        EXPECT_EQ(help_[0].window, frmStart) << e.name;
        EXPECT_EQ(help_[0].helpFile, "RUMOXIT.HLP") << e.name;
    }
}

TEST_F(SearchWindowTest, F1GivesContext2000FromEveryControl) {
    CreateSearchWindow();
    // A disabled combo box cannot take the focus, so the extension condition is checked before the
    // loop reaches it.
    QTest::mouseClick(StartUi().CheckBox2, Qt::LeftButton);
    for (QWidget* w : std::initializer_list<QWidget*>{StartUi().ListBox1, StartUi().ComboBox1,
                                                      StartUi().CheckBox1, StartUi().CheckBox2}) {
        help_.clear();
        w->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        ASSERT_EQ(help_.size(), 1u) << w->objectName().toStdString();
        EXPECT_EQ(help_[0].command, platform::HELP_CONTEXT);
        EXPECT_EQ(help_[0].data, 2000);
    }
    help_.clear();
    // F1 with Shift, Ctrl or Alt must send nothing. The three keys go to the control focused last,
    // and one check after the loop covers them all.
    for (Qt::KeyboardModifier m : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1, m);
    }
    EXPECT_TRUE(help_.empty());
}

TEST_F(SearchWindowTest, F1DoesNothingWhileAMenuIsOpen) {
    CreateSearchWindow();
    // popup() returns at once, where exec() would hold the test until the menu closes. The key
    // then goes to the menu itself, as an open menu takes the keyboard.
    StartUi().FileF1->popup(frmStart->mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(StartUi().FileF1));
    QTest::keyClick(StartUi().FileF1, Qt::Key_F1);
    EXPECT_TRUE(help_.empty());
    StartUi().FileF1->close();
}

// Every way of closing saves the history, sends HELP_QUIT once and ends the window.
TEST_F(SearchWindowTest, EveryCloseSavesAndQuitsHelpOnce) {
    // The lambdas look the window up when they are called, because each round replaces it; a
    // pointer taken here would dangle from the second round on.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"SpeedButton1", [] { QTest::mouseClick(StartUi().SpeedButton1, Qt::LeftButton); }},
        {"EndE1", [] { StartUi().EndE1->trigger(); }},
        {"system menu close", [] { frmStart->close(); }},
    };
    for (const auto& [name, close] : ways) {
        // Both windows are removed so that each way of closing starts with a new one. On a first
        // round without windows, deleting null does nothing.
        delete AboutBox;
        delete frmStart;
        // Without this, the BAK saved by the round before would be read back as history, and the
        // added item would no longer be the only source of the saved line.
        std::remove(IniPath().c_str());
        CreateSearchWindow();
        StartUi().ComboBox1->addItem(QStringLiteral("BAK"));
        help_.clear();
        close();
        EXPECT_FALSE(frmStart->isVisible()) << name;
        ASSERT_EQ(help_.size(), 1u) << name;
        EXPECT_EQ(help_[0].command, platform::HELP_QUIT) << name;
        EXPECT_EQ(help_[0].data, 0) << name;
        EXPECT_EQ(ReadIni(), "[Extensions]\r\nBAK=\r\n") << name;
    }
}

TEST_F(SearchWindowTest, AboutItemOpensTheAboutBoxModally) {
    CreateSearchWindow();
    bool seen = false;
    // The trigger below does not return while the modal box is open, so the box has to be examined
    // and closed from inside its event loop. The timer is queued beforehand and fires once that
    // loop runs; without its click on OK the test would hang.
    QTimer::singleShot(0, [&] {
        seen = AboutBox->isVisible() && !frmStart->isEnabled();
        AboutUi().OKButton->click();
    });
    StartUi().AboutA1->trigger();
    // Stays false if the timer ran while the box was hidden or the main window was still enabled.
    EXPECT_TRUE(seen);
    EXPECT_FALSE(AboutBox->isVisible());
    EXPECT_TRUE(frmStart->isEnabled());
}

}  // namespace
