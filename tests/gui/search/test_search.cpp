// The search command and the deletion, through the real windows on fixture drives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QScreen>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <new>

#include "Fdlg/fdlg.h"
#include "Flist/flist.h"
#include "Frmmain/frmmain.h"
#include "Frmmain/qtpump.h"
#include "app/startup.h"
#include "platform/addressreserve.h"
#include "platform/deletejournal.h"
#include "platform/deleter.h"
#include "platform/dirs.h"
#include "platform/drives.h"
#include "platform/qt/qtext.h"
#include "search/walker.h"
#include "tests/gui/search/support.h"
#include "tests/support/addresslimit.h"
#include "tests/support/fileservices.h"
#include "tests/support/tempdir.h"
#include "ui_fdlg.h"
#include "ui_flist.h"
#include "ui_frmmain.h"

namespace {

using gui_test::BoxRecorder;
using gui_test::ClickRow;
using gui_test::DialogUi;
using gui_test::ResultUi;
using gui_test::StartUi;
using gui_test::WhenShown;
namespace fs = std::filesystem;

// Compared through Texts() with the whole list of boxes, so a further box beside this one also
// fails the test.
const QString kAborted = QStringLiteral(u"検索を中止しました。");
const QString kNothingFound = QStringLiteral(u"検索条件にあったファイルは見つかりませんでした。");

// The byte count comes as text because callers format it themselves: a literal such as "19", or
// QString::number of a sum worked out in the test.
QString DeletedText(int files, const QString& bytes) {
    return QStringLiteral(u"%1個のファイルを削除し\n%2バイトの空き領域が得られました。")
        .arg(files)
        .arg(bytes);
}

// symlink_status looks at the name itself and not at what a link points to, so a dangling link
// still counts as existing.
bool Exists(const std::string& path) {
    return fs::exists(fs::symlink_status(path));
}

// Fixture with two temporary directories standing in as drives x: and y:. A test fills them with
// files, picks drives and conditions, and calls Search, which clicks the real button and runs a
// callback while the result window is up. Message boxes are recorded in `boxes`, so that their
// order and text can be checked afterwards.
class SearchCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::DriveTable table;
        // The table is in force before the forms are made; SelectDrive later finds the drives as
        // rows of the search window's list.
        ASSERT_TRUE(table.Inject('x', x.path()));
        ASSERT_TRUE(table.Inject('y', y.path()));
        platform::SetDrives(table);
        app::CreateForms();
    }
    void TearDown() override {
        // Observers capture local variables of the test body by reference. Those are gone by now,
        // so the hooks are taken out before the forms are destroyed.
        QtMessagePump::SetObserverForTesting(nullptr);
        platform::SetUnlinkHookForTesting(nullptr);
        platform::SetFileServicesForTesting(nullptr);
        app::DestroyForms();
        // This flag is global and outlives the forms; without the reset an aborted search would
        // leave it set for the next test.
        search::SearchAborted = 0;
    }

    // Rows are found by their first character, case-sensitively. Ctrl adds a row to the selection,
    // so calls for 'x' and then 'y' select both drives.
    void SelectDrive(char letter) {
        QListWidget* list = StartUi().ListBox1;
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->text().startsWith(QChar(letter)))
                ClickRow(list, i, Qt::ControlModifier);
        }
    }
    // setChecked emits toggled but not clicked, so the click handler is called by hand once both
    // boxes and the extension text are in place.
    void Conditions(bool sameName, bool extension, const QString& ext = QString()) {
        StartUi().CheckBox1->setChecked(sameName);
        StartUi().CheckBox2->setChecked(extension);
        StartUi().ComboBox1->setEditText(ext);
        frmStart->CheckBox2Click();
    }
    // Presses the search button; `inResults` runs while the result window is up and must
    // close it (a result window nobody expected is closed and fails the test).
    void Search(std::function<void()> inResults = nullptr) {
        // A test may search several times; an earlier result window must not count for this
        // search.
        resultsShown = false;
        // The callback is set up before the click, because the result window opens and closes
        // while the click is still being handled.
        const auto poll = WhenShown(frmFlist, [this, inResults] {
            resultsShown = true;
            if (inResults) {
                inResults();
            } else {
                ADD_FAILURE() << "unexpected result window";
            }
            // The callback may have closed the window already, by deleting or cancelling. A failed
            // ASSERT in it returns from the callback alone, so the window is still closed here and
            // the click can return.
            if (frmFlist->isVisible()) frmFlist->close();
        });
        // A disabled button would swallow the click without a trace. A failure here leaves Search
        // only; the calling test goes on.
        ASSERT_TRUE(StartUi().SpeedButton2->isEnabled());
        QTest::mouseClick(StartUi().SpeedButton2, Qt::LeftButton);
        // Events still queued when the click returns are handled before the caller looks at the
        // windows.
        QApplication::processEvents();
    }
    void ExpectSearchWindowBack() {
        EXPECT_TRUE(frmStart->isVisible());
        EXPECT_FALSE(frmDlg->isVisible());
        EXPECT_FALSE(frmFlist->isVisible());
        EXPECT_EQ(search::FileListHead, nullptr) << "the list is freed";
    }
    // The texts stand in the order the boxes came up: in a deletion, index 0 is the question and
    // index 1 the outcome.
    QStringList Texts() const {
        QStringList texts;
        for (const gui_test::Box& b : boxes.boxes) texts << b.text;
        return texts;
    }
    // Reads the rows the list box holds now, which is one page; a result longer than PageRows has
    // more files than lines here.
    QStringList PageLines() const {
        QStringList lines;
        for (int i = 0; i < ResultUi().ListBox1->count(); ++i)
            lines << ResultUi().ListBox1->item(i)->text();
        return lines;
    }

    // As members of the fixture, the directories and the recorder exist before SetUp and last
    // until after TearDown, so they outlive the forms that use them.
    test_support::TempDir x, y;
    BoxRecorder boxes;
    bool resultsShown = false;
};

