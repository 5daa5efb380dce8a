// The result window: layout step, page refill, selection copy-back and recount.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QPalette>
#include <QScreen>
#include <QWheelEvent>
#include <algorithm>
#include <memory>
#include <numeric>

#include "Flist/flist.h"
#include "Frmmain/frmmain.h"
#include "platform/qt/qtext.h"
#include "platform/sjis.h"
#include "tests/gui/search/support.h"
#include "tests/support/focuslook.h"
#include "tests/support/menutext.h"
#include "ui_flist.h"
#include "ui_frmmain.h"

namespace {

using gui_test::ClickRow;
using gui_test::FullRecount;
using gui_test::MakeList;

class ResultWindow : public ::testing::Test {
  protected:
    void TearDown() override { Reset(); }

    Ui::TfrmFlist& ui() const { return w->UiForTesting(); }

    // No result window and no list, as before a search: between the rows of a table.
    void Reset() {
        w.reset();
        search::DisposeFileList();
    }

    // Shows the window on a list of `n` files of 1, 2, 3 ... bytes.
    void ShowFiles(int n) {
        std::vector<int64_t> sizes(static_cast<std::size_t>(n));
        std::iota(sizes.begin(), sizes.end(), 1);
        ShowSizes(sizes);
    }
    void ShowSizes(const std::vector<int64_t>& sizes) {
        MakeList(sizes);
        w = std::make_unique<TfrmFlist>();
        w->FileCount = static_cast<int32_t>(sizes.size());
        w->ShowCentred();
    }
    // Rows that fit at the screen size, as the layout computed them for many files.
    int RowsThatFit() {
        ShowFiles(1000);
        const int rows = PageRows;
        w.reset();
        search::DisposeFileList();
        return rows;
    }
    QString Line(int row) const { return ui().ListBox1->item(row)->text(); }
    void Activate() {
        QApplication::setActiveWindow(w.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    }
    // Unmarks every file behind the window's back (its running totals are then stale).
    static void ClearMarks() {
        for (search::PFileNode n = search::FileListHead->Next; n->Next; n = n->Next) n->Mark = 0;
    }
    // The rows of the page that are selected.
    QList<int> SelectedRows() const {
        QList<int> rows;
        for (int i = 0; i < ui().ListBox1->count(); ++i)
            if (ui().ListBox1->item(i)->isSelected()) rows << i;
        return rows;
    }
    QString FileLine(int number) const {
        search::PFileNode n = search::FileListHead->Next;
        for (int i = 1; i < number; ++i) n = n->Next;
        return platform::SjisToQString(search::ResultLine(*n));
    }

    std::unique_ptr<TfrmFlist> w;
};

TEST_F(ResultWindow, LayoutFillsTheScreenWithWholeRows) {
    ShowFiles(1000);
    const QSize screen = w->screen()->geometry().size();
    EXPECT_EQ(w->frameGeometry(), QRect(QPoint(0, 0), screen));
    const QWidget* client = ui().centralwidget;
    const int fit = (client->height() - 183) / 13;
    ASSERT_GT(fit, 10);
    EXPECT_EQ(PageRows, fit);
    EXPECT_EQ(ui().ListBox1->geometry(), QRect(16, 168, client->width() - 49, fit * 13 + 2));
    EXPECT_EQ(ui().ScrollBar1->geometry(), QRect(16 + client->width() - 49, 168, 17, fit * 13 + 2));
    EXPECT_EQ(ui().Panel1->width(), client->width());
    EXPECT_TRUE(ui().ScrollBar1->isVisible());
    EXPECT_EQ(ui().ScrollBar1->minimum(), 1);
    EXPECT_EQ(ui().ScrollBar1->maximum(), 999);
    EXPECT_EQ(ui().ScrollBar1->value(), 1);
    EXPECT_EQ(ui().ScrollBar1->pageStep(), fit);
    ASSERT_EQ(ui().ListBox1->count(), fit);
    // Rows exactly 13 pixels apart, and the whole page visible at once.
    for (int k = 0; k < fit; ++k)
        EXPECT_EQ(ui().ListBox1->visualItemRect(ui().ListBox1->item(k)).top(), 13 * k);
    EXPECT_LE(ui().ListBox1->visualItemRect(ui().ListBox1->item(fit - 1)).bottom(),
              ui().ListBox1->viewport()->height() - 1);
    EXPECT_EQ(Line(0), FileLine(1));
}

TEST_F(ResultWindow, PageEdges) {
    const int fit = RowsThatFit();
    struct Case {
        int files;
        int pageRows;
        bool scrollBar;
        int maximum;
    };
    const Case cases[] = {
        {1, 1, false, 1},
        {fit - 3, fit - 3, false, fit - 4},
        {fit, fit, false, fit - 1},
        {fit + 1, fit, true, fit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        ShowFiles(c.files);
        EXPECT_EQ(PageRows, c.pageRows);
        EXPECT_EQ(ui().ScrollBar1->isVisible(), c.scrollBar);
        EXPECT_EQ(ui().ScrollBar1->maximum(), c.maximum);
        EXPECT_EQ(ui().ListBox1->count(), c.pageRows);
        EXPECT_EQ(ui().ListBox1->height(), fit * 13 + 2) << "blank rows stay below the last line";
        ui().ScrollBar1->setValue(ui().ScrollBar1->maximum());
        if (c.scrollBar) {
            ASSERT_EQ(ui().ListBox1->count(), 2) << "the last two files at the maximum";
            EXPECT_EQ(Line(0), FileLine(c.files - 1));
            EXPECT_EQ(Line(1), FileLine(c.files));
        }
        Reset();
    }
}

// A long list is indexed in stretches on several threads: its pages are those of the list as
// it stands, also when it was relinked since it was ordered (nodes unlinked, or one moved
// towards the head), and the marks it already has are counted.
TEST_F(ResultWindow, ALongListIsIndexedInListOrderWithItsMarksCounted) {
    const auto unlinkEveryThird = [] {
        int i = 0;
        for (search::PFileNode n = search::FileListHead->Next; n->Next && n->Next->Next;
             n = n->Next) {
            if (++i % 3 == 0) n->Next = n->Next->Next;
        }
    };
    const auto moveTowardsTheHead = [](int from, int to) {
        search::PFileNode before = search::FileListHead, at = nullptr;
        for (int i = 1; i < from; ++i) before = before->Next;
        search::PFileNode moved = before->Next;
        before->Next = moved->Next;
        at = search::FileListHead;
        for (int i = 1; i < to; ++i) at = at->Next;
        moved->Next = at->Next;
        at->Next = moved;
    };
    for (const int edit : {0, 1, 2}) {
        SCOPED_TRACE("edit " + std::to_string(edit));
        std::vector<int64_t> sizes(70000);
        std::iota(sizes.begin(), sizes.end(), 1);
        MakeList(sizes);
        if (edit == 1) unlinkEveryThird();
        if (edit == 2) moveTowardsTheHead(60000, 100);
        for (search::PFileNode n = search::FileListHead->Next; n->Next; n = n->Next) {
            if (n->Size % 1000 == 1) n->Mark = 1;
        }
        int files = 0;
        for (search::PFileNode n = search::FileListHead->Next; n->Next; n = n->Next) ++files;
        w = std::make_unique<TfrmFlist>();
        w->FileCount = files;
        w->ShowCentred();
        const auto [count, bytes] = FullRecount();
        EXPECT_GT(count, 0.0);
        EXPECT_EQ(w->MarkedCount(), count);
        EXPECT_EQ(w->MarkedBytes(), bytes);
        for (int k = 0; k < 9; ++k) {
            const int p = 1 + (files - 2) * k / 8;
            ui().ScrollBar1->setValue(p);
            EXPECT_EQ(Line(0), FileLine(p)) << "file " << p;
        }
        Reset();
    }
}

TEST_F(ResultWindow, APositionBeyondTheListGivesAnEmptyPage) {
    ShowFiles(5);
    w->FileCount = 50;  // more than the list holds
    ui().ScrollBar1->setMaximum(49);
    ui().ScrollBar1->setValue(20);
    EXPECT_EQ(ui().ListBox1->count(), 0);
    ui().ScrollBar1->setValue(4);
    EXPECT_EQ(ui().ListBox1->count(), 2);
}

TEST_F(ResultWindow, PageDownMovesByPageRowsUpToTheMaximum) {
    ShowFiles(100);
    const int rows = PageRows;
    ui().ScrollBar1->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(ui().ScrollBar1->value(), 1 + rows);
    EXPECT_EQ(Line(0), FileLine(1 + rows));
    for (int i = 0; i < 10; ++i) ui().ScrollBar1->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(ui().ScrollBar1->value(), 99);
}

TEST_F(ResultWindow, MarksSurviveScrollingAndResizingAndTheTotalsCountEveryPage) {
    ShowFiles(200);
    const int rows = PageRows;
    EXPECT_EQ(ui().lblNum->text(), "0");
    ClickRow(ui().ListBox1, 0);                       // file 1: 1 byte
    ClickRow(ui().ListBox1, 2, Qt::ControlModifier);  // file 3: 3 bytes
    EXPECT_EQ(ui().lblNum->text(), "2");
    EXPECT_EQ(ui().lblSize->text(), "4 bytes");
    ui().ScrollBar1->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_TRUE(ui().ListBox1->selectedItems().isEmpty());
    ClickRow(ui().ListBox1, 0, Qt::ControlModifier);  // file rows+1
    ClickRow(ui().ListBox1, 1, Qt::ControlModifier);  // file rows+2
    ClickRow(ui().ListBox1, 1);  // a plain click keeps only file rows+2 on this page
    EXPECT_EQ(ui().lblNum->text(), "3");
    EXPECT_EQ(ui().lblSize->text(), QString("%1 bytes").arg(4 + rows + 2));
    const auto [count, bytes] = FullRecount();
    EXPECT_EQ(count, w->MarkedCount());
    EXPECT_EQ(bytes, w->MarkedBytes());
    ui().ScrollBar1->setValue(1);
    ASSERT_EQ(ui().ListBox1->count(), rows);
    EXPECT_TRUE(ui().ListBox1->item(0)->isSelected());
    EXPECT_FALSE(ui().ListBox1->item(1)->isSelected());
    EXPECT_TRUE(ui().ListBox1->item(2)->isSelected());
    // Minimised: the layout step does nothing; restored: the normal layout, first page.
    ui().ScrollBar1->setValue(50);
    w->setWindowState(Qt::WindowMinimized);
    QApplication::processEvents();
    EXPECT_EQ(PageRows, rows);
    w->setWindowState(Qt::WindowNoState);
    QApplication::processEvents();
    EXPECT_EQ(PageRows, rows);
    EXPECT_EQ(ui().ScrollBar1->value(), 1);
    EXPECT_TRUE(ui().ListBox1->item(0)->isSelected());
    EXPECT_TRUE(ui().ListBox1->item(2)->isSelected());
    EXPECT_EQ(ui().lblNum->text(), "3");
}

// Each showing starts as the first: the focus in the list, its cursor on the first line,
// so that Ctrl+Space marks that line and Down the next one -- also when the scroll bar had
// the focus as the window was closed.
TEST_F(ResultWindow, EveryShowingStartsInTheListOnItsFirstLine) {
    ShowFiles(100);
    for (int showing = 1; showing <= 2; ++showing) {
        SCOPED_TRACE(showing);
        Activate();
        ASSERT_EQ(QApplication::focusWidget(), ui().ListBox1);
        EXPECT_EQ(ui().ListBox1->currentRow(), 0);
        QTest::keyClick(ui().ListBox1, Qt::Key_Space, Qt::ControlModifier);
        EXPECT_EQ(SelectedRows(), QList<int>{0});
        QTest::keyClick(ui().ListBox1, Qt::Key_Down);
        EXPECT_EQ(SelectedRows(), QList<int>{1});
        EXPECT_EQ(ui().lblNum->text(), "1");
        QTest::keyClick(ui().ListBox1, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), ui().ScrollBar1);
        w->SpeedButton2Click();
        ASSERT_FALSE(w->isVisible());
        ClearMarks();  // as a new search leaves them
        w->ShowCentred();
    }
}

// The files from `first` to `last`.
std::vector<int> Files(int first, int last) {
    std::vector<int> files;
    for (int f = first; f <= last; ++f) files.push_back(f);
    return files;
}

// The marked files of the whole list, by number.
std::vector<int> MarkedFiles() {
    std::vector<int> files;
    int number = 1;
    for (search::PFileNode n = search::FileListHead->Next; n->Next; n = n->Next, ++number)
        if (n->Mark) files.push_back(number);
    return files;
}

struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// The movement keys over a list of several pages, as over a list that held every file. Each
// case starts on the page at `first` with the files `marked`, and a Ctrl+click on line `row`
// (it marks that line too); then come its keys. A plain key clears the page it shows, not
// the page it leaves: which file is first on the page after them,
// which line has the focus, which files of the whole list are marked.
TEST_F(ResultWindow, MovementKeysReachPastThePage) {
    const int R = RowsThatFit();
    const int N = 4 * R + 3;
    ASSERT_GT(R, 6);
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    struct Case {
        const char* what;
        int first, row;
        std::vector<int> marked;
        std::vector<Key> keys;
        int wantFirst, wantRow;
        std::vector<int> wantMarked;
    };
    const Case cases[] = {
        {"Down on the last row", 1, R - 1, {1, N}, {{Qt::Key_Down}}, 2, R - 1, {1, R + 1, N}},
        {"Up on the first row", R + 1, 0, {1}, {{Qt::Key_Up}}, R, 0, {1, R}},
        {"Up on the first file", 1, 0, {}, {{Qt::Key_Up}}, 1, 0, {1}},
        {"Down on the last file", N - R + 1, R - 1, {}, {{Qt::Key_Down}}, N - R + 1, R - 1, {N}},
        {"Page Down to the page's edge", 1, 0, {}, {{Qt::Key_PageDown}}, 1, R - 1, {R}},
        {"Page Down from the edge", 1, R - 1, {}, {{Qt::Key_PageDown}}, R + 1, R - 1, {R, 2 * R}},
        {"Page Down to the last file",
         N - R - 1,
         R - 1,
         {},
         {{Qt::Key_PageDown}},
         N - R + 1,
         R - 1,
         {N}},
        {"Page Up to the page's edge", R + 1, 5, {}, {{Qt::Key_PageUp}}, R + 1, 0, {R + 1}},
        {"Page Up from the edge",
         2 * R + 1,
         0,
         {},
         {{Qt::Key_PageUp}},
         R + 1,
         0,
         {R + 1, 2 * R + 1}},
        {"Page Up to the first file", 3, 0, {}, {{Qt::Key_PageUp}}, 1, 0, {1}},
        {"Home", R + 1, 2, {N}, {{Qt::Key_Home}}, 1, 0, {1, R + 3, N}},
        {"End", 1, 0, {}, {{Qt::Key_End}}, N - R + 1, R - 1, {1, N}},
        {"Ctrl+Home", N - R + 1, 3, {}, {{Qt::Key_Home, ctrl}}, 1, 0, {N - R + 4}},
        {"Ctrl+End", 1, 0, {}, {{Qt::Key_End, ctrl}}, N - R + 1, R - 1, {1}},
        {"Ctrl+Down on the last row", 1, R - 1, {}, {{Qt::Key_Down, ctrl}}, 2, R - 1, {R}},
        {"Ctrl+Up on the first row", R + 1, 0, {}, {{Qt::Key_Up, ctrl}}, R, 0, {R + 1}},
        {"Ctrl+Space after Ctrl+Down",
         1,
         R - 1,
         {},
         {{Qt::Key_Down, ctrl}, {Qt::Key_Space, ctrl}},
         2,
         R - 1,
         {R, R + 1}},
        {"Shift+Down over the edge",
         1,
         R - 2,
         {},
         {{Qt::Key_Down, shift}, {Qt::Key_Down, shift}, {Qt::Key_Down, shift}},
         3,
         R - 1,
         Files(R - 1, R + 2)},
        {"Shift+Page Down twice",
         1,
         0,
         {N},
         {{Qt::Key_PageDown, shift}, {Qt::Key_PageDown, shift}},
         R + 1,
         R - 1,
         [&] {
             auto f = Files(1, 2 * R);
             f.push_back(N);
             return f;
         }()},
        {"Shift+Page Down, then Shift+Home",
         1,
         0,
         {},
         {{Qt::Key_PageDown, shift}, {Qt::Key_PageDown, shift}, {Qt::Key_Home, shift}},
         1,
         0,
         {1}},
        {"Shift+Up over the edge",
         R + 1,
         0,
         {},
         {{Qt::Key_Up, shift}, {Qt::Key_Up, shift}},
         R - 1,
         0,
         Files(R - 1, R + 1)},
        {"Shift+End",
         2,
         1,
         {1},
         {{Qt::Key_End, shift}},
         N - R + 1,
         R - 1,
         [](int n) {
             auto f = Files(3, n);
             f.insert(f.begin(), 1);
             return f;
         }(N)},
        {"Shift+Down clears the page's other lines",
         1,
         0,
         {},
         {{Qt::Key_Down, ctrl}, {Qt::Key_Down, ctrl}, {Qt::Key_Down, ctrl}, {Qt::Key_Down, shift}},
         1,
         4,
         {4, 5}},
        {"Ctrl+Shift+Down keeps them",
         1,
         0,
         {},
         {{Qt::Key_Down, ctrl},
          {Qt::Key_Down, ctrl},
          {Qt::Key_Down, ctrl},
          {Qt::Key_Down, ctrl | shift}},
         1,
         4,
         {1, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int64_t> sizes(static_cast<std::size_t>(N));
        std::iota(sizes.begin(), sizes.end(), 1);
        MakeList(sizes);
        int number = 1;
        for (search::PFileNode n = search::FileListHead->Next; n->Next; n = n->Next, ++number)
            n->Mark = std::find(c.marked.begin(), c.marked.end(), number) != c.marked.end();
        w = std::make_unique<TfrmFlist>();
        w->FileCount = N;
        w->ShowCentred();
        Activate();
        ui().ScrollBar1->setValue(c.first);
        ClickRow(ui().ListBox1, c.row, Qt::ControlModifier);
        for (const Key& k : c.keys) QTest::keyClick(ui().ListBox1, k.key, k.modifiers);
        EXPECT_EQ(ui().ScrollBar1->value(), c.wantFirst);
        EXPECT_EQ(ui().ListBox1->currentRow(), c.wantRow);
        EXPECT_EQ(MarkedFiles(), c.wantMarked);
        EXPECT_EQ(FullRecount(), std::make_pair(w->MarkedCount(), w->MarkedBytes()));
        EXPECT_EQ(ui().lblNum->text(), QString::number(c.wantMarked.size()));
        Reset();
    }
}

// The wheel over the list turns the scroll bar, by the desktop's lines a notch and by a
// touchpad's small steps added up, and changes no mark; with every file on the page it
// turns nothing. A Shift+click marks the range from the last click on whatever page.
TEST_F(ResultWindow, TheWheelScrollsAndShiftClickReachesAcrossPages) {
    const auto wheel = [this](int delta) {
        QWidget* viewport = ui().ListBox1->viewport();
        const QPointF at(viewport->width() / 2, 5);
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    };
    const int lines = QApplication::wheelScrollLines();
    ShowFiles(300);
    Activate();
    ClickRow(ui().ListBox1, 2);
    wheel(-120);
    EXPECT_EQ(ui().ScrollBar1->value(), 1 + lines);
    for (int i = 0; i < 4; ++i) wheel(-30);
    EXPECT_EQ(ui().ScrollBar1->value(), 1 + 2 * lines);
    wheel(120);
    EXPECT_EQ(ui().ScrollBar1->value(), 1 + lines);
    EXPECT_EQ(MarkedFiles(), std::vector<int>{3});
    ui().ScrollBar1->setValue(PageRows + 1);
    ClickRow(ui().ListBox1, 1, Qt::ShiftModifier);
    EXPECT_EQ(MarkedFiles(), Files(3, PageRows + 2));
    EXPECT_EQ(ui().lblNum->text(), QString::number(PageRows));
    Reset();

    ShowFiles(5);
    wheel(-120);
    EXPECT_EQ(ui().ScrollBar1->value(), 1);
    EXPECT_EQ(ui().ListBox1->count(), 5);
}

// The focus shows on the scroll bar, and on a line of the list as a frame, not as a fill
// that would pass for a selection.
TEST_F(ResultWindow, FocusShowsOnTheScrollBarAndUnlikeASelectionInTheList) {
    ShowFiles(200);
    Activate();
    ui().ScrollBar1->setFocus();
    const QImage focused = ui().ScrollBar1->grab().toImage();
    const LineLook listUnfocused = LookOfLine(ui().ListBox1, 0);
    ui().ListBox1->setFocus();
    EXPECT_NE(ui().ScrollBar1->grab().toImage(), focused);
    const LineLook line = LookOfLine(ui().ListBox1, 0);
    EXPECT_TRUE(line.focusFrame);
    EXPECT_FALSE(line.tinted);
    EXPECT_FALSE(listUnfocused.focusFrame);
}

// The scroll bar's focus mark is drawn in the palette's colour for text on buttons, which
// reads on its thumb in a light palette and in a dark one alike: every pixel the focus
// changes takes that colour.
TEST_F(ResultWindow, TheScrollBarsFocusMarkFollowsThePalette) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::Button, QColor(0x40, 0x40, 0x40));
    dark.setColor(QPalette::ButtonText, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    for (const QPalette& palette : {QPalette(QColor(0xd4, 0xd0, 0xc8)), dark}) {
        SCOPED_TRACE(palette.color(QPalette::Button).name().toStdString());
        ShowFiles(200);
        w->setPalette(palette);
        Activate();
        ui().ListBox1->setFocus();
        const QImage plain = ui().ScrollBar1->grab().toImage();
        ui().ScrollBar1->setFocus();
        const QImage focused = ui().ScrollBar1->grab().toImage();
        ASSERT_EQ(plain.size(), focused.size());
        const QColor ink = palette.color(QPalette::ButtonText);
        int changed = 0, inInk = 0;
        for (int y = 0; y < plain.height(); ++y) {
            for (int x = 0; x < plain.width(); ++x) {
                if (plain.pixel(x, y) == focused.pixel(x, y)) continue;
                ++changed;
                if (focused.pixel(x, y) == ink.rgb()) ++inInk;
            }
        }
        EXPECT_GT(changed, 10);
        EXPECT_EQ(inInk, changed);
        Reset();
    }
}

// Names shown as they are: a character without an exact Shift-JIS form is not a '?', and
// the columns after the name stand where the line format puts them, by what the name takes
// on screen; a file really named with a '?' keeps it. In Shift-JIS name order.
TEST_F(ResultWindow, InexactNamesAreShownAsTheyAreInTheirColumns) {
    search::FileList& list = search::CreateFileList();
    const search::TDirRecord* root = list.AddDir(nullptr, "", "c:\\", 'c', 1);
    std::string sub;
    platform::HostNameToSjis("caf\xC3\xA9", sub);
    const search::TDirRecord* dir = list.AddDir(root, "caf\xC3\xA9", sub, 'c', 1);
    const char* hosts[] = {"caf\xC3\xA9.txt", "\xF0\x9F\x98\x80.txt", "A.TXT", "\xE3\x80\x9C.txt"};
    std::vector<std::string> sjis(std::size(hosts));
    for (std::size_t i = 0; i < std::size(hosts); ++i) {
        search::TFindRecord rec{};
        search::SetFoundName(rec, hosts[i], sjis[i]);
        rec.WrittenSec = -1;
        rec.Size = static_cast<int64_t>(i + 1);
        rec.Ino = i + 1;
        list.Insert(rec, i == 2 ? dir : root);
    }
    search::ListNodes(list);
    w = std::make_unique<TfrmFlist>();
    w->FileCount = 4;
    w->ShowCentred();
    const auto line = [](const char* name, int fill, char size, const char* dir) {
        return QString::fromUtf8(std::string(name) + std::string(fill + 11, ' ') + size +
                                 "   --/--/--  --:--:--   c:\\" + dir);
    };
    ASSERT_EQ(ui().ListBox1->count(), 4);
    EXPECT_EQ(Line(0), line("\xF0\x9F\x98\x80.txt", 6, '2', ""));
    EXPECT_EQ(Line(1), line("A.TXT", 7, '3', "caf\xC3\xA9\\"));
    EXPECT_EQ(Line(2), line("caf\xC3\xA9.txt", 4, '1', ""));
    EXPECT_EQ(Line(3), line("\xE3\x80\x9C.txt", 6, '4', ""));
}

TEST_F(ResultWindow, TotalsTexts) {
    struct Case {
        std::vector<int64_t> sizes;
        const char* num;
        const char* size;
    };
    const Case cases[] = {
        {{1}, "1", "1 bytes"},
        {{1000, 234}, "2", "1,234 bytes"},
        {{0, 0}, "2", "0 byte"},
    };
    for (const Case& c : cases) {
        ShowSizes(c.sizes);
        ClickRow(ui().ListBox1, 0);
        if (c.sizes.size() > 1) ClickRow(ui().ListBox1, 1, Qt::ShiftModifier);
        EXPECT_EQ(ui().lblNum->text(), c.num);
        EXPECT_EQ(ui().lblSize->text(), c.size);
        ClickRow(ui().ListBox1, 0, Qt::ControlModifier);
        if (c.sizes.size() > 1) ClickRow(ui().ListBox1, 1, Qt::ControlModifier);
        EXPECT_EQ(ui().lblNum->text(), "0");
        EXPECT_EQ(ui().lblSize->text(), "0 byte");
        Reset();
    }
}

// A total of any size ends inside its group box, in the labels' font and at their places:
// the bytes of the selected files up to the largest exact total and beyond it.
TEST_F(ResultWindow, TotalsFitTheirBoxes) {
    const int64_t sizes[] = {33'472'751'236, 100'000'000'000, 999'999'999'999'999, INT64_MAX / 2};
    for (const int64_t size : sizes) {
        SCOPED_TRACE(size);
        ShowSizes({size, size});
        ClickRow(ui().ListBox1, 0);
        ClickRow(ui().ListBox1, 1, Qt::ShiftModifier);
        for (QLabel* label : {ui().lblNum, ui().lblSize}) {
            const QWidget* box = label->parentWidget();
            EXPECT_EQ(box->geometry(), QRect(224, 80, 185, 57));
            EXPECT_EQ(label->x(), 72);
            EXPECT_LE(label->geometry().right(), box->width() - 3) << label->text().toStdString();
            EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width());
            EXPECT_EQ(label->font().family(), ui().Label9->font().family());
            EXPECT_EQ(label->font().pixelSize(), ui().Label9->font().pixelSize());
            EXPECT_EQ(label->font().bold(), ui().Label9->font().bold());
        }
        Reset();
    }
    // A short total takes the font as it is.
    ShowSizes({1234});
    ClickRow(ui().ListBox1, 0);
    EXPECT_EQ(ui().lblSize->font(), ui().Label9->font());
}

// What each menu shows: captions with their access keys, and separators as bare lines
// (a separator that keeps a text has it drawn beside the line).
TEST(ResultWindowMenus, HoldTheirItemsWithAccessKeys) {
    TfrmFlist w;
    Ui::TfrmFlist& ui = w.UiForTesting();
    EXPECT_EQ(ui.FileF1->title(), QStringLiteral(u"ファイル(&F)"));
    EXPECT_EQ(MenuText(ui.FileF1),
              (QStringList{QStringLiteral(u"削除(&D)"), "-N1", QStringLiteral(u"キャンセル(&C)")}));
    EXPECT_EQ(ui.KH1->title(), QStringLiteral(u"ヘルプ(&H)"));
    EXPECT_EQ(MenuText(ui.KH1),
              (QStringList{QStringLiteral(u"目次(&C)"), QStringLiteral(u"キーワードで検索(&S)..."),
                           QStringLiteral(u"ヘルプの使い方(&H)")}));
}

// The row of a group box's frame line, in a column right of its caption and its
// controls; -1 if none is drawn.
int FrameTopLine(QGroupBox* box) {
    const QImage image = box->grab().toImage();
    const int x = image.width() - 5;
    const int ground = qGray(image.pixel(x, 0));
    for (int y = 0; y < image.height(); ++y)
        if (qGray(image.pixel(x, y)) < ground - 20) return y;
    return -1;
}

// The layouts put their first controls 16 pixels down in each group box: the frame's top
// line must run above them, through the caption, not across the controls.
TEST(GroupBoxes, FrameRunsThroughTheCaptionAboveTheControls) {
    TfrmFlist result;
    TfrmStart search;
    for (QGroupBox* box : {result.UiForTesting().GroupBox1, result.UiForTesting().GroupBox2,
                           search.UiForTesting().GroupBox1, search.UiForTesting().GroupBox3}) {
        const int line = FrameTopLine(box);
        EXPECT_GE(line, 0) << box->objectName().toStdString();
        EXPECT_LT(line, box->fontMetrics().height()) << box->objectName().toStdString();
        EXPECT_LT(line, 16) << box->objectName().toStdString();
    }
}

TEST_F(ResultWindow, RunningTotalsEqualAFullRecountAfterEveryClick) {
    ShowFiles(300);
    unsigned seed = 7;
    for (int i = 0; i < 60; ++i) {
        seed = seed * 1103515245u + 12345u;
        if (i % 7 == 0) ui().ScrollBar1->triggerAction(QAbstractSlider::SliderPageStepAdd);
        const int row = static_cast<int>((seed >> 8) % static_cast<unsigned>(PageRows));
        const Qt::KeyboardModifiers mods[] = {Qt::NoModifier, Qt::ControlModifier,
                                              Qt::ShiftModifier};
        ClickRow(ui().ListBox1, row, mods[(seed >> 4) % 3]);
        const auto [count, bytes] = FullRecount();
        ASSERT_EQ(w->MarkedCount(), count) << "click " << i;
        ASSERT_EQ(w->MarkedBytes(), bytes) << "click " << i;
        ASSERT_EQ(ui().lblSize->text(), platform::SjisToQString(search::ByteTotalText(bytes)));
    }
}

}  // namespace