TEST_F(SearchCommand, MarkOnTwoPagesAndDelete) {
    // 60 files named DUP.TXT (i + 1 bytes each) in directories D00..D59, and unique files.
    for (int i = 0; i < 60; ++i) {
        char dir[8];
        std::snprintf(dir, sizeof dir, "D%02d", i);
        x.Write(std::string(dir) + "/DUP.TXT", std::string(static_cast<std::size_t>(i + 1), 'z'));
        x.Write(std::string(dir) + "/ONLY" + dir + ".TXT", "u");
    }
    SelectDrive('x');
    Conditions(true, false);
    QApplication::setActiveWindow(frmStart);
    ASSERT_TRUE(QTest::qWaitForWindowActive(frmStart));
    StartUi().CheckBox1->setFocus();
    std::vector<std::string> marked;
    QStringList duringWalk;
    QtMessagePump::SetObserverForTesting([&duringWalk] {
        if (duringWalk.isEmpty()) duringWalk = gui_test::ShownWindows();
    });
    Search([&] {
        EXPECT_EQ(gui_test::ShownWindows(), QStringList{"TfrmFlist"});
        EXPECT_EQ(frmFlist->frameGeometry(), frmFlist->screen()->geometry()) << "full screen";
        EXPECT_EQ(ResultUi().lblFNum->text(), "60");
        EXPECT_EQ(ResultUi().lblFSize->text(), "1,830 bytes");
        EXPECT_EQ(ResultUi().lblNum->text(), "0");
        EXPECT_EQ(ResultUi().lblSize->text(), "0 byte");
        ASSERT_LT(PageRows, 60);
        ClickRow(ResultUi().ListBox1, 0);
        ResultUi().ScrollBar1->triggerAction(QAbstractSlider::SliderPageStepAdd);
        ClickRow(ResultUi().ListBox1, 1, Qt::ControlModifier);
        EXPECT_EQ(ResultUi().lblNum->text(), "2");
        double bytes = 0;
        for (search::PFileNode n = search::FileListHead->Next; n->Next; n = n->Next) {
            if (!n->Mark) continue;
            bytes += static_cast<double>(n->Size);
            std::string dir(search::DisplayPath(n->Path()).substr(3));  // "x:\D07\" -> "D07\"
            marked.push_back(x / (dir.substr(0, dir.size() - 1) + "/DUP.TXT"));
        }
        EXPECT_EQ(ResultUi().lblSize->text(), QString("%1 bytes").arg(bytes));
        QTest::mouseClick(ResultUi().SpeedButton1, Qt::LeftButton);
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[0].kind, platform::BoxKind::Warning);
        EXPECT_EQ(boxes.boxes[0].text,
                  QStringLiteral(u"選択したファイルを削除してよろしいですか？"));
        EXPECT_EQ(boxes.boxes[1].kind, platform::BoxKind::Message);
        EXPECT_EQ(boxes.boxes[1].text, DeletedText(2, QString::number(bytes)));
    });
    EXPECT_TRUE(resultsShown);
    EXPECT_EQ(duringWalk, QStringList{"TfrmDlg"});
    ASSERT_EQ(marked.size(), 2u);
    for (const std::string& f : marked) EXPECT_FALSE(Exists(f)) << f;
    int left = 0;
    for (const auto& e : fs::recursive_directory_iterator(x.path())) left += e.is_regular_file();
    EXPECT_EQ(left, 118) << "nothing else touched";
    ExpectSearchWindowBack();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frmStart));
    EXPECT_EQ(QApplication::focusWidget(), StartUi().CheckBox1) << "where it was at the start";
}

// Abort, or a close request on the progress dialog (the window manager's close button),
// stops the walk on the first of two drives: the aborted message while no window is shown,
// then the search window, the focus where it was when the search started.
TEST_F(SearchCommand, AbortOrACloseRequestWhileWalkingTheFirstOfTwoDrives) {
    for (int i = 0; i < 50; ++i) x.Write("SUB/F" + std::to_string(i) + ".TXT", "1");
    y.Write("Y.TXT", "1");
    const std::pair<const char*, std::function<void()>> stops[] = {
        {"Abort", [] { QTest::mouseClick(DialogUi().BitBtn1, Qt::LeftButton); }},
        {"close request",
         [] {
             QCloseEvent request;
             QApplication::sendEvent(frmDlg->windowHandle(), &request);
         }},
    };
    SelectDrive('x');
    SelectDrive('y');
    Conditions(false, true, "txt");
    for (const auto& [what, stop] : stops) {
        SCOPED_TRACE(what);
        boxes.boxes.clear();
        QApplication::setActiveWindow(frmStart);
        ASSERT_TRUE(QTest::qWaitForWindowActive(frmStart));
        StartUi().CheckBox2->setFocus();
        // The walk's first pump call stops the search.
        int pumpCalls = 0;
        bool dialogStayed = false;
        QtMessagePump::SetObserverForTesting([&pumpCalls, &dialogStayed, stop = stop] {
            if (pumpCalls++ != 0) return;
            stop();
            dialogStayed = frmDlg->isVisible();
        });
        Search();
        EXPECT_TRUE(dialogStayed) << "the dialog stays up until the search ends";
        EXPECT_FALSE(resultsShown);
        EXPECT_EQ(Texts(), QStringList{kAborted});
        ASSERT_FALSE(boxes.boxes.empty());
        EXPECT_TRUE(boxes.boxes[0].shownWindows.isEmpty()) << "the message box is the only window";
        EXPECT_EQ(DialogUi().Label1->text(), QStringLiteral(u"xドライブ検索中"))
            << "drive y not walked";
        ExpectSearchWindowBack();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frmStart));
        EXPECT_EQ(QApplication::focusWidget(), StartUi().CheckBox2);
    }
}

TEST_F(SearchCommand, AbortDuringTheSameNameFilter) {
    for (int i = 0; i < 20; ++i) x.Write("F" + std::to_string(i) + ".TXT", "1");
    // Equals the number of files written above; the observer takes this count to mean that the
    // walk has seen everything.
    const uint64_t fixtureEntries = 20;
    int pumpCalls = 0;
    bool walkDoneAtAbort = false;
    // Abort on the third pump call after the walk saw every entry: the walk makes at most
    // two calls after its last entry, the filter one per node.
    QtMessagePump::SetObserverForTesting([&] {
        const search::FileList* list = search::CurrentFileList();
        // Calls do not count while there is no list or entries are still to come, and nothing is
        // pressed again once the abort flag is set.
        if (!list || list->Progress().entries < fixtureEntries || search::SearchAborted) return;
        // The walk can account for two of the counted calls at most, so the third comes from the
        // filter, which has 20 nodes and so enough calls to get there.
        if (++pumpCalls < 3) return;
        walkDoneAtAbort = true;
        QTest::mouseClick(DialogUi().BitBtn1, Qt::LeftButton);
    });
    SelectDrive('x');
    Conditions(true, false);
    Search();
    EXPECT_TRUE(walkDoneAtAbort);
    EXPECT_FALSE(resultsShown);
    EXPECT_EQ(Texts(), QStringList{kAborted});
    ExpectSearchWindowBack();
}

TEST_F(SearchCommand, NothingFound) {
    x.Write("A.TXT", "1");
    x.Write("B.DOC", "1");
    struct Case {
        bool same, ext;
        QString pattern;
    };
    // Three ways to find nothing: no name occurs twice, no file ends in xls, and A.TXT has the
    // right extension but a name that is not repeated.
    const Case cases[] = {{true, false, ""}, {false, true, "xls"}, {true, true, "txt"}};
    // Done once, outside the loop: a second Ctrl-click on the row would take the selection away
    // again.
    SelectDrive('x');
    for (const Case& c : cases) {
        boxes.boxes.clear();
        Conditions(c.same, c.ext, c.pattern);
        Search();
        EXPECT_FALSE(resultsShown);
        EXPECT_EQ(Texts(), QStringList{kNothingFound});
        ExpectSearchWindowBack();
    }
}

// The A.DOC pair repeats a name but has the wrong extension, and B.TXT has the extension but
// stands alone. That leaves the two A.TXT files with 2 + 3 = 5 bytes.
TEST_F(SearchCommand, BothConditionsListRepeatedNamesWithTheExtension) {
    x.Write("P/A.TXT", "12");
    x.Write("Q/A.TXT", "345");
    x.Write("P/A.DOC", "1");
    x.Write("Q/A.DOC", "1");
    x.Write("P/B.TXT", "1");
    SelectDrive('x');
    Conditions(true, true, "txt");
    Search([&] {
        EXPECT_EQ(frmFlist->FileCount, 2);
        EXPECT_EQ(ResultUi().lblFSize->text(), "5 bytes");
        const QStringList lines = PageLines();
        ASSERT_EQ(lines.size(), 2);
        for (const QString& l : lines) EXPECT_TRUE(l.startsWith("A.TXT ")) << l.toStdString();
    });
    EXPECT_TRUE(resultsShown);
}

// Two empty files give a total of zero, shown as "0 byte", while one byte is shown as "1 bytes".
// The second search must carry over neither the totals nor the mark set in the first.
TEST_F(SearchCommand, TotalsAndASecondSearchStartsAfresh) {
    x.Write("E/EMPTY.DAT", "");
    x.Write("F/EMPTY.DAT", "");
    x.Write("ONE.TXT", "1");
    SelectDrive('x');
    Conditions(true, false);
    Search([&] {
        EXPECT_EQ(ResultUi().lblFSize->text(), "0 byte");
        ClickRow(ResultUi().ListBox1, 0);
        EXPECT_EQ(ResultUi().lblNum->text(), "1");
        frmFlist->SpeedButton2Click();  // cancel: nothing deleted
    });
    EXPECT_TRUE(Exists(x / "E/EMPTY.DAT"));
    EXPECT_TRUE(Exists(x / "F/EMPTY.DAT"));
    Conditions(false, true, "txt");
    Search([&] {
        EXPECT_EQ(ResultUi().lblFNum->text(), "1");
        EXPECT_EQ(ResultUi().lblFSize->text(), "1 bytes");
        EXPECT_EQ(ResultUi().lblNum->text(), "0");
        EXPECT_EQ(ResultUi().lblSize->text(), "0 byte");
        const QStringList lines = PageLines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("ONE.TXT"));
        // Row 0 was marked in the first search; the new result must not inherit that selection.
        EXPECT_FALSE(ResultUi().ListBox1->item(0)->isSelected());
    });
    // Neither cancelling nor closing the result window brings up a message box.
    EXPECT_TRUE(Texts().isEmpty());
}

TEST_F(SearchCommand, ExtensionHistoryPutsTheEntryFirst) {
    x.Write("A.TXT", "1");
    struct Case {
        QStringList before;
        QString typed;
        QStringList after;
    };
    // A typed entry that is already listed, whatever its case, moves to the front; any other, even
    // an empty one, is inserted there. In Shift-JIS the two kana are 83 41 and 83 61, and the
    // second bytes are the codes of 'A' and 'a', so ignoring case byte by byte would take them for
    // the same entry.
    const Case cases[] = {
        {{"doc", "TXT", "c"}, "txt", {"TXT", "doc", "c"}},  // the list keeps its own case
        {{"txt", "doc"}, "txt", {"txt", "doc"}},
        {{"doc", "bak"}, "xl", {"xl", "doc", "bak"}},
        {{"doc"}, "", {"", "doc"}},
        {{QStringLiteral(u"ア"), "doc"},
         QStringLiteral(u"ヂ"),  // differ in a second byte only
         {QStringLiteral(u"ヂ"), QStringLiteral(u"ア"), "doc"}},
    };
    SelectDrive('x');
    for (const Case& c : cases) {
        StartUi().ComboBox1->clear();
        StartUi().ComboBox1->addItems(c.before);
        Conditions(false, true, c.typed);
        // The empty callback accepts a result window, as "txt" gives for A.TXT, as well as none;
        // only the history is checked here.
        Search([] {});
        QStringList after;
        for (int i = 0; i < StartUi().ComboBox1->count(); ++i)
            after << StartUi().ComboBox1->itemText(i);
        EXPECT_EQ(after, c.after) << c.typed.toStdString();
        // The edit field keeps what was typed, "txt", even where the list's own entry is "TXT".
        EXPECT_EQ(StartUi().ComboBox1->currentText(), c.typed);
        EXPECT_EQ(search::ExtPattern, platform::QStringToSjis(c.typed));
    }
}

// A search that cannot be completed -- memory runs out, or a drive cannot be walked to its
// end for want of descriptors -- shows no result (the files found before are not all), but
// the error box saying why, and the search window comes back with the list freed.
TEST_F(SearchCommand, ASearchThatCannotBeCompletedReturnsToTheSearchWindow) {
    for (int i = 0; i < 30; ++i) x.Write("F" + std::to_string(i) + ".TXT", "1");
    x.Write("SUB/B.TXT", "2");
    test_support::RootDescriptorOnly services;
    int pumpCalls = 0;
    struct {
        const char* what;
        std::function<void()> fault;
        QString error;
    } cases[] = {
        {"out of memory",
         [&] {
             QtMessagePump::SetObserverForTesting([&pumpCalls] {
                 // Throws on the tenth call only, so the pump works normally again when the error
                 // box and the search window follow.
                 if (++pumpCalls == 10) throw std::bad_alloc();
             });
         },
         QStringLiteral(u"メモリが足りません。")},
        {"no descriptor", [&] { platform::SetFileServicesForTesting(&services); },
         QStringLiteral(u"xドライブを最後まで検索できません\n開いているファイルが多すぎます。")},
    };
    SelectDrive('x');
    Conditions(false, true, "txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.boxes.clear();
        c.fault();
        Search();
        // Both hooks go before the next case, so that each search meets just its own fault.
        QtMessagePump::SetObserverForTesting(nullptr);
        platform::SetFileServicesForTesting(nullptr);
        EXPECT_FALSE(resultsShown);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].kind, platform::BoxKind::Error);
        EXPECT_EQ(boxes.boxes[0].text, c.error);
        ExpectSearchWindowBack();
    }
}

// Under any limit of the address space the search ends with the whole result or with the
// memory message and the search window back, never an abort. Each search runs in a child
// process of its own (a death test, re-run from the start), where the limit is what the
// running program holds plus a room: from what its windows need to be painted at all to more
// than it could ever use. With a few hundred megabytes of room the result is whole. (With
// less room than a window's backing store, Qt's painting itself fails, whatever the program
// does; a program started under a limit always has that room, since its windows were shown.)
TEST_F(SearchCommand, UnderAnyAddressSpaceLimitTheResultOrTheMemoryMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator does not work under ulimit -v";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The program settles its threads for the limit from its start when it runs under one;
    // this process gets its limit only after an unlimited search, so it settles them here.
    platform::SettleThreadsForALimit();
    for (int d = 0; d < 30; ++d) {
        for (int f = 0; f < 40; ++f) {
            x.Write("D" + std::to_string(d) + "/SUB/F" + std::to_string(f) + ".TXT",
                    std::string(static_cast<std::size_t>(f), 'x'));
        }
    }
    SelectDrive('x');
    Conditions(true, false);
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const auto outcome = [this] {
        return std::to_string(frmFlist->FileCount) + " " +
               ResultUi().lblFSize->text().toStdString() + "\n" +
               PageLines().join("\n").toStdString();
    };
    for (const std::size_t room :
         {16 * kMiB, 32 * kMiB, 64 * kMiB, 256 * kMiB, 1024 * kMiB, std::size_t{38} << 30}) {
        SCOPED_TRACE(std::to_string(room / kMiB) + " MiB of room");
        const auto search = [&] {
            std::string reference, got;
            Search([&] { reference = outcome(); });
            boxes.boxes.clear();
            test_support::LimitAddressSpace(room);
            Search([&] { got = outcome(); });
            test_support::UnlimitAddressSpace();
            const bool back = frmStart->isVisible() && !frmDlg->isVisible() &&
                              !frmFlist->isVisible() && search::FileListHead == nullptr;
            if (!back) _exit(10);
            if (!got.empty()) _exit(got == reference && boxes.boxes.empty() ? 0 : 11);
            _exit(boxes.boxes.size() == 1 &&
                          boxes.boxes[0].text == QStringLiteral(u"メモリが足りません。")
                      ? 3
                      : 12);
        };
        if (room >= 256 * kMiB) {
            EXPECT_EXIT(search(), testing::ExitedWithCode(0), "");
        } else {
            EXPECT_EXIT(
                search(),
                [](int s) { return WIFEXITED(s) && (WEXITSTATUS(s) == 0 || WEXITSTATUS(s) == 3); },
                "");
        }
    }
}

// The file whose deletion the file system refuses, by its inode.
ino_t g_refusedIno = 0;

// lstat reports on a link itself, not its target. A failure gives 0, which is also the starting
// value of g_refusedIno.
ino_t InodeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Waits until files written from now on get later time stamps than those written before:
// file times come from a clock that advances in ticks.
void LetTheClockPass() {
    // The coarse clock's reading changes only at a tick, so the loop yields until seconds or
    // nanoseconds differ from the first reading.
    struct timespec start, now;
    clock_gettime(CLOCK_REALTIME_COARSE, &start);
    do {
        sched_yield();
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (now.tv_sec == start.tv_sec && now.tv_nsec == start.tv_nsec);
}

// Only the files really deleted count: not one whose unlink is refused, nor one that
// vanished, was replaced (by another file, by a link to it, by a new file on the freed inode
// with the same size and last write) or was overwritten in place since the search, which
// the user never saw. Two marked names of one file are both deleted.
TEST_F(SearchCommand, OnlyTheFilesReallyDeletedAreCounted) {
    // The files have different sizes, so the byte total tells which ones were counted; only the
    // two hard links share one, 8 bytes.
    g_refusedIno = InodeOf(x.Write("A/KEEP.TXT", "1111"));
    x.Write("B/NEW.TXT", "22");
    x.Write("C/GONE.TXT", "333");
    x.Write("D/VANISH.TXT", "4");
    x.Write("E/REUSE.TXT", "55555");
    x.Write("F/SWAP.TXT", "666666");
    x.Write("G/WRITTEN.TXT", "7777777");
    fs::create_directories(x / "I");
    fs::create_hard_link(x.Write("H/HARD1.TXT", "88888888"), x / "I/HARD2.TXT");
    // The file is recognised by its inode, so the refusal holds under whatever name the unlink is
    // tried. Other files are really unlinked.
    platform::SetUnlinkHookForTesting([](int dirFd, const char* name) {
        struct stat st;
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == g_refusedIno) {
            errno = EACCES;
            return -1;
        }
        return unlinkat(dirFd, name, 0);
    });
    SelectDrive('x');
    Conditions(false, true, "txt");
    Search([&] {
        // Without the wait, a change made in the same tick as the original write could leave the
        // time stamps equal and the change unnoticed.
        LetTheClockPass();
        x.Write("B/NEW.TXT.tmp", "newer");
        // The new file is written while the old one still exists, so the two have different inodes
        // when the name changes hands.
        fs::rename(x / "B/NEW.TXT.tmp", x / "B/NEW.TXT");
        fs::remove(x / "D/VANISH.TXT");
        const struct stat before = [&] {
            struct stat st;
            lstat((x / "E/REUSE.TXT").c_str(), &st);
            return st;
        }();
        fs::remove(x / "E/REUSE.TXT");
        x.Write("E/REUSE.TXT", "NEWER");  // on the freed inode where the file system allows
        const struct timespec written[2] = {before.st_atim, before.st_mtim};
        // Puts the old access and write times back on a file of the same size, 5 bytes. utimensat
        // cannot set the change time, so that one still differs.
        utimensat(AT_FDCWD, (x / "E/REUSE.TXT").c_str(), written, 0);
        fs::rename(x / "F/SWAP.TXT", x / "F/SWAP.OLD");
        // The marked name now leads to the original file through a link; neither the link nor its
        // target may be deleted.
        fs::create_symlink("SWAP.OLD", x / "F/SWAP.TXT");
        // Opened without truncation and overwritten with 7 bytes, so inode and size stay as they
        // were and only the times tell of the change.
        const int fd = open((x / "G/WRITTEN.TXT").c_str(), O_WRONLY);
        ASSERT_EQ(write(fd, "seven..", 7), 7);
        close(fd);
        ASSERT_GE(PageRows, 9);
        ClickRow(ResultUi().ListBox1, 0);
        ClickRow(ResultUi().ListBox1, 8, Qt::ShiftModifier);
        EXPECT_EQ(ResultUi().lblNum->text(), "9");
        QTest::mouseClick(ResultUi().SpeedButton1, Qt::LeftButton);
    });
    // GONE.TXT with 3 bytes and the two hard links with 8 each make 3 files and 19 bytes. value(1)
    // gives an empty string if the second box never came.
    EXPECT_EQ(Texts().value(1), DeletedText(3, "19"));
    EXPECT_EQ(test_support::ReadAll(x / "A/KEEP.TXT"), "1111");
    EXPECT_EQ(test_support::ReadAll(x / "B/NEW.TXT"), "newer");
    EXPECT_FALSE(Exists(x / "C/GONE.TXT"));
    EXPECT_EQ(test_support::ReadAll(x / "E/REUSE.TXT"), "NEWER");
    EXPECT_TRUE(fs::is_symlink(x / "F/SWAP.TXT"));
    EXPECT_EQ(test_support::ReadAll(x / "F/SWAP.OLD"), "666666");
    EXPECT_EQ(test_support::ReadAll(x / "G/WRITTEN.TXT"), "seven..");
    EXPECT_FALSE(Exists(x / "H/HARD1.TXT"));
    EXPECT_FALSE(Exists(x / "I/HARD2.TXT"));
    // No file whose name starts with this prefix may be left behind, not even by the deletions
    // that were refused or skipped.
    for (const auto& e : fs::recursive_directory_iterator(x.path())) {
        EXPECT_NE(e.path().filename().string().rfind(".rumoxit-", 0), 0u) << e.path();
    }
    ExpectSearchWindowBack();
}

// Two host names that show as the same "?.TXT": only the marked one goes.
TEST_F(SearchCommand, DeletesByTheExactHostNameAsFound) {
    x.Write("?.TXT", "plain");
    x.Write("\xff.TXT", "raw");  // not UTF-8: shown with a '?'
    SelectDrive('x');
    Conditions(false, true, "txt");
    Search([&] {
        ASSERT_EQ(frmFlist->FileCount, 2);
        EXPECT_EQ(ResultUi().ListBox1->item(0)->text().left(5), "?.TXT");
        EXPECT_EQ(ResultUi().ListBox1->item(1)->text().left(5), "?.TXT");
        // Both rows look alike, so the size tells them apart: the raw name holds 3 bytes, the
        // plain one 5. The node after the head belongs to row 0.
        const int raw = search::FileListHead->Next->Size == 3 ? 0 : 1;
        ClickRow(ResultUi().ListBox1, raw);
        EXPECT_EQ(ResultUi().lblSize->text(), "3 bytes");
        QTest::mouseClick(ResultUi().SpeedButton1, Qt::LeftButton);
    });
    EXPECT_EQ(Texts().value(1), DeletedText(1, "3"));
    EXPECT_EQ(test_support::ReadAll(x / "?.TXT"), "plain");
    EXPECT_FALSE(Exists(x / "\xff.TXT"));
}

// A file system that refuses what a case needs, by the name of the marked file the deletion
// is at (a private name is known by the file moved to it): the way back to a name for
// ASIDE.TXT (no RENAME_NOREPLACE, no hard links, its unlink refused), every way back for
// STUCK.TXT (read-only from the move on), and room for FULL.TXT (every step that needs room).
class RefusingFs : public platform::DirEnumerator {
  public:
    int Rename(int dirFd, const char* from, const char* to, unsigned flags) override {
        const std::string file = FileOf(from);
        if (file == "FULL.TXT") return Refuse(ENOSPC);
        if (file == "STUCK.TXT" && privateOf_.count(from)) return Refuse(EROFS);
        if (file == "ASIDE.TXT" && flags != 0) return Refuse(EINVAL);
        const int r = DirEnumerator::Rename(dirFd, from, to, flags);
        if (r == 0 && platform::Deleter::IsPrivateName(to)) privateOf_[to] = from;
        return r;
    }
    int Link(int, const char*, const char*) override { return Refuse(EPERM); }
    int Unlink(int dirFd, const char* name) override {
        const std::string file = FileOf(name);
        if (file == "FULL.TXT") return Refuse(ENOSPC);
        if (file == "STUCK.TXT") return Refuse(EROFS);
        if (file == "ASIDE.TXT" && privateOf_.count(name)) return Refuse(EACCES);
        return DirEnumerator::Unlink(dirFd, name);
    }

  private:
    std::string FileOf(const std::string& name) const {
        const auto it = privateOf_.find(name);
        return it == privateOf_.end() ? name : it->second;
    }
    static int Refuse(int err) {
        errno = err;
        return -1;
    }
    std::map<std::string, std::string> privateOf_;
};

// The report counts what went and names every file the user must know of: left for want of
// room, put beside its name, and left under a private name until the next start; each named
// as it is, also where a name has no Shift-JIS form.
TEST_F(SearchCommand, TheReportNamesEveryFileLeftWhereTheUserMustLook) {
    x.Write("A/ASIDE.TXT", "aside");
    x.Write("B/STUCK.TXT", "stuck");
    x.Write("C\xC3\xA9/FULL.TXT", "");  // Cé: a directory without a Shift-JIS name
    x.Write("D/GONE.TXT", "gone");
    RefusingFs refusing;
    platform::SetFileServicesForTesting(&refusing);
    SelectDrive('x');
    Conditions(false, true, "txt");
    Search([&] {
        LetTheClockPass();
        ClickRow(ResultUi().ListBox1, 0);
        ClickRow(ResultUi().ListBox1, 3, Qt::ShiftModifier);
        QTest::mouseClick(ResultUi().SpeedButton1, Qt::LeftButton);
    });
    platform::SetFileServicesForTesting(nullptr);
    std::string stuck;
    for (const auto& e : fs::directory_iterator(x / "B")) stuck = e.path().filename().string();
    ASSERT_TRUE(platform::Deleter::IsPrivateName(stuck)) << stuck;
    EXPECT_EQ(Texts().value(1),
              DeletedText(1, "4") +
                  QStringLiteral(
                      u"\n\n空き領域が足りないため、次のファイルは削除できませんでした。"
                      u"\nx:\\Cé\\FULL.TXT"
                      u"\n\n次のファイルは元の名前に戻せなかったため、隣に別の名前で残しました。"
                      u"\nx:\\A\\ASIDE.TXT → ASIDE.TXT.rumoxit-set-aside"
                      u"\n\n次のファイルは削除を終えられず、一時的な名前で残っています。"
                      u"次に起動したときに片付けます。\nx:\\B\\STUCK.TXT (") +
                  QString::fromStdString(stuck) + ")");
    EXPECT_EQ(test_support::ReadAll(x / "A/ASIDE.TXT.rumoxit-set-aside"), "aside");
    EXPECT_TRUE(Exists(x / "C\xC3\xA9/FULL.TXT"));
    EXPECT_FALSE(Exists(x / "D/GONE.TXT"));
    // The next start finishes what was left: the file is still the one found, and it goes.
    FinishInterruptedDeletions();
    EXPECT_FALSE(Exists(x / ("B/" + stuck)));
    EXPECT_EQ(Texts().size(), 2) << "nothing to tell: the file went as confirmed";
}

// What a start finishes of a deletion cut short, and tells: a file that cannot go back under
// its own name, taken since, stays beside it, and the user is told where.
TEST_F(SearchCommand, TheStartTellsOfAFileThatCouldNotGoBack) {
    x.Write("M.TXT", "unmarked");
    platform::DeleteTarget t;
    t.rootDir = x.path();
    struct stat st;
    ASSERT_EQ(stat(x.path().c_str(), &st), 0);
    t.root = {st.st_dev, st.st_ino};
    t.name = "M.TXT";
    t.found.dev = st.st_dev;  // another file's identity: this one goes back, never away
    {
        platform::DeleteJournal journal;
        std::vector<platform::DeleteTarget> one{t};
        ASSERT_TRUE(journal.Record(one));
        t.privateName = one[0].privateName;
        journal.Keep();
    }
    fs::rename(x / "M.TXT", x / t.privateName);
    x.Write("M.TXT", "newcomer");
    FinishInterruptedDeletions();
    ASSERT_EQ(Texts().size(), 1);
    EXPECT_EQ(Texts()[0], QStringLiteral(u"前回の削除で、次のファイルは元の名前に戻せなかったため、"
                                         u"隣に別の名前で残しました。\n") +
                              QString::fromStdString(x / "M.TXT") +
                              QStringLiteral(u" → M.TXT.rumoxit-set-aside"));
    EXPECT_EQ(test_support::ReadAll(x / "M.TXT.rumoxit-set-aside"), "unmarked");
    EXPECT_EQ(test_support::ReadAll(x / "M.TXT"), "newcomer");
}

TEST_F(SearchCommand, DeleteWithNothingMarked) {
    x.Write("A.TXT", "1");
    SelectDrive('x');
    Conditions(false, true, "txt");
    // Cancel: no message, the window stays; OK: the message, and the window closes.
    boxes.answers = {platform::mrCancel, platform::mrOk};
    Search([&] {
        frmFlist->SpeedButton1Click();
        // The question is asked even though nothing is marked; after Cancel it is the only box so
        // far.
        EXPECT_EQ(Texts().size(), 1);
        EXPECT_TRUE(frmFlist->isVisible());
        frmFlist->SpeedButton1Click();
        // Index 2, because the question has by now been asked twice.
        EXPECT_EQ(Texts().value(2),
                  QStringLiteral(u"選択したファイルがないため\n削除を行いませんでした。"));
        EXPECT_FALSE(frmFlist->isVisible());
    });
    EXPECT_EQ(Texts().size(), 3);
    EXPECT_TRUE(Exists(x / "A.TXT"));
    ExpectSearchWindowBack();
}

}  // namespace
